// The compare card: which members it compares, its sentences, fact rows and curves, and
// where the drawn window puts the aligned transient.
#include "EditorTestSupport.h"
#include "PanelTestSupport.h"
#include "WidgetPixels.h"

#include "editor/CompareView.h"
#include "editor/Theme.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
using phasewell::AnalysisStatus;
using phasewell::PhaseGroupMemberSnapshot;
using phasewell::PhaseSessionCoordinator;
using phasewell::compare::describeCompare;
using phasewell::compare::readCurve;
using phasewell::testing::TestTrack;
namespace theme = phasewell::theme;
using Probe = PhasewellEditorProbe;

// Fills the three options these tests vary and leaves the others at their defaults.
TestTrack::Options track (int group, bool reference, const char* name)
{
    TestTrack::Options options;
    options.group = group;
    options.reference = reference;
    options.name = name;
    return options;
}

// A reference "Kick" and a compared "Snare" of group 5 analysed together, as their
// snapshots come out of the coordinator.
struct AnalysedPair
{
    AnalysedPair()
    {
        // Both tracks are already built here, since members are constructed before the
        // constructor's body runs. They share one token, which the comparison requires. The list
        // taken afterwards belongs to this struct, so tests can edit the snapshots without
        // touching the live tracks.
        phasewell::testing::publishGroup ({ &kick, &snare }, 0x4242, { 0.0, 72.0 });
        members = PhaseSessionCoordinator::instance().snapshotGroup (5);
    }

    // Both accessors look at the flag anew on each call. Once a test clears isReference on the
    // reference, they fall back to the position in the list: reference() gives members[1] and
    // compared() gives members[0], whichever track that is.
    PhaseGroupMemberSnapshot& reference() { return members[0].isReference ? members[0] : members[1]; }
    PhaseGroupMemberSnapshot& compared() { return members[0].isReference ? members[1] : members[0]; }

    phasewell::compare::CompareModel describe (bool timeOn = true) { return describeCompare (members, compared().instanceId, timeOn); }

    TestTrack kick { track (5, true, "Kick") };
    TestTrack snare { track (5, false, "Snare") };
    std::vector<PhaseGroupMemberSnapshot> members;
};

const char* const addTrack = "Add a second track to this group to compare it with the reference.";
const char* const analyze = "Analyze the group to see this track against the reference.";
} // namespace

TEST (CompareModel, EachMissingConditionShowsItsSentence)
{
    struct Case
    {
        const char* what;
        // Receives the id as well, because "no compared track" is expressed by the id 0 and not by
        // a change to a snapshot.
        std::function<void (AnalysedPair&, std::uint32_t& id)> change;
        juce::String title;
        juce::String sentence; // empty: the comparison is drawn
    };
    const juce::String both = "Compare  /  Snare vs Kick";
    const juce::String changed = "The reference changed. Analyze again to compare with Kick.";
    // The rows also fix which sentence wins. Without a compared track the request to add one comes
    // first, even if the reference changed too. A missing excerpt or an unfinished analysis comes
    // before a differing token. The left channel's excerpt is required, so one on the right alone
    // is not enough. The title names both tracks whenever both are found, even if no comparison is
    // drawn.
    const Case cases[] = {
        { "both analysed together", [] (AnalysedPair&, std::uint32_t&) {}, both, "" },
        { "no compared track", [] (AnalysedPair&, std::uint32_t& id) { id = 0; }, "Compare", addTrack },
        { "no compared track, reference changed too",
          [] (AnalysedPair& p, std::uint32_t& id) { id = 0; p.reference().token = 1; }, "Compare", addTrack },
        { "no reference", [] (AnalysedPair& p, std::uint32_t&) { p.reference().isReference = false; }, "Compare", analyze },
        { "another token", [] (AnalysedPair& p, std::uint32_t&) { p.reference().token = 0x4343; }, both, changed },
        { "the reference was not the reference then", [] (AnalysedPair& p, std::uint32_t&) { p.reference().wasReference = false; }, both, changed },
        { "anchors differ", [] (AnalysedPair& p, std::uint32_t&) { p.compared().transientAnchor += 1; }, both, analyze },
        { "reference still analysing", [] (AnalysedPair& p, std::uint32_t&) { p.reference().status = AnalysisStatus::analyzing; }, both, analyze },
        { "track failed", [] (AnalysedPair& p, std::uint32_t&) { p.compared().status = AnalysisStatus::failed; }, both, analyze },
        { "track without excerpt, other token",
          [] (AnalysedPair& p, std::uint32_t&) { p.compared().transient[0].clear(); p.compared().token = 9; }, both, analyze },
        { "reference without excerpt", [] (AnalysedPair& p, std::uint32_t&) { p.reference().transient[0].clear(); }, both, analyze },
        { "only the right channel has an excerpt", [] (AnalysedPair& p, std::uint32_t&) { p.compared().transient[0].clear(); }, both, analyze },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        AnalysedPair pair;
        // Read before the change, because clearing isReference can make compared() return the
        // other track.
        auto id = pair.compared().instanceId;
        c.change (pair, id);
        const auto model = describeCompare (pair.members, id, true);
        EXPECT_EQ (model.title, c.title);
        // The sentence and the comparison exclude each other: an empty sentence means that the
        // curves are drawn.
        EXPECT_EQ (model.comparing, c.sentence.isEmpty());
        EXPECT_EQ (model.emptySentence, c.sentence);
    }
}

