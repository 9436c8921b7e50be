// The guide line's sentence, level, progress and analyze permission, chosen from a group
// snapshot and the own instance's inputs.
#include "editor/GuideLine.h"

#include "MemberSnapshots.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace phasewell
{
namespace
{
using namespace phasewell::testing;
using namespace phasewell::guide;

// The clock stands at 1000 ms, so the refusal rows that set messageUntilMs to 1001 have one
// millisecond left to show. The group name turns up in the expected sentences as Drums.
GuideInputs readyInputs()
{
    GuideInputs in;
    in.groupName = "Drums";
    in.nowMs = 1000;
    return in;
}

// Correction is switched on here because the usual Done sentence depends on it; rows about a
// switched-off correction flip just that flag.
GuideInputs completeInputs()
{
    auto in = readyInputs();
    in.ownStatus = (int) AnalysisStatus::complete;
    in.ownAutoCorrection = true;
    return in;
}

// The reference comes first and has id 1. Its name matters because a kick-like name changes the
// ready sentence.
Snapshots twoReady (const std::string& referenceName = "OH")
{
    return { referenceMember (1, referenceName), trackMember (2) };
}

// One row: the group snapshot and the own inputs go in, the sentence and its level are expected
// back. Members and inputs are held by value, so a snapshot can be edited or reused after it was
// added without altering the stored row.
struct GuideCase
{
    const char* name;
    Snapshots members;
    GuideInputs in;
    const char* text;
    int level;
};

// The checks are EXPECTs, so one wrong row doesn't hide the rows after it, and the trace names the
// row that failed. Text and level are compared separately, since two steps can share a level.
void expectEachGuideAsListed (const std::vector<GuideCase>& cases)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto choice = chooseGuide (c.members, c.in);
        EXPECT_EQ (choice.text, juce::String (c.text));
        EXPECT_EQ (choice.level, c.level);
    }
}

