// The refresh tick: every 66 ms the window re-reads the group and its own instance.
#include "editor/PhasewellEditor.h"

#include "editor/EditorClock.h"
#include "engine/PhaseInstanceState.h"
#include "engine/PhaseSessionCoordinator.h"
#include "engine/plugin/PhasewellProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
using phasewell::AnalysisStatus;
using phasewell::PrimaryActionButton;
namespace editorclock = phasewell::editorclock;

constexpr std::uint32_t alignedHoldMs = 2500;

juce::String analyzeTooltip (PrimaryActionButton::State state)
{
    if (state == PrimaryActionButton::analyzeAgain)
        return "Captures another part of the song and adds it to what was analysed before, so the correction fits more of the song. RESET starts over.";
    return "Captures the group while the song plays, then sets the timing and polarity of every track so the whole group sums as strongly as possible.";
}

juce::String progressText (float progress, double seconds)
{
    const double shown = std::clamp (seconds, 0.0, 1.0e6);
    return juce::String ((long long) std::floor ((double) progress * shown)) + " / " + juce::String (std::llround (shown)) + " S";
}
} // namespace

void PhasewellEditor::timerCallback()
{
    if (resetConfirmUntilMs != 0 && ! editorclock::stillPending (resetConfirmUntilMs, editorclock::milliseconds()))
        resetButton.setButtonText ("Reset");

    refreshGroupOverview();
    refreshSessionControls();
    updateGuide();

    const auto s = processor.instanceState->status.load();
    updateAnalyzeButton (s, editorclock::milliseconds());

    analyzeButton.setEnabled (phasewell::analysisIsRunning (s) || canAnalyze);
    compareSwitch.setEnabled (s == AnalysisStatus::complete);

    auto& coordinator = phasewell::PhaseSessionCoordinator::instance();
    const int group = currentGroup();
    compareSwitch.setOriginal (coordinator.groupListenOriginal (group));
    const auto appearance = coordinator.groupAppearance (group);
    groupChip.setGroup (juce::String::fromUTF8 (appearance.name.c_str()), juce::Colour (appearance.colour));

    repaint();
}

void PhasewellEditor::updateAnalyzeButton (AnalysisStatus s, std::uint32_t now)
{
    // The token changes only when new results are published: a re-analysis that fails
    // returns to the previous results without showing ALIGNED. While analyzing, the new
    // token may already be visible before the status, so it is not taken as seen then.
    const auto token = processor.instanceState->token.load();

    auto state = PrimaryActionButton::analyze;
    float progress = 0.0f;
    double seconds = 0.0;

    // Let a passed hold go on every tick, whatever the status, so that it cannot come
    // round again while the window stays open.
    bool holding = editorclock::stillPending (alignedHoldUntilMs, now);

    if (s == AnalysisStatus::complete)
    {
        const auto previous = static_cast<AnalysisStatus> (lastSeenStatus);
        if (previous != AnalysisStatus::ready && previous != AnalysisStatus::complete && token != lastSeenToken)
        {
            alignedHoldUntilMs = editorclock::deadlineAfter (now, alignedHoldMs);
            holding = true;
        }
        lastSeenStatus = (int) AnalysisStatus::complete;
        state = holding ? PrimaryActionButton::aligned : PrimaryActionButton::analyzeAgain;
    }
    else
    {
        lastSeenStatus = (int) s;
        switch (s)
        {
            case AnalysisStatus::capturing:
                state = PrimaryActionButton::capturing;
                progress = processor.captureProgress (seconds);
                break;
            case AnalysisStatus::armed:     state = PrimaryActionButton::pressPlay; break;
            case AnalysisStatus::analyzing: state = PrimaryActionButton::analyzing; break;
            case AnalysisStatus::failed:    state = PrimaryActionButton::analyzeAgain; break;
            default: break;
        }
    }

    if (s != AnalysisStatus::analyzing)
        lastSeenToken = token;

    analyzeButton.setTooltip (analyzeTooltip (state));
    analyzeButton.setDisplayState (state, progress, progressText (progress, seconds));
}
