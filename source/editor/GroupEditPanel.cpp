/*
 * Lets the user edit a group's name and colour, and reports every change at once with no confirm
 * step. Typing and clicking a swatch both end in the same callback, which receives the current
 * name and colour together. The panel itself holds just the values being edited; what becomes of
 * them is up to the callback.
 */
#include "editor/Panels.h"

#include "editor/Theme.h"
#include "engine/PhaseSessionCoordinator.h"

namespace phasewell::panels
{
namespace
{
juce::Colour paletteColour (int index)
{
    return juce::Colour (PhaseSessionCoordinator::defaultGroupColour (index));
}
} // namespace

GroupEditPanel::GroupEditPanel (const juce::String& name, juce::Colour initialColour, ApplyFunction apply)
    : nameEditor (juce::String(), 0), colour (initialColour), onApply (std::move (apply))
{
    // Passing false sends no change message, so filling in the name does not count as an edit.
    nameEditor.setText (name, false);
    nameEditor.applyFontToAllText (theme::ui (13.0f, 500));
    nameEditor.setIndents (10, 8);
    nameEditor.setInputRestrictions (maximumNameLength);
    nameEditor.setSelectAllWhenFocused (true);
    nameEditor.onTextChange = [this]
    {
        if (onApply)
            onApply (nameEditor.getText(), colour);
    };
    nameEditor.onReturnKey = [this]
    {
        // The search gives null when the panel is not inside a call-out box, and nothing is
        // dismissed then.
        if (auto* box = findParentComponentOfClass<juce::CallOutBox>())
            box->dismiss();
    };
    addAndMakeVisible (nameEditor);

    setSize (300, 132);
    setLookAndFeel (&lookAndFeel);
}

GroupEditPanel::~GroupEditPanel() = default;

juce::Rectangle<int> GroupEditPanel::swatchSquare (int index)
{
    // Swatch 3 covers x 118 to 142, with a 10 px gap before the next; a click in the gap hits
    // nothing.
    return { 16 + 34 * index, 102, 24, 24 };
}

void GroupEditPanel::mouseUp (const juce::MouseEvent& e)
{
    for (int i = 0; i < PhaseSessionCoordinator::numGroups; ++i)
    {
        const auto square = swatchSquare (i).toFloat();
        if (e.position.x >= square.getX() && e.position.x < square.getRight() && e.position.y >= square.getY()
            && e.position.y < square.getBottom())
        {
            // Set before the callback, so that it receives the new colour.
            colour = paletteColour (i);
            if (onApply)
                onApply (nameEditor.getText(), colour);
            repaint();
            return;
        }
    }
}

void GroupEditPanel::paint (juce::Graphics& g)
{
    const int w = getWidth();

    g.setColour (theme::white);
    g.setFont (theme::ui (16.0f, 700));
    g.drawText ("Group", juce::Rectangle<int> (16, 12, w - 32, 20), juce::Justification::centredLeft, true);

    g.setColour (theme::mutedGrey);
    g.setFont (theme::trackedMono (9.0f));
    g.drawText ("COLOUR", juce::Rectangle<int> (16, 86, 80, 12), juce::Justification::centredLeft, true);

    for (int i = 0; i < PhaseSessionCoordinator::numGroups; ++i)
    {
        const auto swatch = paletteColour (i);
        // Repeats the spacing of swatchSquare, with the circle 3 px inside the 24 px square, so
        // both must change together.
        const float x = (float) (16 + 34 * i);
        g.setColour (swatch);
        g.fillEllipse (x + 3.0f, 105.0f, 18.0f, 18.0f);
        // A colour that is not in the palette gets no ring.
        if (swatch.getARGB() == colour.getARGB())
        {
            g.setColour (theme::white);
            g.drawEllipse (x + 0.5f, 102.5f, 23.0f, 23.0f, 1.5f);
        }
    }
}

void GroupEditPanel::resized()
{
    nameEditor.setBounds (16, 40, getWidth() - 32, 34);
}
} // namespace phasewell::panels