// The rows follow the guide's order of precedence: refusal, busy statuses, group state, failure,
// complete, ready. Each step is shown here mostly by itself; overlappingSteps covers what happens
// when several hold.
std::vector<GuideCase> guideSteps()
{
    std::vector<GuideCase> cases;
    const auto add = [&cases] (const char* name, Snapshots members, GuideInputs in, const char* text, int level)
    { cases.push_back ({ name, std::move (members), std::move (in), text, level }); };
    // Takes the base inputs by value, so a row can state just what differs from readyInputs or
    // completeInputs without touching another row.
    const auto with = [] (GuideInputs in, const std::function<void (GuideInputs&)>& change)
    {
        change (in);
        return in;
    };

    // The message is stored without a full stop, and the guide line is expected to add it.
    add ("refusal on show", twoReady(),
         with (readyInputs(), [] (auto& in) { in.errorMessage = "Click the star on the track the others should line up to"; in.messageUntilMs = 1001; }),
         "Click the star on the track the others should line up to.", error);
    add ("armed, alone", { referenceMember (1) }, with (readyInputs(), [] (auto& in) { in.ownStatus = (int) AnalysisStatus::armed; }),
         "Press play in your DAW. The capture starts with the audio.", busy);
    // Elapsed time is progress times length: 0.5 x 20.0 = 10.0 s, with one decimal, while the
    // total is printed whole.
    add ("capturing, alone", { trackMember (1) },
         with (readyInputs(), [] (auto& in) { in.ownStatus = (int) AnalysisStatus::capturing; in.captureProgress = 0.5f; in.captureSeconds = 20.0; }),
         "Capturing. Keep playing.  10.0 of 20 s", busy);
    // The reference is analysed too, so it counts here: one reference and two tracks make 3. The
    // Done sentence leaves it out.
    add ("analyzing", { referenceMember (1), trackMember (2), trackMember (3) },
         with (readyInputs(), [] (auto& in) { in.ownStatus = (int) AnalysisStatus::analyzing; }),
         "Analyzing 3 tracks. This takes a few seconds.", busy);
    add ("alone", { referenceMember (1) }, readyInputs(),
         "Add Phasewell to the other mics of this source and pick Drums on each one.", info);
    add ("no reference", { trackMember (1), trackMember (2) }, readyInputs(),
         "Step 1 of 2. Click the star on the track the others should line up to. An overhead usually works best.", info);

    auto oneOffline = twoReady();
    // Just the second member is silent, which gives the singular wording. The next row silences
    // all three, reference included, and expects the plural with a count of 3.
    oneOffline[1].captureReady = false;
    add ("one offline", oneOffline, readyInputs(), "1 track isn't getting audio yet. Press play once, then analyze.", warning);
    Snapshots threeOffline { referenceMember (1), trackMember (2), trackMember (3) };
    for (auto& m : threeOffline)
        m.captureReady = false;
    add ("three offline", threeOffline, readyInputs(), "3 tracks aren't getting audio yet. Press play once, then analyze.", warning);

    add ("failed", twoReady(),
         with (readyInputs(), [] (auto& in) { in.ownStatus = (int) AnalysisStatus::failed; in.failureSummary = "the reference was silent"; }),
         "Analysis stopped: the reference was silent.", error);
    // The same failureSummary reads differently by status: when failed it is an error, but when
    // complete an earlier correction is still in force, so it is a warning that says so.
    add ("complete, a later capture stopped", analysedGroup (1),
         with (completeInputs(), [] (auto& in) { in.failureSummary = "not every track got audio"; }),
         "The new capture stopped: not every track got audio. The previous correction is still on.", warning);

    // The star moves to another analysed track while the results stay as they were, so the current
    // reference is no longer the one the analysis used.
    auto referenceMoved = analysedGroup (2);
    referenceMoved[0].isReference = false;
    referenceMoved[1].isReference = true;
    add ("complete, reference changed", referenceMoved, completeInputs(),
         "The reference changed. The old correction stays on until you analyze again.", warning);

    // The count on the reference says how many tracks the analysis covered, itself included. It
    // says 4, three analysed tracks are present, so one has left; member 9 carries no results, so
    // one has joined.
    auto joinedAndLeft = analysedGroup (2);
    joinedAndLeft[0].members = 4; // one analysed track is gone
    joinedAndLeft.push_back (trackMember (9));
    add ("complete, joined and left", joinedAndLeft, completeInputs(),
         "Tracks joined and left Drums after the analysis. The old correction stays on until you analyze again.", warning);
    auto oneLeft = analysedGroup (1);
    oneLeft[0].members = 3;
    add ("complete, one left", oneLeft, completeInputs(),
         "A track left Drums after the analysis. The old correction stays on until you analyze again.", warning);
    // Two analysed members are present against a count of 4, so 4 - 2 = 2 have left and the
    // wording turns plural.
    auto twoLeft = analysedGroup (1);
    twoLeft[0].members = 4;
    add ("complete, two left", twoLeft, completeInputs(),
         "2 tracks left Drums after the analysis. The old correction stays on until you analyze again.", warning);
    // Here 2 - 3 would be -1 tracks left. A negative difference must read as nobody having left,
    // so the Done sentence appears.
    auto overCounted = analysedGroup (2);
    overCounted[0].members = 2; // a count below the analysed tracks present reads as none left
    add ("complete, analysed count below the tracks present", overCounted, completeInputs(),
         "Done. 2 of 2 tracks corrected. Switch to ORIGINAL to compare.", success);
    // Subtracting the tracks present from the smallest 32-bit integer would overflow in 32-bit
    // signed arithmetic, which is undefined in C++. The expected result is the same as for any
    // count that is too low.
    auto corruptCount = analysedGroup (2);
    corruptCount[0].members = std::numeric_limits<std::int32_t>::min(); // from a damaged saved state
    add ("complete, analysed count at the integer limit", corruptCount, completeInputs(),
         "Done. 2 of 2 tracks corrected. Switch to ORIGINAL to compare.", success);
    auto oneJoined = analysedGroup (1);
    oneJoined.push_back (trackMember (9));
    add ("complete, one joined", oneJoined, completeInputs(),
         "A track joined Drums after the analysis. The old correction stays on until you analyze again.", warning);
    auto twoJoined = analysedGroup (1);
    twoJoined.push_back (trackMember (9));
    // Having results isn't enough to belong: these carry token 0x77, not the token of the
    // reference's job, so the track counts as joined next to member 9.
    twoJoined.push_back (analysed (trackMember (10), 0x77, 2)); // results of another job
    add ("complete, two joined", twoJoined, completeInputs(),
         "2 tracks joined Drums after the analysis. The old correction stays on until you analyze again.", warning);

    // The mode now is compared with the mode at the analysis. This row turns the split on
    // afterwards; the next does the reverse by marking the analysis as split while the track is
    // now linked, and has no track name to use.
    auto splitNow = analysedGroup (1);
    splitNow[1].trackName = "Room";
    splitNow[1].stereoSplit = true;
    add ("complete, split after the analysis", splitNow, completeInputs(),
         "Room will align left and right separately. Analyze again to apply it.", warning);
    auto linkedNow = analysedGroup (1);
    linkedNow[1].analysedStereoSplit = true;
    add ("complete, linked after the analysis, unnamed", linkedNow, completeInputs(),
         "This stereo track will move as a stereo pair. Analyze again to apply it.", warning);
    // With identical sides, aligning left and right separately makes no difference, so the changed
    // setting must not ask for a new analysis.
    auto identicalSplit = analysedGroup (1);
    identicalSplit[1].identicalStereo = true;
    identicalSplit[1].stereoSplit = true;
    add ("complete, identical sides ignore the split", identicalSplit, completeInputs(),
         "Done. 1 of 1 tracks corrected. Switch to ORIGINAL to compare.", success);

    add ("complete, auto on", analysedGroup (2), completeInputs(),
         "Done. 2 of 2 tracks corrected. Switch to ORIGINAL to compare.", success);
    add ("complete, auto off", analysedGroup (1), with (completeInputs(), [] (auto& in) { in.ownAutoCorrection = false; }),
         "Correction is off for this group. Press ANALYZE & ALIGN to turn it back on.", info);

    // The own status is ready although the group has results, so the warning about group changes
    // isn't tied to the complete status.
    auto readyAfterJoin = analysedGroup (1);
    readyAfterJoin.push_back (trackMember (9));
    add ("ready, joined after the analysis", readyAfterJoin, readyInputs(),
         "A track joined Drums after the analysis. The old correction stays on until you analyze again.", warning);

    // The reference's name picks between the two sentences. Case doesn't matter, and bd counts
    // when it stands as a word: BD and bd 2 bring the tip, while Bdrum and kbd don't. The tip is a
    // warning, the plain step is info.
    const auto tip = "Step 2 of 2. Press ANALYZE & ALIGN. Tip: an overhead is usually a more accurate reference than a kick mic.";
    const auto plain = "Step 2 of 2. Press ANALYZE & ALIGN, then play a full part of the song.";
    add ("reference named KICK In", twoReady ("KICK In"), readyInputs(), tip, warning);
    add ("reference named Sub Bumbo", twoReady ("Sub Bumbo"), readyInputs(), tip, warning);
    add ("reference named BD", twoReady ("BD"), readyInputs(), tip, warning);
    add ("reference named bd 2", twoReady ("bd 2"), readyInputs(), tip, warning);
    add ("reference named Bdrum", twoReady ("Bdrum"), readyInputs(), plain, info);
    add ("reference named kbd", twoReady ("kbd"), readyInputs(), plain, info);
    add ("reference named OH", twoReady ("OH"), readyInputs(), plain, info);
    // ownStatus is a plain int, so a value outside the enum can arrive. It falls through to the
    // ready step and still gets the kick tip.
    add ("status outside 0..5", twoReady ("Kick"), with (readyInputs(), [] (auto& in) { in.ownStatus = 9; }), tip, warning);
    return cases;
}