TEST (CompareModel, UnnamedMembersAreCalledByTheirIdInTheTitleAndTheSentence)
{
    AnalysedPair pair;
    pair.reference().trackName.clear();
    // Ids are padded to two digits, so 7 becomes "Track 07" while 123 stays as it is.
    pair.reference().instanceId = 7;
    pair.compared().trackName.clear();
    pair.compared().instanceId = 123;
    EXPECT_EQ (describeCompare (pair.members, 123, true).title, "Compare  /  Track 123 vs Track 07");

    pair.reference().token = 1;
    EXPECT_EQ (describeCompare (pair.members, 123, true).emptySentence, "The reference changed. Analyze again to compare with Track 07.");

    pair.reference().instanceId = 3;
    // The two bytes form one letter in UTF-8. The title must decode them as such and not turn each
    // byte into a character. The name also takes precedence over the id 3.
    pair.reference().trackName = "Bass \xc3\x9c";
    EXPECT_EQ (describeCompare (pair.members, 123, true).title, juce::String::fromUTF8 ("Compare  /  Track 123 vs Bass \xc3\x9c"));
}

TEST (CompareModel, FactRowsWithTheirFormatsAndColours)
{
    struct Case
    {
        const char* what;
        std::function<void (PhaseGroupMemberSnapshot&)> change;
        // Selects between the results with and without time correction, for the polarity and for
        // the low-end gain.
        bool timeOn;
        // Index into the four fact rows: 0 arrival, 1 polarity, 2 group fit, 3 group low end.
        int row;
        juce::String value;
        juce::Colour colour;
    };
    // Times are samples over the rate: 72 / 48000 is 1.50 ms, and 96 samples are 2.00 ms at 48 kHz
    // but 1.00 ms at 96 kHz. The sign becomes a word, and zero counts as late. Fits must really
    // improve to turn teal, so equal ones get the warning colour. The gain's colour comes from the
    // unrounded number: 0.05 and 0.051 both read "+0.1 dB", yet only the second is above the limit
    // and teal.
    const Case cases[] = {
        { "on time", [] (auto& t) { t.offset[0] = 0.0; }, true, 0, "0.00 ms late", theme::white },
        { "1.5 ms late", [] (auto& t) { t.offset[0] = 72.0; }, true, 0, "1.50 ms late", theme::white },
        { "1.5 ms early", [] (auto& t) { t.offset[0] = -72.0; }, true, 0, "1.50 ms early", theme::white },
        { "rate 0 reads as 48 kHz", [] (auto& t) { t.sampleRate = 0.0; t.offset[0] = 96.0; }, true, 0, "2.00 ms late", theme::white },
        { "at 96 kHz", [] (auto& t) { t.sampleRate = 96000.0; t.offset[0] = 96.0; }, true, 0, "1.00 ms late", theme::white },
        { "inverted", [] (auto& t) { t.polarity[0] = -1; }, true, 1, "Invert", theme::warning },
        { "no polarity result", [] (auto& t) { t.polarity[0] = 0; }, true, 1, "Normal", theme::white },
        { "Time off: the polarity without time",
          [] (auto& t) { t.polarity[0] = 1; t.polarityNoTime[0] = -1; }, false, 1, "Invert", theme::warning },
        { "Time on ignores it", [] (auto& t) { t.polarity[0] = 1; t.polarityNoTime[0] = -1; }, true, 1, "Normal", theme::white },
        { "better fit", [] (auto& t) { t.fitBefore[0] = -0.1; t.fitAfter[0] = 0.3; }, true, 2, "-0.10  >  +0.30", theme::teal },
        { "equal fits", [] (auto& t) { t.fitBefore[0] = 0.42; t.fitAfter[0] = 0.42; }, true, 2, "+0.42  >  +0.42", theme::warning },
        { "worse fit", [] (auto& t) { t.fitBefore[0] = 0.5; t.fitAfter[0] = 0.25; }, true, 2, "+0.50  >  +0.25", theme::warning },
        { "low end gained", [] (auto& t) { t.groupGain[0] = 1.26; }, true, 3, "+1.3 dB", theme::teal },
        { "0.05 dB is no gain", [] (auto& t) { t.groupGain[0] = 0.05; }, true, 3, "+0.1 dB", theme::midGrey },
        { "just above 0.05 dB", [] (auto& t) { t.groupGain[0] = 0.051; }, true, 3, "+0.1 dB", theme::teal },
        { "low end lost", [] (auto& t) { t.groupGain[0] = -2.0; }, true, 3, "-2.0 dB", theme::midGrey },
        { "Time off: the gain without time",
          [] (auto& t) { t.groupGain[0] = 3.0; t.groupGainNoTime[0] = -0.4; }, false, 3, "-0.4 dB", theme::midGrey },
    };
    const char* labels[] = { "ARRIVES", "POLARITY", "GROUP FIT", "GROUP LOW END" };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        AnalysedPair pair;
        c.change (pair.compared());
        const auto model = pair.describe (c.timeOn);
        // The facts belong to a drawn comparison, so there is no point in going on without one.
        ASSERT_TRUE (model.comparing);
        for (int r = 0; r < 4; ++r)
            EXPECT_EQ (model.facts[(size_t) r].label, labels[r]);
        EXPECT_EQ (model.facts[(size_t) c.row].value, c.value);
        EXPECT_EQ (model.facts[(size_t) c.row].colour.getARGB(), c.colour.getARGB());
    }
}

