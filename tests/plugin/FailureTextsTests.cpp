/*
 * Checks the sentence failureSummary gives for a reason number and a subject held in the instance
 * state. A helper stores the pair directly, so no capture has to run. One test walks a table of
 * pairs on a single processor; the other keeps one failure in place and changes a parameter under
 * it.
 */
#include "engine/PhaseInstanceState.h"
#include "engine/plugin/PhasewellProcessor.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

using phasewell::FailureReason;

namespace
{

// Takes a plain int so that 13 and -1, which must give the fallback clause, can be stored too.
void fail (PhasewellProcessor& processor, int reason, const std::string& subject)
{
    {
        const std::lock_guard<std::mutex> lock (processor.instanceState->stateMutex);
        processor.instanceState->failureSubject = subject;
    }
    processor.instanceState->failureReason = static_cast<FailureReason> (reason);
}

} // namespace

TEST (FailureTexts, EveryReasonHasItsClause)
{
    struct Case { int reason; const char* subject; const char* expected; };
    // Reasons 3, 4 and 10 come with a subject to show that their clauses leave it out.
    const Case cases[] = {
        { 0, "Kick In", "" },
        { 1, "Kick In", "Kick In left the group or stopped" },
        { 1, "", "a track left the group or stopped" },
        { 2, "", "a track was bypassed, or playback jumped" },
        { 2, "OH L", "OH L was bypassed, or playback jumped" },
        { 3, "Kick In", "the capture ran out of room" },
        { 4, "Kick In", "not every track got audio" },
        { 5, "", "playback stopped before the capture finished" },
        { 6, "", "a capture couldn't be read" },
        { 7, "", "the reference track wasn't captured" },
        { 8, "", "the analysis stopped unexpectedly" },
        { 9, "", "a track stopped sending audio (bypassed or turned off)" },
        { 9, "Snare \xc3\xa9", "Snare \xc3\xa9 stopped sending audio (bypassed or turned off)" },
        { 10, "Kick In", "the reference was silent there. Analyze a part where it plays" },
        { 11, "Kick In", "" },
        { 13, "Kick In", "something interrupted the capture" },
        { -1, "Kick In", "something interrupted the capture" },
    };

    PhasewellProcessor processor;

    for (const auto& c : cases)
    {
        fail (processor, c.reason, c.subject);
        // The bytes C3 A9 are one UTF-8 character, so the expected text must be decoded as UTF-8
        // before the comparison.
        EXPECT_EQ (processor.failureSummary(), juce::String::fromUTF8 (c.expected))
            << "reason " << c.reason << ", subject \"" << c.subject << "\"";
    }
}

TEST (FailureTexts, CycleTextNamesTheCaptureLengthSetNow)
{
    PhasewellProcessor processor;
    auto* captureLength = processor.parameters.getParameter ("captureLengthSeconds");
    ASSERT_NE (captureLength, nullptr);

    fail (processor, 12, "Kick In");
    EXPECT_EQ (processor.failureSummary(),
               "Cycle is shorter than the capture. Turn Cycle off or make it longer than 20 s");

    // The setter takes a normalised value: 25 s in the range 15 to 30 s is 10/15, about 0.667. The
    // failure isn't stored again, so the text must pick up the new length when asked.
    captureLength->setValueNotifyingHost (captureLength->convertTo0to1 (25.0f));
    EXPECT_EQ (processor.failureSummary(),
               "Cycle is shorter than the capture. Turn Cycle off or make it longer than 25 s");
}