TEST (GuideLine, EachStepWithItsTextAndLevel)
{
    expectEachGuideAsListed (guideSteps());
}

// States in which two or more of the guide's conditions hold at once: the earlier step
// wins. Each pair of neighbouring steps that can hold together has a case.
std::vector<GuideCase> overlappingSteps()
{
    std::vector<GuideCase> cases;
    const auto add = [&cases] (const char* name, Snapshots members, GuideInputs in, const char* text, int level)
    { cases.push_back ({ name, std::move (members), std::move (in), text, level }); };
    const auto with = [] (GuideInputs in, const std::function<void (GuideInputs&)>& change)
    {
        change (in);
        return in;
    };
    const auto offline = [] (Snapshot m)
    {
        m.captureReady = false;
        return m;
    };
    // Returns a change that holds the status by value. It can be handed to with directly or called
    // inside a larger change, as in status (...) (in).
    const auto status = [] (AnalysisStatus s) { return [s] (GuideInputs& in) { in.ownStatus = (int) s; }; };
    const auto refused = [] (GuideInputs& in)
    {
        in.errorMessage = "Pick a group first";
        in.messageUntilMs = 1001;
    };
    const auto summary = [] (GuideInputs& in) { in.failureSummary = "the reference was silent"; };

    const auto offlineText = "1 track isn't getting audio yet. Press play once, then analyze.";
    const auto joinedText = "A track joined Drums after the analysis. The old correction stays on until you analyze again.";
    const auto tipText = "Step 2 of 2. Press ANALYZE & ALIGN. Tip: an overhead is usually a more accurate reference than a kick mic.";

    // Before the own status.
    add ("refusal over armed, alone, offline", { offline (trackMember (1)) },
         with (readyInputs(), [&] (auto& in) { refused (in); status (AnalysisStatus::armed) (in); }), "Pick a group first.", error);
    add ("refusal over capturing", twoReady(),
         with (readyInputs(), [&] (auto& in) { refused (in); status (AnalysisStatus::capturing) (in); }), "Pick a group first.", error);
    // Both steps that hold here have the error level, so the text alone shows which one won.
    add ("refusal over failed", twoReady(),
         with (readyInputs(), [&] (auto& in) { refused (in); status (AnalysisStatus::failed) (in); summary (in); }),
         "Pick a group first.", error);

    // The busy statuses over the group's state.
    add ("armed over alone and offline", { offline (trackMember (1)) }, with (readyInputs(), status (AnalysisStatus::armed)),
         "Press play in your DAW. The capture starts with the audio.", busy);
    // The elapsed time is again worked out from the progress: 0.25 x 20.0 = 5.0 s.
    add ("capturing over no reference and offline", { offline (trackMember (1)), trackMember (2) },
         with (readyInputs(), [&] (auto& in) { status (AnalysisStatus::capturing) (in); in.captureProgress = 0.25f; in.captureSeconds = 20.0; }),
         "Capturing. Keep playing.  5.0 of 20 s", busy);
    add ("analyzing over alone", { referenceMember (1) }, with (readyInputs(), status (AnalysisStatus::analyzing)),
         "Analyzing 1 tracks. This takes a few seconds.", busy);

    // The group's state, in its order.
    add ("alone over no reference and offline", { offline (trackMember (1)) }, readyInputs(),
         "Add Phasewell to the other mics of this source and pick Drums on each one.", info);
    // Three steps hold at once: no reference, a silent track and a failed analysis. Choosing a
    // reference comes first.
    add ("no reference over offline and failed", { offline (trackMember (1)), trackMember (2) },
         with (readyInputs(), [&] (auto& in) { status (AnalysisStatus::failed) (in); summary (in); }),
         "Step 1 of 2. Click the star on the track the others should line up to. An overhead usually works best.", info);
    add ("offline over failed", { referenceMember (1), offline (trackMember (2)) },
         with (readyInputs(), [&] (auto& in) { status (AnalysisStatus::failed) (in); summary (in); }), offlineText, warning);
    // A finished analysis doesn't outrank a track without audio. The stopped capture set by
    // summary also has to wait behind it.
    auto offlineAnalysed = analysedGroup (1);
    offlineAnalysed[1].captureReady = false;
    add ("offline over a later capture that stopped", offlineAnalysed, with (completeInputs(), summary), offlineText, warning);
    add ("failed over the kick tip", twoReady ("Kick"), with (readyInputs(), [&] (auto& in) { status (AnalysisStatus::failed) (in); summary (in); }),
         "Analysis stopped: the reference was silent.", error);

    // Complete, in the order of its clauses.
    auto referenceMoved = analysedGroup (2);
    // This group has a moved reference and a changed stereo mode. It is used twice: with a failure
    // summary the stopped capture wins, and without one the moved reference shows through, still
    // ahead of the stereo change.
    referenceMoved[0].isReference = false;
    referenceMoved[1].isReference = true;
    referenceMoved[2].stereoSplit = true;
    add ("a later capture that stopped over a changed reference", referenceMoved, with (completeInputs(), summary),
         "The new capture stopped: the reference was silent. The previous correction is still on.", warning);
    // The same pairing for a joined track: first behind the stopped capture, then ahead of the
    // stereo mode change once the summary is gone.
    auto joinedAndSplit = analysedGroup (1);
    joinedAndSplit[1].stereoSplit = true;
    joinedAndSplit.push_back (trackMember (9));
    add ("a later capture that stopped over a joined track", joinedAndSplit, with (completeInputs(), summary),
         "The new capture stopped: the reference was silent. The previous correction is still on.", warning);
    add ("a changed reference over a stereo mode change", referenceMoved, completeInputs(),
         "The reference changed. The old correction stays on until you analyze again.", warning);
    add ("a joined track over a stereo mode change", joinedAndSplit, completeInputs(), joinedText, warning);
    // The reference is called Kick in these rows, so the tip would be chosen if the complete
    // clauses let control fall through to the ready step.
    auto splitKick = analysedGroup (1);
    splitKick[0].trackName = "Kick";
    splitKick[1].stereoSplit = true;
    add ("a stereo mode change over done", splitKick, completeInputs(),
         "This stereo track will align left and right separately. Analyze again to apply it.", warning);
    add ("a stereo mode change over correction off", splitKick, with (completeInputs(), [] (auto& in) { in.ownAutoCorrection = false; }),
         "This stereo track will align left and right separately. Analyze again to apply it.", warning);
    auto analysedKick = analysedGroup (1);
    analysedKick[0].trackName = "Kick";
    add ("done over the kick tip", analysedKick, completeInputs(), "Done. 1 of 1 tracks corrected. Switch to ORIGINAL to compare.", success);
    add ("correction off over the kick tip", analysedKick, with (completeInputs(), [] (auto& in) { in.ownAutoCorrection = false; }),
         "Correction is off for this group. Press ANALYZE & ALIGN to turn it back on.", info);

    // Ready, and a status outside 0..5, which reads as ready but without the group change.
    auto joinedKick = analysedKick;
    // One group, two statuses: ready reports the joined track, while status 9 skips that check and
    // goes on to the kick tip.
    joinedKick.push_back (trackMember (9));
    add ("ready: a joined track over the kick tip", joinedKick, readyInputs(), joinedText, warning);
    add ("status outside 0..5: the kick tip, not the joined track", joinedKick, with (readyInputs(), [] (auto& in) { in.ownStatus = 9; }),
         tipText, warning);
    return cases;
}

