// The group and polarity menus of the session card, and the panels its buttons open.
#include "editor/PhasewellEditor.h"

#include "editor/Panels.h"
#include "engine/PhaseInstanceState.h"
#include "engine/PhaseSessionCoordinator.h"
#include "engine/plugin/PhasewellProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
using phasewell::PhaseSessionCoordinator;

// Must stay above numGroups, because the group items use the ids 1 to numGroups and
// groupMenuChosen tells them apart by id alone.
constexpr int renameItemId = 100;

std::unique_ptr<juce::Drawable> colourDot (juce::Colour colour)
{
    auto dot = std::make_unique<juce::DrawablePath>();
    juce::Path circle;
    circle.addEllipse (0.0f, 0.0f, 10.0f, 10.0f);
    dot->setPath (circle);
    dot->setFill (colour);
    dot->setStrokeThickness (0.0f);
    return dot;
}
} // namespace

juce::PopupMenu PhasewellEditor::buildGroupMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel (&lookAndFeel);
    menu.addSectionHeader ("Group");

    auto& coordinator = PhaseSessionCoordinator::instance();
    const int current = currentGroup();
    for (int i = 0; i < PhaseSessionCoordinator::numGroups; ++i)
    {
        const auto appearance = coordinator.groupAppearance (i);
        // Names are held as UTF-8 in a std::string. Building the item from the raw pointer without
        // fromUTF8 would garble names with accents or other non-ASCII letters.
        juce::PopupMenu::Item item (juce::String::fromUTF8 (appearance.name.c_str()));
        // Ids start at 1 because JUCE reports 0 when a menu is dismissed. Group 0 gets id 1, and
        // groupMenuChosen subtracts the 1 again.
        item.itemID = i + 1;
        item.isTicked = i == current;
        item.image = colourDot (juce::Colour (appearance.colour));
        menu.addItem (std::move (item));
    }

    menu.addSeparator();
    menu.addItem (renameItemId, "Rename or recolour this group...");
    return menu;
}

juce::PopupMenu PhasewellEditor::buildPolarityMenu()
{
    const auto raw = parameterValue ("polarityMode");
    // A value that is not finite becomes -1, which matches no item, so the menu opens without a
    // tick.
    const long mode = std::isfinite (raw) ? std::lround (raw) : -1;
    const bool reference = parameterValue ("phaseReference") > 0.5f;

    juce::PopupMenu menu;
    menu.setLookAndFeel (&lookAndFeel);
    menu.addSectionHeader ("Polarity, this track");
    menu.addItem (1, "Auto: use the analysis", true, mode == 0);
    // The reference cannot pick Normal or Invert. Auto stays enabled, so a track that became the
    // reference with an override can still go back to it.
    menu.addItem (2, "Normal", ! reference, mode == 1);
    menu.addItem (3, "Invert", ! reference, mode == 2);
    if (reference)
        menu.addSectionHeader ("The reference keeps its polarity");
    return menu;
}

void PhasewellEditor::showGroupMenu()
{
    buildGroupMenu().showMenuAsync (juce::PopupMenu::Options()
                                        .withTargetComponent (&groupChip)
                                        .withParentComponent (this)
                                        .withMinimumWidth (std::max (240, groupChip.getWidth())),
                                    [editor = SafePointer<PhasewellEditor> (this)] (int chosen)
                                    {
                                        // The choice arrives after this method has returned, and
                                        // the editor may be gone by then. The SafePointer is null
                                        // in that case and the choice is dropped.
                                        if (editor != nullptr)
                                            editor->groupMenuChosen (chosen);
                                    });
}

void PhasewellEditor::groupMenuChosen (int chosen)
{
    // 0 stands for a menu closed without a choice.
    if (chosen <= 0)
        return;

    if (chosen == renameItemId)
    {
        showGroupEditor();
        return;
    }

    // Item 3 selects group 2. The parameter is written first because the refresh and the sync that
    // follow have to see the new group.
    setParameterValue ("groupId", (float) (chosen - 1));
    refreshSessionControls();
    processor.syncGroupSettings();
    // The scroll position belonged to the previous group's list, so the new one starts at the top.
    listScroll = 0.0f;
    timerCallback();
}

void PhasewellEditor::showPolarityMenu()
{
    buildPolarityMenu().showMenuAsync (juce::PopupMenu::Options()
                                           .withTargetComponent (&polarityButton)
                                           .withParentComponent (this)
                                           .withMinimumWidth (std::max (220, polarityButton.getWidth())),
                                       [editor = SafePointer<PhasewellEditor> (this)] (int chosen)
                                       {
                                           if (editor != nullptr)
                                               editor->polarityMenuChosen (chosen);
                                       });
}

void PhasewellEditor::polarityMenuChosen (int chosen)
{
    if (chosen < 1)
        return;

    // The items map to the mode values in order: 1 is Auto (0), 2 is Normal (1) and 3 is Invert
    // (2).
    setParameterValue ("polarityMode", (float) (chosen - 1));
    refreshSessionControls();
}

void PhasewellEditor::applyGroupEdit (int group, const juce::String& text, juce::Colour colour)
{
    const auto trimmed = text.trim();
    // A name of nothing but spaces falls back to the default, counted from 1: group 2 becomes
    // "Group 3".
    const auto name = trimmed.isNotEmpty() ? trimmed : "Group " + juce::String (group + 1);
    if (PhaseSessionCoordinator::isValidGroup (group))
        PhaseSessionCoordinator::instance().setGroupAppearance (group, name.toStdString(), colour.getARGB());
}

void PhasewellEditor::showGroupEditor()
{
    // The group is fixed when the panel opens. The callback captures this number and not the
    // editor, so a later switch of group does not redirect the edit.
    const int group = currentGroup();
    const auto appearance = PhaseSessionCoordinator::instance().groupAppearance (group);

    auto panel = std::make_unique<phasewell::panels::GroupEditPanel> (
        juce::String::fromUTF8 (appearance.name.c_str()), juce::Colour (appearance.colour),
        [group] (const juce::String& text, juce::Colour colour) { applyGroupEdit (group, text, colour); });
    phasewell::panels::launchPanel (std::move (panel), groupChip.getBounds(), *this);
}

void PhasewellEditor::showTrimPanel()
{
    // Whether automatic timing is active is read once, when the panel is built.
    auto panel = std::make_unique<phasewell::panels::ManualTrimPanel> (processor.parameters, processor.autoTimingActive());
    phasewell::panels::launchPanel (std::move (panel), trimButton.getBounds(), *this);
}

void PhasewellEditor::showSettingsPanel()
{
    auto panel = std::make_unique<phasewell::panels::SettingsPanel> (processor.parameters);
    phasewell::panels::launchPanel (std::move (panel), settingsButton.getBounds(), *this);
}

void PhasewellEditor::closePopups()
{
    // Menus and call-out boxes of this window are its children; they must not outlive the
    // look-and-feel they draw with, nor hold bindings to the processor's parameters.
    // Dismissing a menu also detaches it from its look-and-feel.
    juce::PopupMenu::dismissAllActiveMenus();
    phasewell::panels::closePanelsOf (*this);
}
