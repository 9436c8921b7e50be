// Construction of the window and the session card's controls: the Time and Polarity
// segments, the session sentence, the compare switch and the help button.
#include "editor/PhasewellEditor.h"

#include "editor/EditorClock.h"
#include "editor/Icons.h"
#include "editor/Theme.h"
#include "engine/PhaseInstanceState.h"
#include "engine/PhaseSessionCoordinator.h"
#include "engine/plugin/PhasewellProcessor.h"

#include <BinaryData.h>

#include <algorithm>
#include <cmath>

namespace
{
using phasewell::PhaseSessionCoordinator;

// A value that is not finite has no meaningful rounding, so it counts as 0, Auto. The rest is
// rounded and clamped: 1.6 gives 2 and 7 gives 2 as well.
int polarityModeIndex (float raw)
{
    return std::isfinite (raw) ? (int) std::clamp (std::lround (raw), 0L, 2L) : 0;
}

const char* polarityModeName (int index)
{
    static const char* const names[] = { "Auto", "Normal", "Invert" };
    // The clamp keeps the lookup inside the table for whatever index is passed.
    return names[std::clamp (index, 0, 2)];
}

juce::String polarityTail (int index)
{
    switch (index)
    {
        case 1: return " This track keeps its polarity.";
        case 2: return " This track is inverted by hand.";
        default: return {};
    }
}

juce::String sessionSentence (bool reference, bool timeOn, int polarityIndex, const juce::String& groupName)
{
    // The reference case comes first and leaves out the timing and polarity settings, since the
    // other tracks line up to this one.
    if (reference)
        return "This track is the reference. The rest of " + groupName + " lines up to it.";

    // With timing off and polarity index 2 the text says that timing stays as recorded and ends
    // with the track being inverted by hand. Auto adds no tail.
    return groupName
           + (timeOn ? " gets timing and polarity from the analysis." : " gets polarity from the analysis. Timing stays as recorded.")
           + polarityTail (polarityIndex);
}

} // namespace

