// The window's refresh tick: the analyze button's states with the ALIGNED hold, the
// capture counter, which controls are enabled, and the switch and chip following the group.
#include "EditorInput.h"
#include "EditorTestSupport.h"
#include "EngineWaits.h"

#include <gtest/gtest.h>


namespace phasewell
{
namespace
{
using namespace phasewell::testing;
using Probe = PhasewellEditorProbe;
using State = PrimaryActionButton::State;


// Drives real editor windows one refresh tick at a time and checks what the analyze button, guide
// line, Reset, compare switch and group chip show. Each test freezes the editor clock, changes the
// state a window reads, ticks, then looks at the controls, so a change becomes visible only at the
// next tick. Most state is written straight into the instance by `apply` or `publish`; the two
// capture counter tests instead play audio and wait for the worker thread. Groups live in one
// shared coordinator, so a test that starts a job or changes group listening undoes that at its
// end.
auto& coordinator() { return PhaseSessionCoordinator::instance(); }

// The own instance's status (and results token) as the engine moves it, then a tick.
struct Step
{
    AnalysisStatus status;
    std::uint32_t token; // complete: results of this job are published; otherwise only stored when not 0
    double atMs;         // since the start of the path
    State shown;
};

// One scenario for a single window. Steps run in order on the same instance, so what a tick
// remembers from one step carries into the next.
struct HoldPath
{
    const char* name;
    std::uint32_t tokenAtOpen; // 0: the window opens on a ready instance
    std::vector<Step> steps;
    double startMs = 1.0e6;
};

// Reads only the status and token of a step; the time and the expected button state are used by
// the caller.
void apply (TestTrack& track, const Step& step)
{
    if (step.status == AnalysisStatus::complete)
    {
        // `publish` stores the values and token first and the status last, which is why nothing is
        // left to set after it.
        PublishedResults results;
        results.token = step.token;
        publish (track.state(), results);
        return;
    }
    // A token of 0 leaves the previous one in place, as in a re-analysis that has produced nothing
    // new yet. The token goes in before the status, so the two fit together once the status
    // changes.
    if (step.token != 0)
        track.state().token = step.token;
    track.state().status = step.status;
}

TEST (EditorTick, AlignedHoldPaths)
{
    using S = AnalysisStatus;
    // The hold lasts 2500 ms from the tick that first sees new results: seen at 132 ms, ALIGNED
    // still shows at 2631 and is gone at 2632. It needs both a token that differs from the last
    // results and a run or failure seen before, so restored results and a return to token 0x11 go
    // straight to ANALYZE AGAIN. The late steps catch a deadline that was never cleared: at 66 ms
    // plus a whole wrap the counter reads as it did when the hold began, so the old deadline would
    // lie 2500 ms ahead again.
    const HoldPath paths[] = {
        { "capture, analysis, results", 0,
          { { S::capturing, 0, 0, State::capturing }, { S::analyzing, 0, 66, State::analyzing },
            { S::complete, 0x11, 132, State::aligned }, { S::complete, 0x11, 2631, State::aligned },
            { S::complete, 0x11, 2632, State::analyzeAgain } } },
        { "failed, then results", 0,
          { { S::failed, 0, 0, State::analyzeAgain }, { S::complete, 0x11, 66, State::aligned },
            { S::complete, 0x11, 2565, State::aligned }, { S::complete, 0x11, 2566, State::analyzeAgain } } },
        { "opened on results", 0x11, { { S::complete, 0x11, 0, State::analyzeAgain } } },
        { "ready, then restored results", 0, { { S::complete, 0x11, 0, State::analyzeAgain } } },
        { "failed re-analysis back to the old results", 0x11,
          { { S::armed, 0, 0, State::pressPlay }, { S::capturing, 0, 66, State::capturing },
            { S::analyzing, 0, 132, State::analyzing }, { S::complete, 0x11, 198, State::analyzeAgain } } },
        { "re-analysis with new results", 0x11,
          { { S::armed, 0, 0, State::pressPlay }, { S::analyzing, 0, 66, State::analyzing },
            { S::complete, 0x22, 132, State::aligned } } },
        { "new token seen while still analyzing", 0x11,
          { { S::analyzing, 0, 0, State::analyzing }, { S::analyzing, 0x22, 66, State::analyzing },
            { S::complete, 0x22, 132, State::aligned } } },
        { "hold across the counter wrap", 0,
          { { S::analyzing, 0, 0, State::analyzing }, { S::complete, 0x11, 1000, State::aligned },
            { S::complete, 0x11, 1500, State::aligned }, { S::complete, 0x11, 3499, State::aligned },
            { S::complete, 0x11, 3500, State::analyzeAgain } },
          counterWrap - 2000.0 },
        { "a passed hold stays past half a counter and a whole counter later", 0,
          { { S::analyzing, 0, 0, State::analyzing }, { S::complete, 0x11, 66, State::aligned },
            { S::complete, 0x11, 2566, State::analyzeAgain }, { S::complete, 0x11, 2566 + halfCounter, State::analyzeAgain },
            { S::complete, 0x11, 66 + counterWrap, State::analyzeAgain } } },
        { "a hold that passes during a re-analysis stays past when the old results come back", 0,
          { { S::analyzing, 0, 0, State::analyzing }, { S::complete, 0x11, 66, State::aligned },
            { S::armed, 0, 132, State::pressPlay }, { S::armed, 0, 2566, State::pressPlay },
            { S::complete, 0x11, 2566 + halfCounter, State::analyzeAgain } } },
    };

    for (const auto& path : paths)
    {
        SCOPED_TRACE (path.name);
        // Declared before the tracks, so it is destroyed after them and the replaced clock
        // outlasts the window.
        ScopedEditorClock clock (path.startMs);
        TestTrack reference ({ 0, "OH", true }), own ({ 0, "Snare" });
        // Results must be in place before the window opens, because the path is about a window
        // that finds them there and has no hold to show.
        if (path.tokenAtOpen != 0)
            apply (own, { AnalysisStatus::complete, path.tokenAtOpen, 0, State::analyzeAgain });
        auto& editor = own.openEditor();

        for (const auto& step : path.steps)
        {
            // Step times count from the start of the path, not from the previous step, hence `set`
            // and not `advance`. Clock and state both have to be in place before the tick that
            // reads them.
            clock.set (path.startMs + step.atMs);
            apply (own, step);
            tick (editor);
            EXPECT_EQ (Probe::analyzeButton (editor).getDisplayState(), step.shown) << "at " << step.atMs << " ms";
        }
    }
}

TEST (EditorTick, TooltipFollowsTheButtonState)
{
    ScopedEditorClock clock;
    TestTrack reference ({ 1, "OH", true }), own ({ 1, "Snare" });
    auto& editor = own.openEditor();
    auto& button = Probe::analyzeButton (editor);
    const juce::String first = "Captures the group while the song plays, then sets the timing and polarity of every track so the whole group sums as strongly as possible.";
    EXPECT_EQ (button.getTooltip(), first);

    // The instance goes from ready to complete with no run in between, so the button skips ALIGNED
    // and the second tooltip is due at once.
    publish (own.state(), {});
    tick (editor);
    ASSERT_EQ (button.getDisplayState(), State::analyzeAgain);
    EXPECT_EQ (button.getTooltip(), "Captures another part of the song and adds it to what was analysed before, so the correction fits more of the song. RESET starts over.");

    // The earlier results are still stored here; the text follows the button's state, not the
    // presence of results.
    own.state().status = AnalysisStatus::armed;
    tick (editor);
    EXPECT_EQ (button.getTooltip(), first);
}

TEST (EditorTick, CaptureCounterAtHalfOfATwentySecondCapture)
{
    const int group = 2;
    ScopedEditorClock clock;
    TestTrack reference ({ group, "OH", true }), own ({ group, "Snare" });
    own.set ("captureLengthSeconds", 20.0f);
    auto& editor = own.openEditor();
    EXPECT_EQ (Probe::analyzeButton (editor).getProgressText(), "0 / 0 S");

    // Declared after the tracks, so its destructor can still take the play head off them.
    TimelinePlayer player ({ &reference, &own });
    ASSERT_TRUE (click (Probe::analyzeButton (editor)));
    // 10 s at 48 kHz is exactly 1875 blocks of 256 samples, or 480000 of the 960000 to capture, so
    // progress is exactly 0.5. The editor clock stands still meanwhile: the counter follows the
    // audio played.
    player.playSeconds (10.0);
    // The status is set on the worker's thread, so a tick made without this wait could still see
    // the state before the capture.
    ASSERT_TRUE (waitForStatus (own, AnalysisStatus::capturing)) << "the worker reports the capture";
    tick (editor);

    const auto& button = Probe::analyzeButton (editor);
    EXPECT_EQ (button.getDisplayState(), State::capturing);
    EXPECT_FLOAT_EQ (button.getProgress(), 0.5f);
    EXPECT_EQ (button.getProgressText(), "10 / 20 S");
    EXPECT_EQ (Probe::guideText (editor), "Capturing. Keep playing.  10.0 of 20 s");
    EXPECT_FLOAT_EQ (Probe::guideProgress (editor), 0.5f);

    // The capture is only half full, so its job is still open and has to be ended here.
    endJobs (group);
}

// The window's three deadlines (ALIGNED hold, Reset confirmation, refusal text) go once
// they have passed and do not come back half a counter later, also across the wrap.
TEST (EditorTick, PassedDeadlinesAreClearedAndStayPastHalfACounterLater)
{
    const auto refusal = "Add Phasewell to at least one more track in this group.";
    // The second start lies 3000 ms before the wrap, so the 5000 ms step below ends 2000 ms after
    // it.
    for (const double start : { 1.0e6, counterWrap - 3000.0 })
    {
        SCOPED_TRACE (start);
        ScopedEditorClock clock (start);
        TestTrack own ({ 1, "Snare", true }); // alone: every request is refused
        // A value for Reset to lose: the last check reads it back to tell an armed click from a
        // carried out one.
        own.set ("delayMilliseconds", 12.0f);
        auto& editor = own.openEditor();
        auto& button = Probe::analyzeButton (editor);
        auto& reset = Probe::resetButton (editor);

        // A tick has to see the run before the results arrive, otherwise no ALIGNED hold would
        // start. With the clock still, all three deadlines are then set from the same moment.
        own.state().status = AnalysisStatus::analyzing;
        tick (editor);
        publish (own.state(), {});
        tick (editor);
        Probe::startAnalysis (editor);
        ASSERT_TRUE (click (reset));
        ASSERT_EQ (button.getDisplayState(), State::aligned);
        ASSERT_EQ (Probe::guideText (editor), refusal);
        ASSERT_EQ (reset.getButtonText(), "Confirm");

        clock.advance (5000);
        tick (editor);
        // 0 stands for no deadline. Checking the fields themselves matters because a deadline that
        // has merely passed looks the same on screen until half a counter later.
        EXPECT_EQ (Probe::alignedHoldUntilMs (editor), 0u);
        EXPECT_EQ (Probe::resetConfirmUntilMs (editor), 0u);
        EXPECT_EQ (Probe::messageUntilMs (editor), 0u);
        EXPECT_EQ (button.getDisplayState(), State::analyzeAgain);
        EXPECT_EQ (reset.getButtonText(), "Reset");
        EXPECT_NE (Probe::guideText (editor), refusal);

        // The hold ended at start + 2500, so at the first of these times it lies 2^31 + 2500 ms
        // back, which a signed 32-bit difference reads as 2^31 - 2500 ms ahead.
        for (const double later : { halfCounter, halfCounter + 1000.0 })
        {
            SCOPED_TRACE (later);
            clock.set (start + 5000 + later);
            tick (editor);
            EXPECT_EQ (button.getDisplayState(), State::analyzeAgain);
            EXPECT_EQ (reset.getButtonText(), "Reset");
            EXPECT_NE (Probe::guideText (editor), refusal);
        }

        ASSERT_TRUE (click (reset));
        EXPECT_EQ (reset.getButtonText(), "Confirm") << "a click long after only arms the confirmation";
        EXPECT_FLOAT_EQ (own.processor->parameters.getRawParameterValue ("delayMilliseconds")->load(), 12.0f);
    }
}

// The button counts whole seconds captured (rounded down), the guide the seconds to a tenth.
TEST (EditorTick, CaptureCounterBetweenWholeSeconds)
{
    const int group = 2;
    ScopedEditorClock clock;
    TestTrack reference ({ group, "OH", true }), own ({ group, "Snare" });
    own.set ("captureLengthSeconds", 20.0f);
    auto& editor = own.openEditor();
    TimelinePlayer player ({ &reference, &own });
    ASSERT_TRUE (click (Probe::analyzeButton (editor)));

    struct Case { int blocks; const char* button; const char* guide; }; // blocks of 256 samples at 48 kHz, in total
    // A 20 s capture is 960000 samples, or 3750 blocks, so 3749 is the last count that leaves it
    // unfinished. There the button rounds 19.995 down to 19 while the guide rounds it to 20.0.
    const Case cases[] = {
        { 94, "0 / 20 S", "Capturing. Keep playing.  0.5 of 20 s" },     // 0.501 s
        { 2044, "10 / 20 S", "Capturing. Keep playing.  10.9 of 20 s" }, // 10.901 s
        { 3749, "19 / 20 S", "Capturing. Keep playing.  20.0 of 20 s" }, // 19.995 s
    };

    int played = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.button);
        // Block counts in the table are totals, and the capture goes on from case to case, so only
        // the difference is played.
        player.play (c.blocks - played);
        played = c.blocks;
        ASSERT_TRUE (waitForStatus (own, AnalysisStatus::capturing)) << "the worker reports the capture";
        tick (editor);

