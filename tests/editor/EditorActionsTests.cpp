// ANALYZE & ALIGN and the two-click Reset, pressed in real windows of real processors:
// refusals and their text, what a refused click leaves behind, the Reset's deadline and
// what it puts back here and in the other members, and the group-wide Time option.
#include "EditorInput.h"
#include "EditorTestSupport.h"
#include "EngineWaits.h"

#include <gtest/gtest.h>

#include <functional>

namespace phasewell
{
namespace
{
using namespace phasewell::testing;
using Probe = PhasewellEditorProbe;
using State = PrimaryActionButton::State;


// Reads the parameter's live value in its own units, not scaled to 0..1, so a delay of 12 ms reads
// as 12. The ID must name an existing parameter, because the pointer is dereferenced without a
// check.
float raw (TestTrack& track, const char* parameterId)
{
    return track.processor->parameters.getRawParameterValue (parameterId)->load();
}

auto& coordinator() { return PhaseSessionCoordinator::instance(); }

// Text and level must both match. The guide line ends in a full stop that the callers leave out,
// so it is added here. Callers that compare the text themselves, as with startsWith, pass it
// without the stop.
bool showsError (PhasewellEditor& editor, const char* text)
{
    return Probe::guideText (editor) == juce::String (text) + "." && Probe::guideLevel (editor) == guide::error;
}

// Own is the reference in all the cases, so a refusal comes either from a track that is not
// prepared or from the second reference in the last case.
TEST (AnalyzeAction, RefusedClickWhereTheButtonCanBePressedLeavesEachAutoModeAndOriginal)
{
    struct Case
    {
        const char* name;
        bool ownPrepared, otherPrepared, otherIsReference;
        const char* text;
    };
    const Case cases[] = {
        { "the other track is not prepared", true, false, false, "Add Phasewell to at least one more track in this group" },
        { "no track is prepared", false, false, false, "No track in this group is ready yet. Press play once, then try again" },
        { "two references", true, true, true, "Click the star on the track the others should line up to" },
    };

    // The cases use groups 0, 1 and 2, so that state held per group, such as ORIGINAL, cannot
    // reach from one case into the next.
    int group = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScopedEditorClock clock;
        TestTrack own ({ group, "OH", true, 2, 48000.0, 256, c.ownPrepared });
        TestTrack other ({ group, "Snare", c.otherIsReference, 2, 48000.0, 256, c.otherPrepared });
        // Only the other track starts with auto mode on. The checks after the click can then tell
        // a member left alone from one that was switched off.
        coordinator().setTrackAutoCorrection (other.id(), true); // a member that kept its correction
        // ORIGINAL has to be on before the click, or finding it off afterwards would prove
        // nothing.
        coordinator().setGroupListenOriginal (group, true);
        auto& editor = own.openEditor();

        ASSERT_TRUE (Probe::analyzeButton (editor).isEnabled());
        ASSERT_TRUE (click (Probe::analyzeButton (editor)));

        EXPECT_TRUE (showsError (editor, c.text)) << Probe::guideText (editor);
        EXPECT_FALSE (own.state().autoCorrection.load());
        // Auto mode is visible in two places, the track's shared state and the host parameter, so
        // both are checked. The parameter is a float, and 0.5 separates off from on.
        EXPECT_LT (raw (own, "autoCorrectionEnabled"), 0.5f);
        EXPECT_TRUE (other.state().autoCorrection.load()) << "a refused click leaves the other member's auto mode";
        EXPECT_GT (raw (other, "autoCorrectionEnabled"), 0.5f);
        EXPECT_FALSE (coordinator().groupListenOriginal (group)) << "the group leaves ORIGINAL even when refused";
        EXPECT_FALSE (coordinator().isGroupBusy (group));
        ++group;
    }
}

// With a disabled button the refusal cannot be reached by a click. The test first shows that the
// click does nothing, then calls the action directly to get its text.
TEST (AnalyzeAction, RefusedWhereTheButtonIsDisabled)
{
    struct Case { const char* name; bool secondTrack; const char* text; };
    const Case cases[] = {
        { "one instance", false, "Add Phasewell to at least one more track in this group" },
        { "no reference", true, "Click the star on the track the others should line up to" },
    };

    int group = 3;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScopedEditorClock clock;
        // Own is the reference only when it is alone. So the first case lacks nothing but a second
        // track, and the second case lacks nothing but a reference.
        TestTrack own ({ group, "Snare", ! c.secondTrack });
        std::unique_ptr<TestTrack> other;
        if (c.secondTrack)
            other = std::make_unique<TestTrack> (TestTrack::Options { group, "Tom" });
        auto& editor = own.openEditor();

        EXPECT_FALSE (Probe::analyzeButton (editor).isEnabled());
        EXPECT_FALSE (click (Probe::analyzeButton (editor)));
        EXPECT_TRUE (Probe::errorMessage (editor).isEmpty());

        // Goes past the disabled button to the action itself, which has to check the group again
        // and refuse with its own text.
        Probe::startAnalysis (editor);
        EXPECT_TRUE (showsError (editor, c.text)) << Probe::guideText (editor);
        EXPECT_FALSE (own.state().autoCorrection.load()) << "auto mode is off again";
        ++group;
    }
}

