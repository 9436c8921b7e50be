// The window's two actions, ANALYZE & ALIGN and the two-click Reset, and group options.
#include "editor/PhasewellEditor.h"

#include "editor/EditorClock.h"
#include "engine/PhaseInstanceState.h"
#include "engine/PhaseSessionCoordinator.h"
#include "engine/plugin/PhasewellProcessor.h"

#include <cmath>

namespace
{
using phasewell::PhaseSessionCoordinator;
using phasewell::PrimaryActionButton;
namespace editorclock = phasewell::editorclock;

constexpr std::uint32_t errorShowMs = 5000;
constexpr std::uint32_t resetConfirmMs = 3000;
} // namespace

juce::String PhasewellEditor::analysisRequestMessage (int code)
{
    // Codes come from requestAnalysis. 0 means the request was accepted; it falls to the default
    // with any unlisted code and gives an empty string, so callers show a message only for a
    // nonzero code.
    switch (code)
    {
        case 1: return "Pick a group first";
        case 2: return "This group is already being analyzed";
        case 3: return "No track in this group is ready yet. Press play once, then try again";
        case 4: return "Click the star on the track the others should line up to";
        case 5: return "The tracks in this group run at different sample rates. Reopen the project and try again";
        case 6: return "The last analysis is still finishing. Try again in a moment";
        case 7: return "Add Phasewell to at least one more track in this group";
        default: return {};
    }
}

void PhasewellEditor::startAnalysis()
{
    // The state the button shows decides, so a click during a capture or an analysis leaves before
    // it touches any group setting.
    const auto shown = analyzeButton.getDisplayState();
    if (shown == PrimaryActionButton::pressPlay || shown == PrimaryActionButton::capturing
        || shown == PrimaryActionButton::analyzing)
        return;

    auto& coordinator = PhaseSessionCoordinator::instance();
    // The group goes back to hearing the corrected signal before the request is made, and it stays
    // that way when the request is refused.
    coordinator.setGroupListenOriginal (currentGroup(), false);
    processor.syncGroupSettings();

    auto& state = *processor.instanceState;
    const int group = state.groupId.load();

    // Pressing ANALYZE & ALIGN turns auto mode on for the whole group. Members keep
    // their own choice when the request is refused, so the auto modes from before the
    // click are noted first.
    const bool autoWasOff = ! state.autoCorrection.load();
    std::vector<std::uint32_t> membersWithAutoOff;
    if (autoWasOff)
    {
        // The snapshot has to be taken before the next call, because after it no member's own
        // choice could be told apart. When this track already had auto mode on, the list stays
        // empty and the group is left as it is.
        for (const auto& member : coordinator.snapshotGroup (group))
            if (! member.autoCorrection)
                membersWithAutoOff.push_back (member.instanceId);
        coordinator.setGroupAutoCorrection (group, true);
    }

    const int code = coordinator.requestAnalysis (group, true, (int) std::lround (parameterValue ("captureLengthSeconds")));

    // A refused request puts back only the members noted above. With A on and B and C off before
    // the click, B and C are switched off again and A keeps its auto mode.
    if (code != 0)
        for (const auto id : membersWithAutoOff)
            coordinator.setTrackAutoCorrection (id, false);

    if (code == 0)
    {
        errorMessage.clear();
        messageUntilMs = 0;
        // Running the tick by hand shows the new state at once instead of up to 66 ms later.
        timerCallback();
        return;
    }

    showErrorMessage (analysisRequestMessage (code));
    timerCallback();
}

void PhasewellEditor::showErrorMessage (const juce::String& text)
{
    errorMessage = text;
    messageUntilMs = editorclock::deadlineAfter (editorclock::milliseconds(), errorShowMs);
    updateGuide();
    repaint();
}

void PhasewellEditor::resetClicked()
{
    const auto now = editorclock::milliseconds();
    // stillPending also clears a deadline that has passed, so a late second click counts as a
    // first one. Armed at 10000, the reset runs on a click at 12999, while a click at 13000 arms
    // it again until 16000.
    if (editorclock::stillPending (resetConfirmUntilMs, now))
    {
        resetConfirmUntilMs = 0;
        resetButton.setButtonText ("Reset");
        resetCorrections();
        return;
    }

    resetConfirmUntilMs = editorclock::deadlineAfter (now, resetConfirmMs);
    resetButton.setButtonText ("Confirm");
}

void PhasewellEditor::resetCorrections()
{
    auto& coordinator = PhaseSessionCoordinator::instance();
    // The running analysis is cancelled before the settings and the history are cleared.
    coordinator.cancelGroupAnalysis (currentGroup());
    processor.syncGroupSettings();
    coordinator.setGroupAutoCorrection (processor.instanceState->groupId.load(), false);
    coordinator.setGroupListenOriginal (currentGroup(), false);
    coordinator.clearGroupHistory (currentGroup());

    setParameterValue ("polarityInverted", 0.0f);
    setParameterValue ("applyAnalysisRecommendation", 0.0f);
    setParameterValue ("timeAlignmentEnabled", 0.0f);
    setParameterValue ("applyAnalysisTimeAlignment", 0.0f);
    setParameterValue ("delayMilliseconds", 0.0f);
    // Not every default is zero: coherenceEnabled and alignTime go back to on. alignTime is an
    // option of the whole group and therefore goes through setGroupOption.
    setParameterValue ("coherenceEnabled", 1.0f);
    setGroupOption ("alignTime", 1.0f);
    setParameterValue ("polarityMode", 0.0f);

    refreshSessionControls();
    errorMessage.clear();
    timerCallback();
}

void PhasewellEditor::setGroupOption (const char* parameterId, float normalisedValue)
{
    // setValueNotifyingHost expects the 0 to 1 range, hence the normalised argument. An unknown id
    // skips this instance's parameter, but the coordinator is still told.
    if (auto* parameter = processor.parameters.getParameter (parameterId))
        parameter->setValueNotifyingHost (normalisedValue);

    PhaseSessionCoordinator::instance().setGroupParameter (currentGroup(), parameterId, normalisedValue);
}