namespace
{
// The delay in samples and the polarity gain with which a processor plays channel 0 once
// its transitions have settled: the centre and the sign of an impulse's response (linear
// interpolation splits the impulse over two neighbours whose centre is the delay).
struct Played
{
    double delay = 0.0;
    float gain = 1.0f;
};

Played playedChannel0 (PhasewellProcessor& processor)
{
    // 20 ms are 960 samples at 48 kHz and 1920 at 96 kHz, both less than 2048. An earlier impulse
    // would be measured while delay or gain still moves.
    constexpr size_t at = 2048; // past every 20 ms ramp
    std::vector<float> impulse (4096, 0.0f);
    impulse[at] = 1.0f;
    // Both channels get the same impulse. 4096 samples make 16 blocks of 256, and the impulse is
    // the first sample of the ninth.
    phasewell::testing::BlockRunner runner (processor, { impulse, impulse }, 256);
    runner.runToEnd();

    double weight = 0.0, moment = 0.0, sum = 0.0;
    for (size_t n = at; n < impulse.size(); ++n)
    {
        const double y = runner.outputs[0][n];
        weight += std::abs (y);
        // Absolute values make the centre independent of the polarity. An impulse split into 0.25
        // at 96 and 0.75 at 97 gives 0.25 * 96 + 0.75 * 97 = 96.75 samples. The signed sum is kept
        // separately for the polarity.
        moment += std::abs (y) * (double) (n - at);
        sum += y;
    }
    // Needs some output after the impulse. With silence this is 0 / 0, and the NaN makes the later
    // comparison of delays fail.
    return { moment / weight, sum < 0.0 ? -1.0f : 1.0f };
}
} // namespace