TEST (AnalyzeAction, RefusalTextShowsFiveSecondsRestartsAndAlsoAcrossTheCounterWrap)
{
    const auto refusal = "Add Phasewell to at least one more track in this group";
    // Times are in milliseconds. start is the clock's first value, while refusalsAt and
    // lastShownAt count from start. With refusals at 0 and 3000 the text lasts until 3000 + 4999 =
    // 7999 and is gone at 8000.
    struct Case { const char* name; double start; std::vector<double> refusalsAt; double lastShownAt; };
    // The last two cases put the wrap inside the display time. Starting 2000 ms before it, the
    // text must still show 2999 ms after it, which a plain comparison of clock value and deadline
    // could get wrong.
    const Case cases[] = {
        { "one refusal", 1.0e6, { 0 }, 4999 },
        { "a second refusal restarts the time", 1.0e6, { 0, 3000 }, 7999 },
        { "refused just before the counter wraps", counterWrap - 2000.0, { 0 }, 4999 },
        { "restarted across the wrap", counterWrap - 4000.0, { 0, 3000 }, 7999 },
    };

    int group = 5;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScopedEditorClock clock (c.start);
        TestTrack own ({ group, "OH", true });
        auto& editor = own.openEditor();

        double at = 0;
        for (const double refusalAt : c.refusalsAt)
        {
            // advance is relative, so only the gap since the previous refusal is added: 0, then
            // 3000 for the cases with two refusals.
            clock.advance (refusalAt - at);
            at = refusalAt;
            Probe::startAnalysis (editor);
        }
        clock.advance (1);
        tick (editor);
        EXPECT_TRUE (showsError (editor, refusal)) << "just after the last refusal";

        // set is absolute and replaces the extra millisecond added above, so this tick falls
        // exactly on the last moment at which the text must show.
        clock.set (c.start + c.lastShownAt);
        tick (editor);
        EXPECT_TRUE (showsError (editor, refusal)) << Probe::guideText (editor);
        clock.advance (1);
        tick (editor);
        EXPECT_FALSE (Probe::guideText (editor).startsWith (refusal));
        EXPECT_TRUE (Probe::errorMessage (editor).isEmpty());
        ++group;
        // Four cases starting at 5 use groups 5, 6, 7 and 0, which keeps the number within 0 to 7.
        group %= 8;
    }
}

