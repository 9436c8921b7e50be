/*
 * Builds the settings panel, in which a slider sets the capture length and a row of buttons sets
 * the window size. Both write to the plugin's parameters: the slider through an attachment that
 * keeps the two in step, the buttons through chooseWindowSize. Captions are painted and controls
 * are placed at fixed heights, so paint and resized have to be changed together.
 */
#include "editor/Panels.h"

#include "editor/Theme.h"

#include <algorithm>

namespace phasewell::panels
{
namespace
{
// Indexed by button and by parameter choice alike, so the order has to match the choices of
// "uiScale".
const char* const scaleTexts[] = { "AUTO", "80%", "90%", "100%", "115%" };

// Joins the row into one segmented control: the end buttons are flat only on their inner side. The
// last index, 4, is tied to a row of five.
int connectedEdgesOf (int index)
{
    if (index == 0)
        return juce::Button::ConnectedOnRight;
    if (index == 4)
        return juce::Button::ConnectedOnLeft;
    return juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight;
}
} // namespace

SettingsPanel::SettingsPanel (juce::AudioProcessorValueTreeState& parameters)
{
    captureSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    captureSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 68, 22);
    captureSlider.setNumDecimalPlacesToDisplay (0);
    captureSlider.setTextValueSuffix (" s");
    addAndMakeVisible (captureSlider);
    // Created after the slider is set up; it takes over the parameter's range and value, and has
    // to be destroyed before the slider it refers to.
    captureAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (parameters, "captureLengthSeconds", captureSlider);

    // If the parameter is missing or is not a choice, the cast gives null and the buttons are
    // never shown.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameters.getParameter ("uiScale")))
        for (int i = 0; i < (int) scaleButtons.size(); ++i)
        {
            auto& button = scaleButtons[(size_t) i];
            button.setButtonText (scaleTexts[i]);
            // A click must not flip the button itself, or clicking the selected one would switch
            // it off; chooseWindowSize sets the states instead.
            button.setClickingTogglesState (false);
            button.setToggleState (i == choice->getIndex(), juce::dontSendNotification);
            button.setConnectedEdges (connectedEdgesOf (i));
            button.onClick = [this, choice, i] { chooseWindowSize (*choice, i); };
            addAndMakeVisible (button);
        }

    setSize (340, 222);
    setLookAndFeel (&lookAndFeel);
}

SettingsPanel::~SettingsPanel() = default;

void SettingsPanel::chooseWindowSize (juce::AudioParameterChoice& choice, int index)
{
    // The host expects a value from 0 to 1; with five choices, index 3 becomes 0.75. Updating the
    // buttons without notification keeps them from triggering onClick again.
    choice.setValueNotifyingHost (choice.convertTo0to1 ((float) index));
    for (int i = 0; i < (int) scaleButtons.size(); ++i)
        scaleButtons[(size_t) i].setToggleState (i == index, juce::dontSendNotification);
}

void SettingsPanel::paint (juce::Graphics& g)
{
    const int w = getWidth();

    g.setColour (theme::white);
    g.setFont (theme::ui (16.0f, 700));
    g.drawText ("Settings", juce::Rectangle<int> (16, 12, w - 32, 20), juce::Justification::centredLeft, true);

    g.setColour (theme::mutedGrey);
    g.setFont (theme::trackedMono (9.0f));
    g.drawText ("CAPTURE LENGTH", juce::Rectangle<int> (16, 44, 200, 12), juce::Justification::centredLeft, true);

    g.setColour (theme::midGrey);
    g.setFont (theme::ui (12.0f, 400));
    g.drawFittedText ("How much of the song Phasewell listens to before it aligns. Longer is more accurate. 20 s works for most songs.",
                      juce::Rectangle<int> (16, 98, w - 32, 40), juce::Justification::topLeft, 3, 1.0f);

    g.setColour (theme::mutedGrey);
    g.setFont (theme::trackedMono (9.0f));
    g.drawText ("WINDOW SIZE", juce::Rectangle<int> (16, 150, 200, 12), juce::Justification::centredLeft, true);
}

void SettingsPanel::resized()
{
    const int w = getWidth();
    // The slider fills 60 to 90, between its caption ending at 56 and the hint starting at 98.
    captureSlider.setBounds (16, 60, w - 32, 30);

    const int available = w - 32;
    // At the panel's width of 340 this is 308 / 5 = 61, so the buttons start at 16, 77, 138, 199
    // and 260.
    const int each = available / 5;
    int x = 16;
    int left = available;
    for (auto& button : scaleButtons)
    {
        const int width = std::min (left, each);
        button.setBounds (x, 168, width, 30);
        x += width;
        left -= width;
    }
}
} // namespace phasewell::panels
