// The guide line: gathers what the sentence depends on and hands it to the guide.
#include "editor/PhasewellEditor.h"

#include "editor/EditorClock.h"
#include "engine/PhaseInstanceState.h"
#include "engine/PhaseSessionCoordinator.h"
#include "engine/plugin/PhasewellProcessor.h"

namespace guide = phasewell::guide;

// The result depends on groupMembers as it stands, so the list should be refreshed before this is
// called. It also sets canAnalyze, not just the visible text.
void PhasewellEditor::updateGuide()
{
    const auto& state = *processor.instanceState;

    guide::GuideInputs in;
    in.ownStatus = (int) state.status.load();
    in.ownAutoCorrection = state.autoCorrection.load();
    in.groupName = currentGroupName();
    in.failureSummary = processor.failureSummary();
    in.captureProgress = processor.captureProgress (in.captureSeconds);
    in.timeTrimOn = timeTrimOn();
    in.nowMs = phasewell::editorclock::milliseconds();
    // Called for its side effect: a deadline that has passed becomes 0. This must happen before
    // messageUntilMs is copied into the inputs below.
    phasewell::editorclock::stillPending (messageUntilMs, in.nowMs);
    in.errorMessage = errorMessage;
    in.messageUntilMs = messageUntilMs;

    const auto choice = guide::chooseGuide (groupMembers, in);
    guideText = choice.text;
    guideLevel = choice.level;
    guideProgress = choice.progress;
    canAnalyze = choice.canAnalyze;
    // The guide only reports that the message has run out; the text itself is dropped here.
    if (choice.errorExpired)
        errorMessage.clear();
}

bool PhasewellEditor::setGroupChangeGuide()
{
    // Without a sentence the guide is left untouched and false is returned. With one, only text
    // and level are replaced, while the progress and canAnalyze keep the values from updateGuide.
    const auto sentence = guide::groupChangeSentence (groupMembers, currentGroupName());
    if (! sentence)
        return false;

    guideText = *sentence;
    guideLevel = guide::warning;
    return true;
}

bool PhasewellEditor::resultsOutdated() const
{
    return guide::resultsOutdated (groupMembers);
}

bool PhasewellEditor::joinedAfterAnalysis (const phasewell::PhaseGroupMemberSnapshot& member) const
{
    return guide::joinedAfterAnalysis (groupMembers, member);
}

std::uint32_t PhasewellEditor::analysedReferenceToken() const
{
    return guide::analysedReferenceToken (groupMembers);
}

bool PhasewellEditor::timeTrimOn() const
{
    return parameterValue ("alignTime") > 0.5f;
}