TEST (AnalyzeAction, StartedRequestClearsTheRefusalAndArmsTheGroup)
{
    const int group = 7;
    ScopedEditorClock clock;
    TestTrack own ({ group, "OH" }), other ({ group, "Snare" });
    auto& editor = own.openEditor();

    Probe::startAnalysis (editor);
    ASSERT_TRUE (showsError (editor, "Click the star on the track the others should line up to"));

    // One second is well inside the five for which a refusal shows. The message being gone at the
    // end is therefore the work of the accepted click, not of the time running out.
    clock.advance (1000);
    mouseDownAt (editor, { 58.0f, 394.0f }); // the star of the first row
    ASSERT_TRUE (own.state().isReference.load());
    // The button is disabled while the group has no reference. The tick lets the window take up
    // the new star before the button is pressed.
    tick (editor);
    ASSERT_TRUE (click (Probe::analyzeButton (editor)));

    EXPECT_TRUE (Probe::errorMessage (editor).isEmpty());
    EXPECT_EQ (Probe::guideText (editor), "Press play in your DAW. The capture starts with the audio.");
    EXPECT_EQ (Probe::analyzeButton (editor).getDisplayState(), State::pressPlay);
    for (auto* track : { &own, &other })
    {
        EXPECT_EQ (track->state().status.load(), AnalysisStatus::armed);
        EXPECT_TRUE (track->state().autoCorrection.load()) << "pressing ANALYZE & ALIGN turns auto mode on for the group";
    }
    // No audio is played here, so the armed request would stay open. It is ended before the tracks
    // go away.
    endJobs (group);
}

TEST (AnalyzeAction, ClicksAreIgnoredWhileTheButtonShowsPressPlayCapturingOrAnalyzing)
{
    const struct { AnalysisStatus status; State shown; } cases[] = {
        { AnalysisStatus::armed, State::pressPlay },
        { AnalysisStatus::capturing, State::capturing },
        { AnalysisStatus::analyzing, State::analyzing },
    };

    const int group = 2;
    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int) c.status);
        ScopedEditorClock clock;
        TestTrack own ({ group, "OH", true }), other ({ group, "Snare" });
        auto& editor = own.openEditor();
        // The status is written straight into the track's state, without a job behind it. The
        // group is therefore not busy beforehand, and a busy group after the click could only come
        // from a new request.
        own.state().status = c.status;
        // Even a refused click takes the group out of ORIGINAL. Finding it still on shows that the
        // click was dropped before the action began.
        coordinator().setGroupListenOriginal (group, true);
        tick (editor);
        ASSERT_EQ (Probe::analyzeButton (editor).getDisplayState(), c.shown);

        ASSERT_TRUE (click (Probe::analyzeButton (editor))) << "the button stays enabled while busy";
        EXPECT_FALSE (coordinator().isGroupBusy (group)) << "no request was made";
        EXPECT_TRUE (coordinator().groupListenOriginal (group));
        EXPECT_TRUE (Probe::errorMessage (editor).isEmpty());
        EXPECT_FALSE (other.state().autoCorrection.load());
    }
}

// The confirmation lasts 3000 ms and the deadline itself is already too late: a second click after
// 2999 ms resets, one after 3000 ms does not.
TEST (ResetAction, SecondClickConfirmsOnlyBeforeTheDeadlineAlsoAcrossTheCounterWrap)
{
    struct Case { const char* name; double start; double secondClickAfter; bool resets; };
    // In the wrap cases the first click comes 1000 ms before the wrap, so the deadline lies 2000
    // ms after it. In the last one both clicks come before the wrap, and only the deadline is
    // beyond it.
    const Case cases[] = {
        { "2999 ms", 1.0e6, 2999, true },
        { "3000 ms", 1.0e6, 3000, false },
        { "2999 ms, across the wrap", counterWrap - 1000.0, 2999, true },
        { "3000 ms, across the wrap", counterWrap - 1000.0, 3000, false },
        { "500 ms, the deadline past the wrap", counterWrap - 1000.0, 500, true },
    };

    const int group = 4;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScopedEditorClock clock (c.start);
        TestTrack own ({ group, "Snare" });
        // A value other than zero marks whether the reset ran, since a reset puts the delay back
        // to 0.
        own.set ("delayMilliseconds", 12.0f);
        auto& editor = own.openEditor();
        auto& reset = Probe::resetButton (editor);

        ASSERT_TRUE (click (reset));
        EXPECT_EQ (reset.getButtonText(), "Confirm");
        EXPECT_FLOAT_EQ (raw (own, "delayMilliseconds"), 12.0f) << "one click changes only the text";

        // Stops one millisecond short of the second click, at 2998, 2999 or 499 ms, where the
        // confirmation must be pending in all the cases. The last millisecond then decides.
        clock.advance (c.secondClickAfter - 1);
        tick (editor);
        ASSERT_EQ (reset.getButtonText(), "Confirm") << "still pending a millisecond before";
        clock.advance (1);
        tick (editor);
        EXPECT_EQ (reset.getButtonText(), c.resets ? "Confirm" : "Reset") << "the tick lets an expired confirmation go";

        ASSERT_TRUE (click (reset));
        // Compares two truths, so it fails both when a due reset is missing and when a late click
        // resets after all.
        EXPECT_EQ (raw (own, "delayMilliseconds") == 0.0f, c.resets);
        EXPECT_EQ (reset.getButtonText(), c.resets ? "Reset" : "Confirm") << "a late click only arms it again";
    }
}

