// The window as a whole: layout, window scale, the group index and the card drawer.
#include "editor/PhasewellEditor.h"

#include "editor/Theme.h"
#include "engine/PhaseInstanceState.h"
#include "engine/PhaseSessionCoordinator.h"
#include "engine/plugin/PhasewellProcessor.h"

#include <algorithm>
#include <cmath>

// JUCE components keep only a pointer to their look and feel, so it is cleared before the editor's
// members go.
PhasewellEditor::~PhasewellEditor()
{
    setLookAndFeel (nullptr);
    closePopups();
}

// Reads the plain value, not the 0 to 1 one. An unknown id gives 0, which the callers here turn
// into the first group or the automatic scale.
float PhasewellEditor::parameterValue (const char* parameterId) const
{
    if (const auto* value = processor.parameters.getRawParameterValue (parameterId))
        return value->load();
    return 0.0f;
}

// Sets a parameter by its plain value (a choice by its index) and tells the host.
void PhasewellEditor::setParameterValue (const char* parameterId, float plainValue)
{
    if (auto* parameter = processor.parameters.getParameter (parameterId))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

int PhasewellEditor::currentGroup() const
{
    const auto raw = parameterValue ("groupId");
    // Rounds to a group from 0 to 7, so 2.6 gives 3 and 9 gives 7. The finite test comes first
    // because lround has no dependable result for NaN or infinity.
    return std::isfinite (raw) ? (int) std::clamp (std::lround (raw), 0L, 7L) : 0;
}

juce::String PhasewellEditor::currentGroupName() const
{
    return juce::String::fromUTF8 (phasewell::PhaseSessionCoordinator::instance().groupAppearance (currentGroup()).name.c_str());
}

void PhasewellEditor::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int timeWidth = timeButton.idealWidth();
    const int polarityWidth = polarityButton.idealWidth();

    groupChip.setBounds (36, 96, 188, 36);
    settingsButton.setBounds (w - 72, 96, 36, 36);
    trimButton.setBounds (w - 116, 96, 36, 36);
    // This button and the time button are placed from the right edge by their own widths, so a
    // wider polarity button pushes the time button left instead of covering it.
    polarityButton.setBounds (w - 132 - polarityWidth, 96, polarityWidth, 36);
    timeButton.setBounds (w - 132 - polarityWidth - 8 - timeWidth, 96, timeWidth, 36);
    sessionLabel.setBounds (36, 142, w - 72, 18);
    compareSwitch.setBounds (20, 188, 252, 44);
    analyzeButton.setBounds (w - 340, 188, 320, 44);
    resetButton.setBounds (20, h - 46, 104, 36);
    helpButton.setBounds (w - 56, h - 46, 36, 36);
    // Covers y 64 to h - 56, which leaves the reset and help buttons at h - 46 free. The max keeps
    // the height from going negative.
    helpOverlay.setBounds (0, 64, w, std::max (h - 64, 56) - 56);
}

float PhasewellEditor::windowScaleFor (int scaleIndex, float userAreaHeight, int windowListHeight)
{
    switch (scaleIndex)
    {
        case 1: return 0.8f;
        case 2: return 0.9f;
        case 3: return 1.0f;
        case 4: return 1.15f;
        default: break;
    }

    if (userAreaHeight < 0.0f)
        return 1.0f;

    // With the list at 248 the base is 828. A user area of 1040 leaves 780, below 828 but above
    // 745.2, so the scale is 0.9.
    const float available = userAreaHeight - 260.0f;
    const float base = (float) (580 + windowListHeight);
    if (available >= base)
        return 1.0f;
    if (available >= 0.9f * base)
        return 0.9f;
    return 0.8f;
}

void PhasewellEditor::applyWindowScale()
{
    const auto raw = parameterValue ("uiScale");
    const int index = std::isfinite (raw) ? (int) std::clamp (std::lround (raw), 0L, 4L) : 0;
    // This runs on every tick and goes on only when the setting has changed. A change of display
    // alone does not alter the scale.
    if (index == appliedScaleIndex)
        return;
    appliedScaleIndex = index;

    float userAreaHeight = -1.0f;
    if (index == 0)
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            userAreaHeight = (float) display->userArea.getHeight();

    windowScale = windowScaleFor (index, userAreaHeight, listHeight);
    applyCombinedScale();
}

// Host and window scale are stored apart and multiplied, so 1.5 from the host and 0.9 from the
// setting give 1.35, and neither overwrites the other.
void PhasewellEditor::setScaleFactor (float newScale)
{
    hostScale = std::isfinite (newScale) && newScale > 0.0f ? newScale : 1.0f;
    applyCombinedScale();
}

void PhasewellEditor::applyCombinedScale()
{
    // The base class is named because the override would call back into this method without end.
    juce::AudioProcessorEditor::setScaleFactor (hostScale * windowScale);
}

void PhasewellEditor::drawCard (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& title) const
{
    using namespace phasewell;

    g.setColour (theme::charcoal);
    g.fillRoundedRectangle (area, 16.0f);

    g.setColour (theme::border);
    g.drawRoundedRectangle ({ area.getX() + 0.5f, area.getY() + 0.5f, std::max (0.0f, area.getWidth() - 1.0f),
                              std::max (0.0f, area.getHeight() - 1.0f) },
                            16.0f, 1.0f);

    g.setColour (theme::white);
    g.setFont (theme::ui (16.0f, 700));
    const int x = juce::roundToInt (area.getX());
    const int y = juce::roundToInt (area.getY());
    g.drawText (title,
                juce::Rectangle<int> (x + 16, y + 16, std::max (0, juce::roundToInt (area.getWidth()) - 32),
                                      std::min (20, std::max (0, juce::roundToInt (area.getHeight()) - 32))),
                juce::Justification::centredLeft, true);
}