TEST (GuideLine, EarlierStepWinsWhenSeveralHold)
{
    expectEachGuideAsListed (overlappingSteps());
}

TEST (GuideLine, ProgressOnlyWhileCapturing)
{
    auto in = readyInputs();
    in.ownStatus = (int) AnalysisStatus::capturing;
    in.captureProgress = 0.5f;
    in.captureSeconds = 20.0;
    EXPECT_FLOAT_EQ (chooseGuide (twoReady(), in).progress, 0.5f);

    // A negative progress means there is nothing to show. captureProgress still holds 0.5 from the
    // check above, so the value must be dropped because of the status and not because the input is
    // empty.
    for (const auto status : { AnalysisStatus::ready, AnalysisStatus::armed, AnalysisStatus::analyzing, AnalysisStatus::complete })
    {
        in.ownStatus = (int) status;
        EXPECT_LT (chooseGuide (twoReady(), in).progress, 0.0f) << "status " << (int) status;
    }
}

TEST (GuideLine, CanAnalyzeNeedsTwoMembersAndAReference)
{
    struct Case { Snapshots members; bool canAnalyze; };
    // An empty group must be accepted and gives no permission. Three tracks without a reference
    // aren't enough, and two members that are both references are.
    const Case cases[] = {
        { {}, false },
        { { referenceMember (1) }, false },
        { { trackMember (1), trackMember (2), trackMember (3) }, false },
        { twoReady(), true },
        { { referenceMember (1), referenceMember (2) }, true },
    };
    // Capturing gives the same answer as ready: the permission depends on the members and not on a
    // running capture.
    for (const auto& c : cases)
        for (const auto status : { AnalysisStatus::ready, AnalysisStatus::capturing })
        {
            auto in = readyInputs();
            in.ownStatus = (int) status;
            EXPECT_EQ (chooseGuide (c.members, in).canAnalyze, c.canAnalyze) << c.members.size() << " members";
        }
}