// Records the order in which a processor's parameters change.
struct ParameterOrder final : juce::AudioProcessorListener
{
    // Listens from construction to destruction. It holds a reference to the processor, which must
    // therefore outlive this object.
    explicit ParameterOrder (PhasewellProcessor& p) : processor (p) { processor.addListener (this); }
    ~ParameterOrder() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor* p, int index, float) override
    {
        // Repeated notices for the same parameter in a row count once, so A A B is recorded as A
        // B. A parameter that changes again after another one is listed again, as in A B A. A
        // parameter without an ID is skipped by the cast.
        if (auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (p->getParameters()[index]))
            if (order.isEmpty() || order[order.size() - 1] != parameter->getParameterID())
                order.add (parameter->getParameterID());
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    PhasewellProcessor& processor;
    juce::StringArray order;
};

TEST (ResetAction, ConfirmedResetPutsBackOwnParametersAndGroupWideState)
{
    const int group = 6;
    ScopedEditorClock clock;
    // The third track never gets a window, which shows that the group-wide part of the reset does
    // not depend on an open editor.
    TestTrack own ({ group, "OH", true }), other ({ group, "Snare" }), closed ({ group, "Tom" });
    auto& otherWindow = other.openEditor();

    // A real analysis gives the group a history and turns auto mode on.
    {
        TimelinePlayer player ({ &own, &other, &closed });
        own.set ("captureLengthSeconds", 15.0f);
        auto& editor = own.openEditor();
        ASSERT_TRUE (click (Probe::analyzeButton (editor)));
        // Slightly more than the 15 seconds set as capture length, so the capture can fill up and
        // the analysis can start.
        player.playSeconds (15.2);
        ASSERT_TRUE (waitForGroupIdle (group));
        ASSERT_EQ (own.state().status.load(), AnalysisStatus::complete);
    }
    ASSERT_FALSE (coordinator().groupHistory (group).memberKeys.empty());

    // In each row the changed value differs from the one after the reset, so a parameter that the
    // reset leaves out is noticed. The rows also stand in the order in which the changes are
    // expected.
    const struct { const char* id; float changed; float afterReset; } ownTable[] = {
        { "polarityInverted", 1, 0 },    { "applyAnalysisRecommendation", 1, 0 }, { "timeAlignmentEnabled", 1, 0 },
        { "applyAnalysisTimeAlignment", 1, 0 }, { "delayMilliseconds", 12, 0 },  { "coherenceEnabled", 0, 1 },
        { "alignTime", 0, 1 },           { "polarityMode", 2, 0 },
    };
    for (auto* track : { &own, &other, &closed })
        for (const auto& p : ownTable)
            track->set (p.id, p.changed);
    // Differs from the 15 used for the analysis, and must survive the reset, as the capture length
    // is not among the values put back.
    own.set ("captureLengthSeconds", 27.0f);
    coordinator().setGroupListenOriginal (group, true);

    auto& editor = own.openEditor();
    tick (editor);
    // Created only after the values above are set, so that it records nothing but the changes made
    // by the two clicks.
    ParameterOrder changes (*own.processor);
    ASSERT_TRUE (click (Probe::resetButton (editor)));
    ASSERT_TRUE (click (Probe::resetButton (editor)));

    // Auto mode has to go off first, before the settings are put back. The rest follows the order
    // of the table.
    EXPECT_EQ (changes.order.joinIntoString (" "),
               "autoCorrectionEnabled polarityInverted applyAnalysisRecommendation timeAlignmentEnabled "
               "applyAnalysisTimeAlignment delayMilliseconds coherenceEnabled alignTime polarityMode");
    for (const auto& p : ownTable)
        EXPECT_FLOAT_EQ (raw (own, p.id), p.afterReset) << p.id;
    EXPECT_FLOAT_EQ (raw (own, "captureLengthSeconds"), 27.0f);
    EXPECT_FLOAT_EQ (raw (own, "groupId"), (float) group);
    EXPECT_GT (raw (own, "phaseReference"), 0.5f);
    EXPECT_LT (raw (own, "autoCorrectionEnabled"), 0.5f);

    // The other members keep their own settings; the group's state is reset for all.
    for (auto* track : { &other, &closed })
    {
        for (const auto& p : ownTable)
        {
            // Time is an option of the whole group, so the reset turns it on for the other members
            // too. The rest stays as set, for example a delay of 12.
            const float expected = juce::String (p.id) == "alignTime" ? 1.0f : p.changed;
            EXPECT_FLOAT_EQ (raw (*track, p.id), expected) << p.id;
        }
        EXPECT_FALSE (track->state().autoCorrection.load());
        EXPECT_LT (raw (*track, "autoCorrectionEnabled"), 0.5f);
    }
    EXPECT_FALSE (coordinator().groupListenOriginal (group));
    EXPECT_TRUE (coordinator().groupHistory (group).memberKeys.empty());

    // Own window is read without another tick, so the reset must refresh it by itself. The other
    // window gets a tick first.
    EXPECT_EQ (Probe::timeButton (editor).getValue(), "ON");
    EXPECT_EQ (Probe::polarityButton (editor).getValue(), "AUTO");
    EXPECT_FALSE (Probe::compareSwitch (editor).isOriginal());
    tick (otherWindow);
    EXPECT_EQ (Probe::timeButton (otherWindow).getValue(), "ON");
    EXPECT_FALSE (Probe::compareSwitch (otherWindow).isOriginal());
}

