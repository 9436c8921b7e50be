/*
 * Shows a switch and a slider for a delay set by hand, both tied to the processor's parameters
 * through attachments. Whether they can be edited is decided once, by the constructor's `locked`
 * argument, which also picks the explanation that paint draws. An open panel therefore doesn't
 * follow a later change of the lock.
 */
#include "editor/Panels.h"

#include "editor/Theme.h"

namespace phasewell::panels
{
ManualTrimPanel::ManualTrimPanel (juce::AudioProcessorValueTreeState& parameters, bool locked)
    : timingLocked (locked), delayToggle ("Manual delay")
{
    delayToggle.setMouseClickGrabsKeyboardFocus (false);
    addAndMakeVisible (delayToggle);

    delayLabel.setText ("Delay", juce::dontSendNotification);
    // Without the label's default border its text starts at x = 16, in line with the title.
    delayLabel.setBorderSize (juce::BorderSize<int> (0));
    delayLabel.setFont (theme::ui (12.0f, 500));
    delayLabel.setColour (juce::Label::textColourId, theme::lightGrey);
    addAndMakeVisible (delayLabel);

    delaySlider.setSliderStyle (juce::Slider::LinearHorizontal);
    delaySlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 68, 22);
    delaySlider.setNumDecimalPlacesToDisplay (2);
    delaySlider.setTextValueSuffix (" ms");
    addAndMakeVisible (delaySlider);

    delayToggle.setTooltip ("Used when this track has no time alignment result, or Time is off.");

    // An attachment is made only if its parameter exists; otherwise the control still appears but
    // is bound to nothing.
    if (parameters.getParameter ("timeAlignmentEnabled") != nullptr)
        toggleAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (parameters, "timeAlignmentEnabled", delayToggle);
    if (parameters.getParameter ("delayMilliseconds") != nullptr)
        delayAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (parameters, "delayMilliseconds", delaySlider);

    // The attachments exist even when locked, so the disabled controls still show the current
    // parameter values.
    delayToggle.setEnabled (! timingLocked);
    delaySlider.setEnabled (! timingLocked);
    delayLabel.setEnabled (! timingLocked);

    // Calls resized at once, so the children have their places before the panel is shown.
    setSize (380, 140);
    setLookAndFeel (&lookAndFeel);
}

// Members go in reverse order of declaration, so the attachments are destroyed before the controls
// they listen to.
ManualTrimPanel::~ManualTrimPanel() = default;

void ManualTrimPanel::paint (juce::Graphics& g)
{
    const int w = getWidth();

    g.setColour (theme::white);
    g.setFont (theme::ui (16.0f, 700));
    g.drawText ("Manual trim", juce::Rectangle<int> (16, 12, w - 32, 20), juce::Justification::centredLeft, true);

    g.setColour (theme::mutedGrey);
    g.setFont (theme::ui (12.0f, 400));
    g.drawFittedText (timingLocked ? "The analysis sets this track's timing. Turn AUTO off for this track in the list to use your own delay."
                                   : "Adds a fixed delay to this track. Use it when the analysis isn't setting its timing.",
                      juce::Rectangle<int> (16, 32, w - 32, 32), juce::Justification::topLeft, 2, 1.0f);
}

void ManualTrimPanel::resized()
{
    const int w = getWidth();
    delayToggle.setBounds (13, 72, w - 32, 24);
    delayLabel.setBounds (16, 98, 48, 28);
    // At a width of 380 the slider spans 64 to 364, leaving the same 16 px margin as on the left.
    delaySlider.setBounds (64, 98, w - 80, 28);
}
} // namespace phasewell::panels