        const auto& button = Probe::analyzeButton (editor);
        EXPECT_EQ (button.getDisplayState(), State::capturing);
        EXPECT_FLOAT_EQ (button.getProgress(), (float) (c.blocks * 256) / 960000.0f);
        EXPECT_EQ (button.getProgressText(), c.button);
        EXPECT_EQ (Probe::guideText (editor), c.guide);
    }

    endJobs (group);
}

TEST (EditorTick, AnalyzeEnabledWhileBusyOrAnalysableCompareOnlyWithResults)
{
    using S = AnalysisStatus;
    struct Case { const char* name; bool withReference; bool alone; S status; bool analyze; bool compare; };
    // Analyze stays enabled while armed, capturing or analyzing, even for a lone track; otherwise
    // it takes a reference and a second track. Compare depends on results alone, so it works
    // without a reference.
    const Case cases[] = {
        { "alone, ready", true, true, S::ready, false, false },
        { "alone, armed", true, true, S::armed, true, false },
        { "alone, capturing", true, true, S::capturing, true, false },
        { "alone, analyzing", true, true, S::analyzing, true, false },
        { "no reference, complete", false, false, S::complete, false, true },
        { "two with a reference, ready", true, false, S::ready, true, false },
        { "two with a reference, failed", true, false, S::failed, true, false },
        { "two with a reference, complete", true, false, S::complete, true, true },
    };

    int group = 3;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScopedEditorClock clock;
        TestTrack own ({ group, "OH", c.withReference });
        std::unique_ptr<TestTrack> other;
        if (! c.alone)
            other = std::make_unique<TestTrack> (TestTrack::Options { group, "Snare" });
        auto& editor = own.openEditor();
        if (c.status == S::complete)
            publish (own.state(), {});
        else
            own.state().status = c.status;
        tick (editor);

        EXPECT_EQ (Probe::analyzeButton (editor).isEnabled(), c.analyze);
        EXPECT_EQ (Probe::compareSwitch (editor).isEnabled(), c.compare);
        // Runs through groups 3 to 7 and starts over, so neighbouring cases never share a group.
        group = group == 7 ? 3 : group + 1;
    }
}