TEST (GuideLine, RefusalShowsUntilItsDeadlineAlsoAcrossTheCounterWrap)
{
    struct Case { const char* name; std::uint32_t deadline; std::uint32_t now; const char* message; bool shown; };
    // The millisecond counter is 32 bits wide. This start plus 5000 wraps round to a deadline of
    // 2999, so a time just after the start is numerically far larger than its deadline although
    // the deadline lies ahead. A plain now < deadline would hide the refusal at once; the distance
    // has to be judged across the wrap.
    const std::uint32_t beforeWrap = 0xFFFF'FFFFu - 2000u;
    // The deadline itself is already too late: 5999 shows the message and 6000 doesn't. A deadline
    // of 0 stands for none.
    const Case cases[] = {
        { "4999 ms after the refusal", 6000, 5999, "Pick a group first", true },
        { "5000 ms after the refusal", 6000, 6000, "Pick a group first", false },
        { "long expired", 6000, 90000, "Pick a group first", false },
        { "no deadline", 0, 5999, "Pick a group first", false },
        { "no message", 6000, 5999, "", false },
        { "refused just before the wrap, shown after it", beforeWrap + 5000u, beforeWrap + 4999u, "Pick a group first", true },
        { "refused just before the wrap, now before it", beforeWrap + 5000u, beforeWrap + 10u, "Pick a group first", true },
        { "refused just before the wrap, expired after it", beforeWrap + 5000u, beforeWrap + 5000u, "Pick a group first", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto in = readyInputs();
        in.errorMessage = c.message;
        in.messageUntilMs = c.deadline;
        in.nowMs = c.now;
        const auto choice = chooseGuide (twoReady(), in);
        EXPECT_EQ (choice.text == "Pick a group first.", c.shown);
        // Without the refusal, twoReady leads to the plain ready step at info level, so an error
        // level can come from the refusal alone.
        EXPECT_EQ (choice.level == error, c.shown);
        // errorExpired is the exact opposite of being shown. It is therefore also true in the row
        // that has no message at all.
        EXPECT_EQ (choice.errorExpired, ! c.shown);
    }
}

TEST (GuideLine, DoneSentenceCountsAndLowEnd)
{
    struct Case
    {
        const char* name;
        double gain, gainNoTime, fittedSeconds;
        bool timeTrimOn;
        const char* text;
    };
    // The gain is left out when it is too small to print: -0.04 disappears, while 0.05 is kept and
    // prints as +0.1. The seconds are rounded, 18.4 to 18, and appear from 1 s on. With time
    // switched off the sentence reads the second gain, so 0.5 is printed and not 3.0.
    const Case cases[] = {
        { "small gain, under a second", -0.04, 0.0, 0.6, true, "Done. 1 of 4 tracks corrected. Switch to ORIGINAL to compare." },
        { "gain and seconds", 1.26, 0.0, 18.4, true,
          "Done. 1 of 4 tracks corrected, group low end +1.3 dB from 18 s of the song. Switch to ORIGINAL to compare." },
        { "negative gain", -2.0, 0.0, 0.0, true, "Done. 1 of 4 tracks corrected, group low end -2.0 dB. Switch to ORIGINAL to compare." },
        { "threshold gain", 0.05, 0.0, 1.0, true,
          "Done. 1 of 4 tracks corrected, group low end +0.1 dB from 1 s of the song. Switch to ORIGINAL to compare." },
        { "time off reads the gain without time", 3.0, 0.5, 0.0, false,
          "Done. 1 of 4 tracks corrected, group low end +0.5 dB. Switch to ORIGINAL to compare." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The reference sits at index 0 with four tracks behind it. The edits below rule out three
        // of them, which leaves one corrected track, while the total remains 4 even though the
        // last one carries another token.
        auto members = analysedGroup (4);
        members[0].groupGain[0] = c.gain;
        members[0].groupGainNoTime[0] = c.gainNoTime;
        members[0].fittedSeconds[0] = c.fittedSeconds;
        members[2].correctionBypass = true; // excluded by its AUTO cell
        members[3].autoApplied = false;     // nothing to apply
        members[4].token = 0x99;            // not part of this analysis
        EXPECT_EQ (doneSentence (members, c.timeTrimOn), juce::String (c.text));
    }
}

TEST (GuideLine, HugeFittedSecondsFromASavedStateStayAWholePositiveNumber)
{
    // All three values lie above the 64-bit signed limit of about 9.22e18, and converting such a
    // double straight to that integer type is undefined in C++. 9.3e18 is just past the limit.
    for (const double seconds : { 1.0e300, 1.0e19, 9.3e18 })
    {
        auto members = analysedGroup (1);
        members[0].fittedSeconds[0] = seconds;
        const auto text = doneSentence (members, true);
        const auto number = text.fromFirstOccurrenceOf (" from ", false, false).upToFirstOccurrenceOf (" s of the song", false, false);
        // Digits alone rule out a minus sign, an exponent or inf. The isNotEmpty part is needed
        // because containsOnly also holds for an empty string, which is what a missing number
        // would leave.
        EXPECT_TRUE (number.isNotEmpty() && number.containsOnly ("0123456789")) << text;
        EXPECT_TRUE (text.endsWith (" s of the song. Switch to ORIGINAL to compare.")) << text;
    }
}

TEST (GuideLine, CompanionsDecideWhetherTheAnalysisStillFits)
{
    struct Case
    {
        const char* name;
        std::function<void (Snapshots&)> change;
        bool outdated;
        std::uint32_t analysedToken;
    };
    // Token 0 stands for no results. Outdated and token are separate answers: without a reference,
    // or while the reference is analysing again, the token is 0 but nothing is called outdated.
    // The results are outdated when the tracks have them and the reference has none, has another
    // job's, or wasn't the reference then.
    const Case cases[] = {
        { "as analysed", [] (Snapshots&) {}, false, 0x51 },
        { "nothing analysed", [] (Snapshots& m) { for (auto& s : m) s.token = 0; }, false, 0 },
        { "only the reference analysed", [] (Snapshots& m) { m[1].token = 0; m[2].token = 0; }, false, 0x51 },
        { "no reference", [] (Snapshots& m) { m[0].isReference = false; }, false, 0 },
        { "reference was not the analysed reference", [] (Snapshots& m) { m[0].wasReference = false; }, true, 0 },
        { "reference without results", [] (Snapshots& m) { m[0].token = 0; }, true, 0 },
        { "reference from another job", [] (Snapshots& m) { m[0].token = 0x52; }, true, 0 },
        { "reference analysing again", [] (Snapshots& m) { m[0].status = AnalysisStatus::analyzing; }, false, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Built anew for each row, because change edits the members in place.
        auto members = analysedGroup (2);
        c.change (members);
        EXPECT_EQ (resultsOutdated (members), c.outdated);
        EXPECT_EQ (analysedReferenceToken (members), c.analysedToken);
    }

    // A track has joined late when it lacks the token of the reference's job, whether it has no
    // results or those of job 0x52. If the group was never analysed, there is nothing to be late
    // for and the answer is false.
    const auto members = analysedGroup (1);
    EXPECT_FALSE (joinedAfterAnalysis (members, members[0]));
    EXPECT_FALSE (joinedAfterAnalysis (members, members[1]));
    EXPECT_TRUE (joinedAfterAnalysis (members, trackMember (7)));
    EXPECT_TRUE (joinedAfterAnalysis (members, analysed (trackMember (7), 0x52, 2)));
    EXPECT_FALSE (joinedAfterAnalysis ({ referenceMember (1), trackMember (2) }, trackMember (7))) << "nothing analysed";
}
} // namespace
} // namespace phasewell