TEST (ResetAction, ResetWhileCapturingEndsTheJob)
{
    const int group = 1;
    ScopedEditorClock clock;
    TestTrack own ({ group, "OH", true }), other ({ group, "Snare" });
    TimelinePlayer player ({ &own, &other });
    auto& editor = own.openEditor();
    ASSERT_TRUE (click (Probe::analyzeButton (editor)));
    player.playSeconds (1.0);
    ASSERT_TRUE (waitForStatus (own, AnalysisStatus::capturing));

    click (Probe::resetButton (editor));
    click (Probe::resetButton (editor));
    // Waits for both members, not only the one whose window was used: the reset has to end the
    // capture for the group.
    EXPECT_TRUE (waitForStatus (own, AnalysisStatus::ready));
    EXPECT_TRUE (waitForStatus (other, AnalysisStatus::ready));
    endJobs (group);
    EXPECT_FALSE (coordinator().isGroupBusy (group));
}

TEST (TimeSegment, TogglesAlignTimeForTheWholeGroupAndShowsItAtOnce)
{
    const int group = 0;
    ScopedEditorClock clock;
    // The third track sits in group 1 and shows that the change stops at the border of the group.
    TestTrack own ({ group, "OH", true }), other ({ group, "Snare" }), elsewhere ({ 1, "Bass" });
    auto& editor = own.openEditor();
    auto& time = Probe::timeButton (editor);
    ASSERT_EQ (time.getValue(), "ON");

    ASSERT_TRUE (click (time));
    // No tick comes between the click and these checks, so the click itself must update the
    // button.
    EXPECT_EQ (time.getValue(), "OFF");
    EXPECT_FALSE (time.getToggleState());
    EXPECT_LT (raw (own, "alignTime"), 0.5f);
    EXPECT_LT (raw (other, "alignTime"), 0.5f) << "a member whose window is closed";
    EXPECT_GT (raw (elsewhere, "alignTime"), 0.5f) << "another group";

    ASSERT_TRUE (click (time));
    EXPECT_EQ (time.getValue(), "ON");
    EXPECT_GT (raw (own, "alignTime"), 0.5f);
    EXPECT_GT (raw (other, "alignTime"), 0.5f);
}
} // namespace
} // namespace phasewell