TEST (CompareModel, TheAlignedCurveIsTheTrackAsItPlaysAgainstTheReference)
{
    using phasewell::testing::setParameter;
    struct Parameter
    {
        const char* id;
        float value;
    };
    struct Case
    {
        const char* what;
        double offset; // samples the track is late; more than 240 is beyond the correction
        int polarity, polarityNoTime;
        // Parameters set on the compared track, on the reference, and on both.
        std::vector<Parameter> track, reference, both;
        // `autoCorrection` is published with the results of both tracks; `trackBypass` takes only
        // the compared track out of it.
        bool autoCorrection, trackBypass;
        double alignedOffset; // samples the aligned curve moves the track earlier
        float alignedGain;
    };
    // At 48 kHz, 96 samples are 2 ms and 384 are 8 ms, beyond the 240 samples (5 ms) that can be
    // corrected. A positive aligned offset moves the track earlier, so a manual delay of 1 ms
    // appears as -48. The gain is relative to the reference: in the last row both tracks play
    // inverted, and -1 * -1 gives 1.
    const Case cases[] = {
        { "the analysed delay and polarity applied", 96.0, -1, -1, {}, {}, {}, true, false, 96.0, -1.0f },
        { "more than 5 ms off: no delay, the polarity without time", 384.0, 1, -1, {}, {}, {}, true, false, 0.0, -1.0f },
        { "Time off: no delay, the polarity without time", 96.0, 1, -1, {}, {}, { { "alignTime", 0.0f } }, true, false, 0.0, -1.0f },
        { "auto mode off and nothing applied by parameter", 96.0, -1, -1, {}, {}, {}, false, false, 0.0, 1.0f },
        { "left out of auto mode but applied by parameter", 96.0, -1, -1,
          { { "applyAnalysisTimeAlignment", 1.0f }, { "applyAnalysisRecommendation", 1.0f } }, {}, {}, true, true, 96.0, -1.0f },
        { "Time off with a manual delay of 1 ms", 96.0, 1, 1,
          { { "timeAlignmentEnabled", 1.0f }, { "delayMilliseconds", 1.0f } }, {}, { { "alignTime", 0.0f } }, true, false, -48.0, 1.0f },
        { "the manual delay gives way to the analysed one", 96.0, 1, 1,
          { { "timeAlignmentEnabled", 1.0f }, { "delayMilliseconds", 1.0f } }, {}, {}, true, false, 96.0, 1.0f },
        { "phase coherence off on the track", 96.0, -1, -1, { { "coherenceEnabled", 0.0f } }, {}, {}, true, false, 96.0, 1.0f },
        { "the reference played inverted", 96.0, -1, -1, {}, { { "polarityMode", 2.0f } }, {}, true, false, 96.0, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TestTrack kick (track (5, true, "Kick"));
        TestTrack snare (track (5, false, "Snare"));

        phasewell::testing::PublishedResults results;
        results.token = 0x4242;
        results.autoCorrection = c.autoCorrection;
        results.wasReference = true;
        results.channels[0].autoPolarity = true;
        phasewell::testing::writeTransient (kick.state(), 0.0);
        phasewell::testing::publish (kick.state(), results);

        // The same results object is reused, so the token and the auto mode are equal for both
        // tracks. Only the fields set from here on differ.
        results.wasReference = false;
        auto& channel = results.channels[0];
        channel.offsetSamples = c.offset;
        // Mirrors the limit of the correction: 240 samples pass and anything beyond does not,
        // whether the track is early or late.
        channel.delayAvailable = std::abs (c.offset) <= 240.0;
        channel.autoTime = channel.delayAvailable;
        channel.polarity = c.polarity;
        channel.polarityNoTime = c.polarityNoTime;
        phasewell::testing::writeTransient (snare.state(), c.offset);
        phasewell::testing::publish (snare.state(), results);
        // Set after publishing, together with the parameters below, and before the first block is
        // run.
        snare.state().correctionBypass = c.trackBypass;

        for (const auto& p : c.track)
            setParameter (*snare.processor, p.id, p.value);
        for (const auto& p : c.reference)
            setParameter (*kick.processor, p.id, p.value);
        for (const auto& p : c.both)
            for (auto* t : { &kick, &snare })
                setParameter (*t->processor, p.id, p.value);

        // What the two audio paths play, measured; the snapshot follows their blocks, as in a
        // host that plays.
        const auto track = playedChannel0 (*snare.processor);
        const auto reference = playedChannel0 (*kick.processor);
        const auto members = PhaseSessionCoordinator::instance().snapshotGroup (5);

        // The members' own options decide the curve, not this window's Time button.
        for (const bool timeOn : { true, false })
        {
            const auto model = describeCompare (members, snare.id(), timeOn);
            ASSERT_TRUE (model.comparing);
            // Whatever delay both paths have in common, such as latency, cancels in the
            // difference. A track heard 48 samples after the reference gives -48.
            EXPECT_NEAR (model.alignedOffset, reference.delay - track.delay, 1.0e-3);
            EXPECT_EQ (model.alignedGain, reference.gain * track.gain);
            // The two checks above tie the model to the sound; these two tie it to the table.
            // Without them a correction that is missing from both the model and the audio would go
            // unnoticed.
            EXPECT_NEAR (model.alignedOffset, c.alignedOffset, 1.0e-3);
            EXPECT_EQ (model.alignedGain, c.alignedGain);
        }
    }
}

TEST (CompareModel, TheLeftChannelNoteOnlyForAStereoTrackAnalysedAsTwoLanes)
{
    struct Case
    {
        int channels;
        bool split;
        bool note;
    };
    // Both conditions are needed: a mono track marked as split gets no note, since it has no
    // second channel to leave out.
    for (const auto& c : { Case { 2, true, true }, Case { 2, false, false }, Case { 1, true, false }, Case { 1, false, false } })
    {
        SCOPED_TRACE (juce::String (c.channels) + (c.split ? " split" : " paired"));
        AnalysedPair pair;
        pair.compared().channels = c.channels;
        pair.compared().stereoSplit = c.split;
        EXPECT_EQ (pair.describe().leftChannelNote, c.note);
    }
}

// ---- Curves ------------------------------------------------------------------------------

namespace
{
// Fills channel 0 only, the one these curve tests read. The peak lies at index anchor - start of
// the excerpt.
PhaseGroupMemberSnapshot withExcerpt (std::vector<float> excerpt, std::int64_t start, std::int64_t anchor)
{
    PhaseGroupMemberSnapshot m;
    m.transient[0] = std::move (excerpt);
    m.transientStart = start;
    m.transientAnchor = anchor;
    return m;
}

// NaN equals nothing, so a curve containing NaN is not taken for zero. A negative zero is
// accepted.
bool allZero (const phasewell::compare::Curve& curve)
{
    return std::all_of (curve.begin(), curve.end(), [] (float v) { return v == 0.0f; });
}
} // namespace

TEST (CompareCurve, ReadsTwentyMillisecondsAroundThePeakInterpolatedAndShifted)
{
    // Each sample holds its own index, so the value read from the curve tells the position it was
    // read from.
    std::vector<float> ramp (4000);
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = (float) i;
    const auto m = withExcerpt (ramp, 100000, 101000); // the peak at index 1000

    phasewell::compare::Curve curve;
    readCurve (m, 12.25, -2.0f, 48000.0, curve);
    // Visits the points 0, 57 and so on up to 399, which includes both ends.
    for (int i = 0; i < 400; i += 57)
    {
        // The 400 points span 20 ms, from 5 ms before the peak to 15 ms after it. At 48 kHz the
        // first lies 240 samples before index 1000, at 760, and the last 720 samples after it, at
        // 1720. The offset of 12.25 is added to both, and its fraction forces interpolation.
        const double pos = 1000.0 + ((double) i * 0.02 / 399.0 - 0.005) * 48000.0 + 12.25;
        EXPECT_NEAR (curve[(size_t) i], -2.0 * pos, 2.0e-3 * pos) << i;
    }
    EXPECT_NEAR (curve[0], -2.0 * (760.0 + 12.25), 0.01);
    EXPECT_NEAR (curve[399], -2.0 * (1720.0 + 12.25), 0.01);
}

TEST (CompareCurve, SilentShortAndHostileExcerptsReadAsZeroOutsideWithoutFault)
{
    phasewell::compare::Curve curve;
    const auto big = std::numeric_limits<std::int64_t>::max();
    const auto small = std::numeric_limits<std::int64_t>::min();

    readCurve (withExcerpt (std::vector<float> (7200, 0.0f), 0, 3600), 0.0, 1.0f, 48000.0, curve);
    EXPECT_TRUE (allZero (curve)) << "silent";

    // Ten samples of 1 where the peak is: only the points over them read anything.
    auto shortOne = withExcerpt (std::vector<float> (10, 1.0f), 5000, 5005);
    // The peak is at index 5 and the points are 960 / 399, about 2.4 samples, apart. The points 98
    // to 101 fall on the ten samples, at about 0.8, 3.2, 5.6 and 8.0. The bounds below leave some
    // room for how the edges are treated.
    readCurve (shortOne, 0.0, 1.0f, 48000.0, curve);
    int nonZero = 0;
    for (size_t i = 0; i < curve.size(); ++i)
        if (curve[i] != 0.0f)
        {
            ++nonZero;
            EXPECT_GE (i, 95u);
            EXPECT_LE (i, 104u);
        }
    EXPECT_GT (nonZero, 0);
    EXPECT_LE (nonZero, 6);

    struct Hostile
    {
        const char* what;
        std::int64_t start, anchor;
        double offset, rate;
    };
    // The first two rows put the peak 8e18 samples away, which still fits a signed 64-bit number.
    // The difference between the extremes does not, so it must not be formed by plain signed
    // subtraction. Offsets and rates that are huge, infinite or NaN must be caught before a
    // position is turned into an index. With the huge rate no point lands on the peak itself,
    // because 0 ms lies between the points 99 and 100.
    const Hostile hostile[] = {
        { "anchor far after the start", (std::int64_t) -4e18, (std::int64_t) 4e18, 0.0, 48000.0 },
        { "anchor far before the start", (std::int64_t) 4e18, (std::int64_t) -4e18, 0.0, 48000.0 },
        { "the extremes", small, big, 0.0, 48000.0 },
        { "the extremes reversed", big, small, 0.0, 48000.0 },
        { "an offset past the end", 0, 100, 1.0e300, 48000.0 },
        { "an infinite offset", 0, 100, std::numeric_limits<double>::infinity(), 48000.0 },
        { "a NaN offset", 0, 100, std::numeric_limits<double>::quiet_NaN(), 48000.0 },
        { "a huge rate", 0, 100, 0.0, 1.0e300 },
    };
    for (const auto& h : hostile)
    {
        SCOPED_TRACE (h.what);
        // Starts from ones, so a readCurve that returns early without writing would be noticed.
        curve.fill (1.0f);
        // The excerpt holds 0.5 throughout, so a single read inside it would show up as a value
        // other than zero.
        readCurve (withExcerpt (std::vector<float> (7200, 0.5f), h.start, h.anchor), h.offset, 1.0f, h.rate, curve);
        EXPECT_TRUE (allZero (curve));
    }
}

TEST (CompareCurve, SamplesAtTheFloatLimitOrNotFiniteGiveFiniteValues)
{
    const float limit = std::numeric_limits<float>::max();
    std::vector<float> alternating (7200);
    // Neighbours differ by twice the largest float. An interpolation that subtracts them in float
    // would overflow to infinity.
    for (size_t i = 0; i < alternating.size(); ++i)
        alternating[i] = i % 2 == 0 ? limit : -limit;

    // The first point lies a quarter of the way from sample 3360 (+limit) to its neighbour.
    phasewell::compare::Curve curve;
    readCurve (withExcerpt (alternating, 0, 3600), 0.25, 1.0f, 48000.0, curve);
    // 0.75 * limit + 0.25 * -limit is half the limit.
    EXPECT_FLOAT_EQ (curve[0], 0.5f * limit);
    // The same point times -4 would be -2 * limit, which no float can hold, so it is clamped.
    readCurve (withExcerpt (alternating, 0, 3600), 0.25, -4.0f, 48000.0, curve);
    EXPECT_EQ (curve[0], -limit) << "beyond the float range: the largest float";
    EXPECT_TRUE (std::all_of (curve.begin(), curve.end(), [] (float v) { return std::isfinite (v); }));

    for (const float bad : { std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::quiet_NaN() })
    {
        SCOPED_TRACE (bad);
        // The offset of 0.5 puts the first point between two samples, so the interpolation meets
        // bad values on both sides.
        readCurve (withExcerpt (std::vector<float> (7200, bad), 0, 3600), 0.5, 1.0f, 48000.0, curve);
        EXPECT_TRUE (allZero (curve));
    }
}

// ---- The drawn card ---------------------------------------------------------------------

namespace
{
// A smooth pulse of width about 1 ms centred `lag` samples after the anchor.
void writePulse (phasewell::PhaseInstanceState& state, double lag, float sign, std::int64_t anchor = 480000)
{
    std::vector<float> excerpt (7200, 0.0f);
    for (size_t i = 0; i < excerpt.size(); ++i)
    {
        // Distance from the pulse's centre in samples: index 3600 is the anchor, and the pulse
        // sits `lag` samples after it.
        const double t = (double) i - 3600.0 - lag;
        excerpt[i] = sign * (float) std::exp (-t * t / (2.0 * 8.0 * 8.0));
    }
    // The excerpt and its two positions belong together, so they change under one lock; a reader
    // that takes the same mutex cannot see a new excerpt with an old anchor.
    std::lock_guard<std::mutex> lock (state.resultsMutex);
    state.transient[0] = excerpt;
    state.transient[1] = excerpt;
    state.transientStart = anchor - 3600;
    state.transientAnchor = anchor;
}

void writeSilence (phasewell::PhaseInstanceState& state, std::int64_t anchor = 480000)
{
    std::lock_guard<std::mutex> lock (state.resultsMutex);
    state.transient[0].assign (7200, 0.0f);
    state.transient[1].assign (7200, 0.0f);
    // Uses the same default anchor as writePulse. The two must agree, because tracks with
    // different anchors are not compared and no curve would be drawn.
    state.transientStart = anchor - 3600;
    state.transientAnchor = anchor;
}

struct DrawnPair
{
    // The reference carries a delay (its correction is the bare latency), the track the
    // given one; the reference's excerpt is silent so its curve stays on the centre line.
    DrawnPair (double lag, bool trackDelay, int polarity, float sign, int polarityNoTime = 1)
    {
        phasewell::testing::PublishedResults results;
        results.token = 0x5151;
        results.wasReference = true;
        results.channels[0].delayAvailable = true;
        writeSilence (kick.state());
        phasewell::testing::publish (kick.state(), results);

        // Token and automatic settings carry over from the reference's results; the fields that
        // differ are overwritten here.
        results.wasReference = false;
        results.channels[0].offsetSamples = lag;
        results.channels[0].delayAvailable = trackDelay;
        results.channels[0].polarity = polarity;
        results.channels[0].polarityNoTime = polarityNoTime;
        results.channels[0].autoPolarity = true;
        writePulse (snare.state(), lag, sign);
        phasewell::testing::publish (snare.state(), results);

        auto& editor = snare.openEditor();
        // The card takes up the published results on a tick, so one has to run before the first
        // picture.
        phasewell::testing::tick (editor);
    }

    // At four times the window's own scale, so that thin strokes and small text have
    // fully covered pixels of their colour.
    float scale() const { return 4.0f * Probe::scale (*snare.editor); }

    juce::Image render()
    {
        auto& editor = *snare.editor;
        return editor.createComponentSnapshot (editor.getLocalBounds(), true, scale());
    }

    // Repeats the card's layout in logical pixels: 20 + 16 px of margin on the left give x = 36,
    // and the fact column (236 px) and a gap of 16 px are taken off on the right. With a content
    // width of 788 the plot is 536 wide and the facts start at 588. A change to the layout has to
    // be made here too.
    juce::Rectangle<float> plot() const
    {
        const float top = (float) Probe::listHeight (*snare.editor) + 320.0f + 52.0f;
        const float contentWidth = (float) snare.editor->getWidth() - 40.0f - 32.0f;
        const float rest = contentWidth - 236.0f;
        return { 36.0f, top, rest - 16.0f, 92.0f };
    }

    TestTrack kick { track (6, true, "Kick") };
    TestTrack snare { track (6, false, "Snare") };
};

struct Extreme
{
    // Stays at -1 if the colour is not found, which makes the position checks fail.
    float x = -1.0f; // logical pixels
    float y = 0.0f;
};

// The column where a curve of `colour` reaches furthest up (or down) inside the plot.
Extreme extremeOf (const juce::Image& image, float scale, juce::Rectangle<float> plot, juce::Colour colour, bool up)
{
    Extreme best;
    best.y = up ? 1.0e9f : -1.0e9f;
    // Leaves out 4 logical pixels on each side, so the plot's border is not taken for a curve.
    const auto pixels = (plot * scale).reduced (4.0f * scale).toNearestInt();
    // Columns are scanned from the left and only a strictly better height replaces the best one,
    // so of several columns at the same height the leftmost wins.
    for (int x = pixels.getX(); x < pixels.getRight(); ++x)
        for (int y = pixels.getY(); y < pixels.getBottom(); ++y)
            if (phasewell::testing::colourDistance (image.getPixelAt (x, y), colour) <= 24)
                if (up ? (float) y < best.y : (float) y > best.y)
                    best = { ((float) x + 0.5f) / scale, (float) y };
    // The height was kept in image pixels for the comparison and becomes logical here; x was
    // already converted when it was stored.
    best.y /= scale;
    return best;
}

int countNear (const juce::Image& image, float scale, juce::Rectangle<float> area, juce::Colour colour, int tolerance = 40)
{
    int count = 0;
    // Clipping to the image keeps pixels outside it, which would read as transparent, out of the
    // count.
    const auto pixels = (area * scale).toNearestInt().getIntersection (image.getBounds());
    for (int y = pixels.getY(); y < pixels.getBottom(); ++y)
        for (int x = pixels.getX(); x < pixels.getRight(); ++x)
            if (phasewell::testing::colourDistance (image.getPixelAt (x, y), colour) <= tolerance)
                ++count;
    return count;
}

float pointX (juce::Rectangle<float> plot, double ms)
{
    // Turns a time into a possibly fractional point number, with the first point at -5 ms. For 2
    // ms this is 0.007 * 399 / 0.02 = 139.65; in a plot 536 px wide, starting at 36, that lies at
    // 38 + 139.65 * 532 / 399 = 224.2.
    const double i = (ms / 1000.0 + 0.005) * 399.0 / 0.02;
    return plot.getX() + 2.0f + (float) i * (plot.getWidth() - 4.0f) / 399.0f;
}
} // namespace

TEST (CompareCard, TheAlignedTransientPeaksOnTheZeroLineUprightOrFlipped)
{
    struct Case
    {
        const char* what;
        int polarity;
        float sign;
        bool alignedUp;
    };
    // The direction of the aligned peak is the recorded sign times the correction's polarity: -1 *
    // -1 points up again, while 1 * -1 points down.
    const Case cases[] = {
        { "upright", 1, 1.0f, true },
        { "inverted and corrected", -1, -1.0f, true },
        { "upright but flipped by the correction", -1, 1.0f, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        DrawnPair pair (96.0, true, c.polarity, c.sign); // 2 ms late
        const auto image = pair.render();
        const float scale = pair.scale();
        const auto plot = pair.plot();
        // 0 ms lies a quarter of the way across, 5 of the 20 ms.
        const float zeroLine = std::trunc (plot.getX() + 0.25f * plot.getWidth());
        // The distance between two curve points, about 1.3 px in a plot 536 px wide. The drawn
        // peak can miss the true one by that much, hence the tolerance.
        const float point = (plot.getWidth() - 4.0f) / 399.0f;

        const auto aligned = extremeOf (image, scale, plot, theme::teal, c.alignedUp);
        EXPECT_NEAR (aligned.x, zeroLine, point + 0.5f);
        // The centre line is 46 px below the top of the 92 px plot, and the highest peak reaches
        // 0.42 of the height, 38.6 px, from it.
        EXPECT_NEAR (aligned.y, plot.getY() + 46.0f + (c.alignedUp ? -1.0f : 1.0f) * 92.0f * 0.42f, 2.0f);

        // The original curve is drawn translucent, so the colour to look for is the mix with the
        // plot's background.
        const auto beforeColour = theme::surface.overlaidWith (theme::warning.withAlpha ((juce::uint8) 0x8c));
        // The original keeps its recorded sign; the correction's polarity must not touch it.
        const auto before = extremeOf (image, scale, plot, beforeColour, c.sign > 0.0f);
        EXPECT_NEAR (before.x, pointX (plot, 2.0), point + 0.5f) << "the original stays 2 ms late";
    }
}

TEST (CompareCard, ATrackWithNoTimeResultIsDrawnWhereItSoundsWithThePolarityWithoutTime)
{
    for (const int polarityNoTime : { 1, -1 })
    {
        SCOPED_TRACE (polarityNoTime);
        DrawnPair pair (384.0, false, 1, 1.0f, polarityNoTime); // 8 ms late, beyond what the correction moves
        const auto image = pair.render();
        const float scale = pair.scale();
        const auto plot = pair.plot();
        const float point = (plot.getWidth() - 4.0f) / 399.0f;

        // The pulse is recorded upright and the polarity with time is 1, so a downward peak can
        // only come from the polarity without time.
        const bool up = polarityNoTime == 1;
        const auto aligned = extremeOf (image, scale, plot, theme::teal, up);
        // With no delay to apply, the aligned curve stays at 8 ms, still inside the window that
        // ends at 15 ms.
        EXPECT_NEAR (aligned.x, pointX (plot, 8.0), point + 0.5f);
        EXPECT_NEAR (aligned.y, plot.getY() + 46.0f + (up ? -1.0f : 1.0f) * 92.0f * 0.42f, 2.0f);
    }
}

TEST (CompareCard, ExcerptsAtTheFloatLimitFromADamagedProjectDrawFiniteCurves)
{
    // Neighbours of opposite signs at the float limit: their difference is beyond a float.
    std::vector<float> damaged (7200);
    for (size_t i = 0; i < damaged.size(); ++i)
        damaged[i] = (i % 2 == 0 ? 3.4e38f : -3.4e38f);

    // Declared outside the block below, so the saved states outlive the tracks they come from.
    // Those tracks are gone before the project is opened again and cannot appear in the group a
    // second time.
    juce::MemoryBlock kickState, snareState;
    {
        DrawnPair saved (96.0, true, -1, -1.0f);
        for (auto* t : { &saved.kick, &saved.snare })
        {
            std::lock_guard<std::mutex> lock (t->state().resultsMutex);
            // Replaces both channels after publishing, while the rest of the analysis stays valid.
            // The saved state then differs from a sound one only in its samples.
            t->state().transient = { damaged, damaged };
        }
        saved.kick.processor->getStateInformation (kickState);
        saved.snare.processor->getStateInformation (snareState);
    }

    // The project reopened.
    TestTrack kick (track (0, false, "Kick"));
    TestTrack snare (track (0, false, "Snare"));
    kick.processor->setStateInformation (kickState.getData(), (int) kickState.getSize());
    snare.processor->setStateInformation (snareState.getData(), (int) snareState.getSize());
    auto& editor = snare.openEditor();
    phasewell::testing::tick (editor);

    const auto& members = Probe::members (editor);
    const auto model = describeCompare (members, Probe::compareTrackId (editor), true);
    ASSERT_TRUE (model.comparing);
    // The three curves of the card: the track as recorded, the track as aligned, and the
    // reference.
    const struct { const PhaseGroupMemberSnapshot* member; double offset; float gain; } curves[] = {
        { model.track, 0.0, 1.0f }, { model.track, model.alignedOffset, model.alignedGain }, { model.reference, 0.0, 1.0f }
    };
    for (const auto& c : curves)
    {
        phasewell::compare::Curve values;
        readCurve (*c.member, c.offset, c.gain, model.sampleRate, values);
        EXPECT_TRUE (std::all_of (values.begin(), values.end(), [] (float v) { return std::isfinite (v); }));
    }

    // The curves are drawn across the plot; a non-finite point would leave no stroke.
    const float scale = 4.0f * Probe::scale (editor);
    const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, scale);
    // The same layout as DrawnPair::plot(), written out because these tracks are not held by a
    // DrawnPair.
    const float top = (float) Probe::listHeight (editor) + 320.0f + 52.0f;
    const float plotWidth = (float) editor.getWidth() - 40.0f - 32.0f - 236.0f - 16.0f;
    for (const float x : { 0.1f, 0.5f, 0.9f })
    {
        // Above the centre line and away from the 0 ms line: only strokes differ from the plot.
        const juce::Rectangle<float> band (36.0f + x * plotWidth, top + 8.0f, 4.0f, 30.0f);
        const int pixels = (int) (band.getWidth() * band.getHeight() * scale * scale);
        // Counts what is not background. More than a tenth of the band has to be covered by
        // strokes.
        EXPECT_GT (pixels - countNear (image, scale, band, theme::surface, 40), pixels / 10) << "strokes at " << x;
    }
}

TEST (CompareCard, TextsSitInTheirRegions)
{
    DrawnPair pair (72.0, true, -1, -1.0f);
    // Above the 0.05 dB limit, so the low-end row is expected in teal.
    pair.snare.state().groupGain[0].store (1.5);
    pair.snare.set ("alignTime", 1.0f);
    // Brings the two changes above into the card before it is drawn.
    phasewell::testing::tick (*pair.snare.editor);
    const auto image = pair.render();
    const float scale = pair.scale();
    // With this variable set to a file path, the picture is also written there. The checks run
    // either way.
    if (juce::SystemStats::getEnvironmentVariable ("PHASEWELL_COMPARE_PICTURE", {}).isNotEmpty())
        juce::PNGImageFormat().writeImageToStream (image, *juce::File (juce::SystemStats::getEnvironmentVariable ("PHASEWELL_COMPARE_PICTURE", {})).createOutputStream());

    const float top = (float) Probe::listHeight (*pair.snare.editor) + 320.0f;
    const juce::Rectangle<float> titleRow (36.0f, top + 16.0f, 788.0f, 20.0f);
    // The fact column starts where the plot and its 16 px gap end: 36 + 536 + 16 = 588.
    const juce::Rectangle<float> facts (588.0f, top + 52.0f, 236.0f, 116.0f);
    // Rows are 23 px high and shortened to 19 px, so that letters of a neighbouring row stay out.
    // The label takes 84 px and the value the remaining 152 of 236.
    auto row = [&] (int r, bool value) { return juce::Rectangle<float> (value ? 672.0f : 588.0f, facts.getY() + 23.0f * (float) r + 2.0f, value ? 152.0f : 84.0f, 19.0f); };

    EXPECT_GT (countNear (image, scale, titleRow.withWidth (300.0f), theme::white, 12), 30) << "title";
    EXPECT_EQ (countNear (image, scale, titleRow.withTrimmedLeft (300.0f).withTrimmedRight (300.0f), theme::white, 60), 0)
        << "the title is short; the middle of the row stays empty";

    // Legend, read from the right: ALIGNED, BEFORE, REF, each a swatch then a label.
    const auto legend = titleRow.withTrimmedLeft (titleRow.getWidth() - 300.0f);
    EXPECT_GT (countNear (image, scale, legend.withTrimmedLeft (200.0f), theme::teal, 24), 4);
    EXPECT_GT (countNear (image, scale, legend.withTrimmedLeft (200.0f), theme::mutedGrey, 12), 10);
    // The last 100 px hold the teal swatch and a label but no warning colour, so ALIGNED is the
    // rightmost entry and BEFORE lies further left.
    EXPECT_EQ (countNear (image, scale, legend.withTrimmedLeft (200.0f), theme::warning, 24), 0);

    for (int r = 0; r < 4; ++r)
        EXPECT_GT (countNear (image, scale, row (r, false), theme::mutedGrey, 12), 10) << "label " << r;
    EXPECT_GT (countNear (image, scale, row (0, true), theme::white, 12), 10) << "ARRIVES";
    EXPECT_GT (countNear (image, scale, row (1, true), theme::warning, 12), 10) << "POLARITY: Invert";
    EXPECT_GT (countNear (image, scale, row (2, true), theme::teal, 12), 10) << "GROUP FIT improved";
    EXPECT_GT (countNear (image, scale, row (3, true), theme::teal, 12), 10) << "GROUP LOW END gained";
    // An arrival is plain information and stays white; teal here would mean that a row was drawn
    // in the wrong place or colour.
    EXPECT_EQ (countNear (image, scale, row (0, true), theme::teal, 12), 0);

    // Tick labels below the plot; the stereo note only for a split track.
    const auto plot = pair.plot();
    // A box 60 px wide, centred on the 0 ms line, just below the plot.
    const juce::Rectangle<float> zeroTick (std::trunc (plot.getX() + 0.25f * plot.getWidth()) - 30.0f, plot.getBottom() + 4.0f, 60.0f, 14.0f);
    EXPECT_GT (countNear (image, scale, zeroTick, theme::mutedGrey, 12), 5);
    // The note goes under the four rows, which end at 4 * 23 = 92.
    const auto note = juce::Rectangle<float> (facts.getX(), facts.getY() + 96.0f, 236.0f, 16.0f);
    // Checked before the split is switched on, so the ink found afterwards must come from the
    // note.
    EXPECT_EQ (countNear (image, scale, note, theme::mutedGrey, 12), 0);

    pair.snare.state().stereoSplit.store (true);
    phasewell::testing::tick (*pair.snare.editor);
    EXPECT_GT (countNear (pair.render(), scale, note, theme::mutedGrey, 12), 10) << "Left channel shown.";
}

TEST (CompareCard, AnEmptyCardShowsOnlyItsSentenceInTheMiddle)
{
    // Nothing is published for these tracks, so the card has two members but no analysis to
    // compare.
    TestTrack kick (track (6, true, "Kick"));
    TestTrack snare (track (6, false, "Snare"));
    auto& editor = snare.openEditor();
    phasewell::testing::tick (editor);
    const float scale = 4.0f * Probe::scale (editor);
    const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, scale);
    const float top = (float) Probe::listHeight (editor) + 320.0f;

    // The region is centred on x = 430, the middle of a window 860 px wide.
    EXPECT_GT (countNear (image, scale, { 200.0f, top + 100.0f, 460.0f, 40.0f }, theme::midGrey, 12), 30);
    // The plot's background is the surface colour, so a single matching pixel where its upper part
    // would lie means that a plot was drawn.
    EXPECT_EQ (countNear (image, scale, { 36.0f, top + 52.0f, 788.0f, 40.0f }, theme::surface, 2), 0) << "no plot";
    EXPECT_EQ (countNear (image, scale, { 524.0f, top + 16.0f, 300.0f, 20.0f }, theme::mutedGrey, 12), 0) << "no legend";
}