TEST (EditorTick, SwitchAndChipFollowTheGroup)
{
    ScopedEditorClock clock;
    TestTrack own ({ 4, "OH", true }), other ({ 4, "Snare" }), elsewhere ({ 5, "Bass" });
    auto& window = own.openEditor();
    auto& otherWindow = other.openEditor();
    auto& elsewhereWindow = elsewhere.openEditor();

    // ORIGINAL picked in another member's window.
    Probe::compareSwitch (otherWindow).onChange (true);
    // The choice belongs to the group, so this window picks it up from the coordinator at its own
    // tick.
    tick (window);
    tick (elsewhereWindow);
    EXPECT_TRUE (Probe::compareSwitch (window).isOriginal());
    EXPECT_FALSE (Probe::compareSwitch (elsewhereWindow).isOriginal()) << "another group";

    // A new name and colour set elsewhere.
    coordinator().setGroupAppearance (4, "Drums", 0xff3366ccu);
    tick (window);
    EXPECT_EQ (Probe::groupChip (window).getGroupName(), "Drums");
    EXPECT_EQ (Probe::groupChip (window).getColour(), juce::Colour (0xff3366ccu));
    EXPECT_EQ (Probe::sessionLabel (window).getText(), "This track is the reference. The rest of Drums lines up to it.");

    // The host moves this track to another group.
    own.set ("groupId", 5.0f);
    // Group ids count from 0, so id 5 is named "Group 6" by default. Group 4 is still on ORIGINAL
    // here, so the switch going back shows that the window now reads group 5, whose two members
    // are this track and the bass.
    tick (window);
    EXPECT_EQ (Probe::groupChip (window).getGroupName(), "Group 6");
    EXPECT_EQ (Probe::groupChip (window).getColour(), juce::Colour (PhaseSessionCoordinator::defaultGroupColour (5)));
    EXPECT_FALSE (Probe::compareSwitch (window).isOriginal());
    ASSERT_EQ (Probe::members (window).size(), 2u);

    // The setting sits in the shared coordinator, not in the tracks, so it is put back for the
    // tests that follow.
    coordinator().setGroupListenOriginal (4, false);
}
} // namespace
} // namespace phasewell