PhasewellEditor::PhasewellEditor (PhasewellProcessor& p)
    : juce::AudioProcessorEditor (p),
      processor (p),
      timeButton ("Time", phasewell::icons::clock),
      polarityButton ("Polarity", phasewell::icons::polarity),
      trimButton ("Manual trim: set a delay by hand", phasewell::icons::sliders, -1),
      settingsButton ("Settings", phasewell::icons::gear, -1),
      helpButton ("How to use Phasewell", BinaryData::circlehelp_svg, BinaryData::circlehelp_svgSize),
      resetButton ("Reset")
{
    using namespace phasewell;

    setLookAndFeel (&lookAndFeel);
    logo = theme::decodeLogo();

    groupChip.setTooltip ("Tracks in the same group are captured and aligned together. Click to switch group, rename it or change its colour.");
    // These callbacks capture a plain this, which works because the controls are members and
    // cannot outlive the editor. The menus answer later and use a SafePointer instead.
    groupChip.onClick = [this] { showGroupMenu(); };
    addAndMakeVisible (groupChip);

    addAndMakeVisible (timeButton);
    addAndMakeVisible (polarityButton);
    timeButton.setSizingText ("Off");
    polarityButton.setSizingText ("Normal");
    polarityButton.setShowChevron (true);
    timeButton.setTooltip ("Whole group. On moves each track up to 5 ms to line up with the others. Off keeps the original timing and only sets polarity.");
    polarityButton.setTooltip ("This track only. Auto follows the analysis. Normal or Invert overrides it.");
    timeButton.onClick = [this] { toggleTimeAlignment(); };
    polarityButton.onClick = [this] { showPolarityMenu(); };

    addAndMakeVisible (trimButton);
    addAndMakeVisible (settingsButton);
    trimButton.onClick = [this] { showTrimPanel(); };
    settingsButton.onClick = [this] { showSettingsPanel(); };

    sessionLabel.setBorderSize (juce::BorderSize<int> (0));
    sessionLabel.setFont (theme::ui (12.0f, 400));
    sessionLabel.setColour (juce::Label::textColourId, theme::midGrey);
    // A minimum scale of 1 stops the label from squeezing its text, so a sentence that is too long
    // is cut off rather than narrowed.
    sessionLabel.setMinimumHorizontalScale (1.0f);
    addAndMakeVisible (sessionLabel);

    compareSwitch.setTooltip ("Hear every track in this group without correction, then switch back.");
    compareSwitch.onChange = [this] (bool original) { compareSwitchChanged (original); };
    addAndMakeVisible (compareSwitch);

    analyzeButton.setTooltip ("Captures the group while the song plays, then sets the timing and polarity of every track so the whole group sums as strongly as possible.");
    analyzeButton.onClick = [this] { startAnalysis(); };
    addAndMakeVisible (analyzeButton);

    resetButton.setTooltip ("Clears the group's correction and every capture. Click twice to confirm.");
    resetButton.onClick = [this] { resetClicked(); };
    // The focus ring lies just outside the button; the whole window repaints on every
    // tick, so drawing it unclipped leaves nothing stale behind.
    resetButton.setPaintingIsUnclipped (true);
    addAndMakeVisible (resetButton);

    helpButton.onClick = [this] { toggleHelpOverlay(); };
    addAndMakeVisible (helpButton);

    // Added without being made visible, so the overlay stays hidden until toggleHelpOverlay shows
    // it.
    addChildComponent (helpOverlay);

    lastSeenToken = processor.instanceState->token.load();

    refreshGroupOverview();
    refreshSessionControls();
    // setSize lays the window out at once, so it has to follow the adding of the children. The
    // fixed 580 matches the painting: the compare card ends at 504 + listHeight and the 56 px
    // footer starts at 524 + listHeight.
    setSize (860, 580 + listHeight);
    applyWindowScale();

    // The first tick runs by hand so that the window does not open with an empty state; the timer
    // then repeats it about 15 times a second.
    timerCallback();
    startTimer (66);
}

// Copies the parameters into the controls and never the other way. The updates are sent without
// notification, so a refresh cannot set off another change. Call it after any code that writes one
// of these parameters.
void PhasewellEditor::refreshSessionControls()
{
    const bool timeOn = parameterValue ("alignTime") > 0.5f;
    const int polarityIndex = polarityModeIndex (parameterValue ("polarityMode"));

    timeButton.setToggleState (timeOn, juce::dontSendNotification);
    timeButton.setValue (timeOn ? "On" : "Off");

    // The button is lit for Auto only; Normal and Invert are manual overrides and show it unlit.
    polarityButton.setToggleState (polarityIndex == 0, juce::dontSendNotification);
    polarityButton.setValue (polarityModeName (polarityIndex));

    const bool reference = parameterValue ("phaseReference") > 0.5f;
    // The sentence depends on the group's name as well as on the parameters, so it must also be
    // refreshed after a switch of group.
    sessionLabel.setText (sessionSentence (reference, timeOn, polarityIndex, currentGroupName()),
                          juce::dontSendNotification);
}

void PhasewellEditor::toggleTimeAlignment()
{
    // The parameter is read as on above 0.5 and written as exactly 0 or 1. Going through
    // setGroupOption passes the choice to the group as well as to this track.
    setGroupOption ("alignTime", parameterValue ("alignTime") > 0.5f ? 0.0f : 1.0f);
    refreshSessionControls();
}

void PhasewellEditor::compareSwitchChanged (bool original)
{
    // The switch changes no parameter: the choice is handed to the coordinator for the whole
    // group.
    PhaseSessionCoordinator::instance().setGroupListenOriginal (currentGroup(), original);
    repaint();
}

void PhasewellEditor::toggleHelpOverlay()
{
    helpOverlay.setVisible (! helpOverlay.isVisible());
    // Passing false raises the overlay above its siblings without taking the keyboard focus.
    helpOverlay.toFront (false);
}
