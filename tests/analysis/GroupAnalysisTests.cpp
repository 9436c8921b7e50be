/*
 * Feeds analyzeGroup with synthetic multi-microphone recordings whose delays, gains and polarities
 * are known, and checks what it reports for each lane and for the group. Microphones renders one
 * source with a chosen delay per lane, lane() wraps the samples with their id, channel and
 * timeline position, and analyze() runs the analysis with common settings. Lanes that cover enough
 * of the reference are expected to be solved together as a bus, the others measured as single
 * pairs or given a status that says why not. A GroupHistory passed from call to call gathers the
 * tables of successive analyses, so the order of calls matters in the tests that reuse one.
 */
#include "analysis/GroupAnalysis.h"

#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <numbers>
#include <vector>

using namespace phasewell;

namespace
{

constexpr double fs = 48000.0;
constexpr int testGroup = 3;

std::size_t seconds(double s)
{
    return static_cast<std::size_t>(s * fs);
}

// A drum kit with room sound: decaying hits over band-limited noise.
std::vector<float> kitSource(std::size_t length, std::uint32_t seed, double sampleRate = fs)
{
    auto source = testsignals::drumHits(length, sampleRate, seed, 0.8f);
    const auto room = testsignals::bandNoise(length, sampleRate, 60.0, 5000.0, seed + 1, 0.25f);
    for (std::size_t i = 0; i < length; ++i)
        source[i] += room[i];
    return source;
}

// Source samples read `margin - delay` samples after each output index (windowed-sinc
// interpolation), so that a positive delay makes this microphone later than one with delay 0.
// Each microphone adds a little noise of its own.
class Microphones
{
public:
    // Spare source on both sides of the capture. The kernel reads from 15 samples before to 16
    // after its centre, so delays up to about 4080 either way stay inside the source; the largest
    // used here, 3996, starts reading at index 85.
    static constexpr std::size_t margin = 4096;

    Microphones(std::vector<float> source, std::size_t length) : source(std::move(source)), length(length) {}

    std::vector<float> capture(double delay, float gain, std::uint32_t noiseSeed, float noiseGain = 0.01f) const
    {
        constexpr int halfWidth = 16;
        // Splits the read position into a whole index and a fraction. A delay of 18.4 gives
        // 4077.6, so base is 4077 and fraction 0.6; a delay of -42.7 gives 4138.7, later in the
        // source and therefore an earlier microphone.
        const double first = static_cast<double>(margin) - delay;
        const auto base = static_cast<std::ptrdiff_t>(std::floor(first));
        const double fraction = first - std::floor(first);

        std::vector<double> kernel;
        for (int k = -halfWidth + 1; k <= halfWidth; ++k)
        {
            const double x = k - fraction;
            // The quotient is 0 / 0 at x = 0, where its limit is 1. For whole-sample delays this
            // is the only weight that matters: the others vanish up to rounding and the capture is
            // a shifted copy.
            const double sinc = std::abs(x) < 1e-12 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
            // The raised cosine falls from 1 at the centre to 0 at 16 samples, which fades out the
            // cut-off ends of the sinc. x stays above -16 and reaches at most 16, so the window
            // does not rise again.
            kernel.push_back(sinc * (0.5 + 0.5 * std::cos(std::numbers::pi * x / halfWidth)));
        }

        std::vector<float> out(length, 0.0f);
        const auto size = static_cast<std::ptrdiff_t>(source.size());
        for (std::size_t i = 0; i < length; ++i)
        {
            double sum = 0.0;
            for (std::size_t k = 0; k < kernel.size(); ++k)
            {
                // Kernel entry 15 belongs to offset 0. With base 4077, output 0 reads source
                // samples 4062 to 4093.
                const auto index = base + static_cast<std::ptrdiff_t>(i + k) - halfWidth + 1;
                // Positions outside the source count as silence.
                if (index >= 0 && index < size)
                    sum += source[static_cast<std::size_t>(index)] * kernel[k];
            }
            out[i] = static_cast<float>(gain * sum);
        }
        // Noise is added after the gain, so its level does not depend on how loud the microphone
        // is. Callers give each capture its own seed, as equal noise in two lanes would add a
        // second, undelayed match.
        testsignals::addNoise(out, noiseSeed, noiseGain);
        return out;
    }

    // The source must be longer than the capture by the margin at both ends: 192000 captured
    // samples need 200192.
    static std::size_t sourceLength(std::size_t captureLength) { return captureLength + 2 * margin; }

private:
    std::vector<float> source;
    std::size_t length;
};

Microphones kit(std::size_t length, std::uint32_t seed = 11, double sampleRate = fs)
{
    return Microphones(kitSource(Microphones::sourceLength(length), seed, sampleRate), length);
}

// The lane is put in testGroup; a test that needs another group changes the field afterwards.
// Unless told otherwise, lanes start at position 0, so they share one time window.
CapturedLane lane(std::uint32_t id, std::uint8_t channel, const std::vector<float>& samples, std::int64_t start = 0,
                  bool linkedStereo = false, std::uint64_t blockSize = 512)
{
    return { id, channel, testGroup, start, samples, linkedStereo, blockSize };
}

GroupAnalysisResult analyze(const std::vector<CapturedLane>& lanes, std::uint32_t referenceId, GroupHistory* history = nullptr,
                            double sampleRate = fs)
{
    // The search range is 50 ms in samples, 2400 at 48 kHz and 2205 at 44.1 kHz. The rate has to
    // be finite and positive here, because the product is converted to an unsigned integer.
    return analyzeGroup(lanes, testGroup, referenceId, sampleRate, static_cast<std::size_t>(0.05 * sampleRate),
                        BusSolverSettings {}, history);
}

// The bus solver places delays on a one-sample grid at 48 kHz.
constexpr double busTolerance = 0.6;

// Checks a lane solved as part of the bus, whose pair figures are taken from the bus solution. The
// offset is the expected lag against the reference in samples, positive when the lane is later.
void expectBusMeasured(const LaneRecommendation& r, double offset, int polarity)
{
    EXPECT_EQ(r.status, LaneStatus::measured);
    EXPECT_TRUE(r.busSolved);
    EXPECT_TRUE(r.pair.valid);
    // On a one-sample grid the nearest point can be half a sample off, as 18 is 0.4 away from
    // 18.4; the tolerance leaves a little more than that.
    EXPECT_NEAR(r.pair.lag, offset, busTolerance);
    EXPECT_EQ(r.pair.lag, r.bus.delay);
    EXPECT_EQ(r.bus.polarity, polarity);
    EXPECT_GT(r.bus.fitAfter, 0.5);
    // The peak carries the polarity as its sign: a fit of 0.8 on an inverted lane reads as -0.8.
    EXPECT_DOUBLE_EQ(r.pair.peak, r.bus.fitAfter * polarity);
    // The correlation is filled in only by the separate pair measurement, so it stays 0 for a bus
    // lane.
    EXPECT_EQ(r.pair.correlation, 0.0);
}

} // namespace

TEST(GroupAnalysis, DrumKitIsSolvedAsOneBus)
{
    const std::size_t n = seconds(4.0);
    const Microphones mics = kit(n);
    const auto overheadL = mics.capture(0.0, 0.7f, 101);
    const auto overheadR = mics.capture(0.0, 0.6f, 102);
    const auto kick = mics.capture(-42.7, 1.2f, 103);
    auto snare = mics.capture(18.4, -0.9f, 104);
    // Two samples that are not finite must not spoil the lane. The same damaged snare goes to
    // measureBusTables below, and a NaN in the tables would make the equality checks fail.
    snare[1000] = std::numeric_limits<float>::quiet_NaN();
    snare[90000] = std::numeric_limits<float>::infinity();
    const auto elsewhere = mics.capture(3.0, 1.0f, 105);

    // The shared start is far from 0, so the result must depend on positions relative to the
    // reference, not on absolute ones.
    const std::int64_t start = 1'234'567;
    std::vector<CapturedLane> lanes { lane(12, 0, snare, start),
                                      lane(7, 0, overheadL, start, true),
                                      lane(7, 1, overheadR, start, true),
                                      lane(3, 0, kick, start),
                                      lane(20, 0, elsewhere, start) };
    // This lane belongs to another group and must be left out, which is why four results come back
    // for five lanes. The four keep the order of the input.
    lanes.back().group = testGroup + 1;

    GroupHistory history;
    const auto result = analyze(lanes, 7, &history);

    ASSERT_TRUE(result.success);
    EXPECT_EQ(result.referenceId, 7u);
    EXPECT_EQ(result.group, testGroup);
    ASSERT_EQ(result.lanes.size(), 4u);
    EXPECT_EQ(result.lanes[0].instanceId, 12u);
    EXPECT_EQ(result.lanes[2].channel, 1u);
    EXPECT_EQ(result.lanes[3].instanceId, 3u);

    // Results 1 and 2 are the two overhead channels, both part of the reference member and so
    // fixed at delay 0 and normal polarity.
    for (const std::size_t r : { 1u, 2u })
    {
        const LaneRecommendation& reference = result.lanes[r];
        EXPECT_EQ(reference.status, LaneStatus::reference);
        EXPECT_TRUE(reference.pair.valid);
        EXPECT_EQ(reference.pair.lag, 0.0);
        EXPECT_EQ(reference.pair.peak, 1.0);
        EXPECT_EQ(reference.pair.overlap, n);
        EXPECT_TRUE(reference.busSolved);
        EXPECT_EQ(reference.bus.delay, 0.0);
        EXPECT_EQ(reference.bus.polarity, 1);
    }
    expectBusMeasured(result.lanes[0], 18.4, -1);
    EXPECT_EQ(result.lanes[0].bus.polarityNoTime, -1);
    EXPECT_EQ(result.lanes[0].pair.overlap, n);
    expectBusMeasured(result.lanes[3], -42.7, 1);

    // One bus lane per member, the stereo reference as one lane, keys in ascending order.
    EXPECT_EQ(history.memberKeys, (std::vector<std::uint32_t> { 14, 6, 24 }));
    EXPECT_EQ(history.referenceId, 7u);
    EXPECT_EQ(history.tables.laneCount, 3u);

    // The bus lanes in key order after the reference, which is the average of its channels.
    std::vector<float> overheads(n);
    // The sum and the halving use float arithmetic on purpose: the tables are compared for exact
    // equality below, so even a rounding difference in the average could show.
    for (std::size_t i = 0; i < n; ++i)
        overheads[i] = (overheadL[i] + overheadR[i]) * 0.5f;
    // The keys equal 2 * id + channel, with the reference first: 14 for member 7, then 6 for the
    // kick of member 3 and 24 for the snare of member 12. The kick therefore precedes the snare,
    // although the snare comes first in the input.
    const std::span<const float> busLanes[] = { overheads, kick, snare };
    const BusTables expected = measureBusTables(busLanes, fs, BusSolverSettings {});
    EXPECT_EQ(history.tables.lowTables, expected.lowTables);
    EXPECT_EQ(history.tables.midTables, expected.midTables);

    // The gains are the solver's figures for the tables behind this analysis, band by band.
    const BusCoherenceSolution solution = solveBusCoherence(history.tables, BusSolverSettings {});
    ASSERT_TRUE(solution.valid);
    EXPECT_EQ(result.groupGain[0], solution.lowGainDb);
    EXPECT_EQ(result.midGroupGain[0], solution.midGainDb);
    EXPECT_EQ(result.groupGainNoTime[0], solution.lowGainNoTimeDb);
    // If both bands had the same gain, the checks above could not tell whether the two figures had
    // been swapped.
    EXPECT_NE(solution.midGainDb, solution.lowGainDb);

    EXPECT_TRUE(result.groupGainValid[0] && result.groupGainValid[1]);
    EXPECT_GT(result.groupGain[0], 1.0);
    // Solving with delays must gain more than solving without them, and even the latter must
    // improve on the untouched sum.
    EXPECT_GT(result.groupGain[0], result.groupGainNoTime[0]);
    EXPECT_GT(result.groupGainNoTime[0], 0.0);
    // All lanes cover the full window, so 192000 samples at 48 kHz count as 4 seconds.
    EXPECT_NEAR(result.fittedSeconds[0], 4.0, 1e-9);
    // The group is solved once, and both entries of each figure carry that one solution.
    EXPECT_EQ(result.groupGain[1], result.groupGain[0]);
    EXPECT_EQ(result.midGroupGain[1], result.midGroupGain[0]);
    EXPECT_EQ(result.groupGainNoTime[1], result.groupGainNoTime[0]);
    EXPECT_EQ(result.fittedSeconds[1], result.fittedSeconds[0]);
}

TEST(GroupAnalysis, WholeSampleLagsLandOnTheDelayGridAtEveryCommonRate)
{
    // The bus delays lie on a grid of 20 us steps (at least one sample) around 0. At 44.1 and
    // 48 kHz the step is one sample, so whole-sample lags come back exactly; at 88.2 and 96 kHz
    // a lane in time keeps 0 and the others land on the grid point nearest to their lag.
    const double lags[] = { 0.0, 37.0, -12.0 };
    for (const double rate : { 44100.0, 48000.0, 88200.0, 96000.0 })
    {
        SCOPED_TRACE(rate);
        // The length is worked out from the rate under test, since seconds() is tied to 48 kHz.
        const auto n = static_cast<std::size_t>(3.0 * rate);
        const Microphones mics = kit(n, 41, rate);
        const auto reference = mics.capture(0.0, 0.8f, 401);
        std::vector<std::vector<float>> members;
        for (std::size_t i = 0; i < std::size(lags); ++i)
            members.push_back(mics.capture(lags[i], 0.7f, 402 + static_cast<std::uint32_t>(i)));

        std::vector<CapturedLane> lanes { lane(1, 0, reference) };
        for (std::size_t i = 0; i < members.size(); ++i)
            lanes.push_back(lane(static_cast<std::uint32_t>(2 + i), 0, members[i]));
        const auto result = analyze(lanes, 1, nullptr, rate);
        ASSERT_EQ(result.lanes.size(), lanes.size());

        // Gives 1 at 44.1 and 48 kHz, where 20 us would be less than a sample, 1.764 at 88.2 kHz
        // and 1.92 at 96 kHz.
        const double step = std::max(2e-5 * rate, 1.0);
        for (std::size_t i = 0; i < std::size(lags); ++i)
        {
            SCOPED_TRACE(lags[i]);
            const LaneRecommendation& member = result.lanes[i + 1];
            ASSERT_TRUE(member.busSolved);
            EXPECT_EQ(member.bus.polarity, 1);
            // At 96 kHz a lag of 37 is 19.27 steps and lands on 19 * 1.92 = 36.48, and -12 lands
            // on -6 * 1.92 = -11.52. At 88.2 kHz the same lags give 37.044 and -12.348.
            EXPECT_NEAR(member.pair.lag, std::round(lags[i] / step) * step, 1e-9);
            // Where the true lag is itself a grid point, the result must be exactly that number,
            // without even a rounding error.
            if (step == 1.0 || lags[i] == 0.0)
            {
                EXPECT_EQ(member.pair.lag, lags[i]);
            }
        }
    }
}

TEST(GroupAnalysis, StereoSplitDecidesWhetherChannelsShareOneBusLane)
{
    const std::size_t n = seconds(3.0);
    const Microphones mics = kit(n, 21);
    const auto reference = mics.capture(0.0, 0.8f, 201);
    const auto roomL = mics.capture(20.0, 0.5f, 202);
    const auto roomR = mics.capture(31.0, 0.5f, 203);

    for (const bool linked : { false, true })
    {
        SCOPED_TRACE(linked);
        // The link flag is the only thing that changes between the two rounds; the audio is the
        // same.
        const std::vector<CapturedLane> lanes { lane(1, 0, reference), lane(5, 0, roomL, 0, linked), lane(5, 1, roomR, 0, linked) };
        GroupHistory history;
        const auto result = analyze(lanes, 1, &history);
        ASSERT_EQ(result.lanes.size(), 3u);
        const LaneRecommendation& left = result.lanes[1];
        const LaneRecommendation& right = result.lanes[2];

        if (linked)
        {
            EXPECT_EQ(history.memberKeys, (std::vector<std::uint32_t> { 2, 10 }));
            EXPECT_TRUE(left.busSolved && right.busSolved);
            // Linked channels are averaged into one bus lane, key 10, so both recommendations
            // repeat one solution.
            EXPECT_EQ(left.bus.delay, right.bus.delay);
            EXPECT_EQ(left.bus.fitAfter, right.bus.fitAfter);
            EXPECT_EQ(right.status, LaneStatus::measured);
            // The average holds the same sound at 20 and at 31 samples. Which of them wins is left
            // open, but the delay must not fall outside that range.
            EXPECT_GE(left.bus.delay, 20.0);
            EXPECT_LE(left.bus.delay, 31.0);
        }
        else
        {
            EXPECT_EQ(history.memberKeys, (std::vector<std::uint32_t> { 2, 10, 11 }));
            expectBusMeasured(left, 20.0, 1);
            expectBusMeasured(right, 31.0, 1);

            // Split channels are solved as two mono members would be.
            const auto separate = analyze({ lane(1, 0, reference), lane(5, 0, roomL), lane(6, 0, roomR) }, 1);
            ASSERT_EQ(separate.lanes.size(), 3u);
            for (const std::size_t r : { 1u, 2u })
            {
                // As members 5 and 6 the channels get keys 10 and 12 instead of 10 and 11. The
                // order is the same, so the solver sees the same lanes and the figures can be
                // compared for equality.
                EXPECT_EQ(result.lanes[r].bus.delay, separate.lanes[r].bus.delay);
                EXPECT_EQ(result.lanes[r].bus.fitAfter, separate.lanes[r].bus.fitAfter);
            }
            EXPECT_EQ(result.groupGain[0], separate.groupGain[0]);
        }
    }
}

// Stereo captures whose two channels hold the same audio analyse exactly as their mono lanes:
// a stereo reference is the average of its channels over the window both captured (here its
// right channel started half a second late), a linked member the average of its channels,
// and the right channel of a linked member that captured no left channel is a bus lane of its
// own.
TEST(GroupAnalysis, StereoCapturesOfOneSignalAnalyseAsTheirMonoLanes)
{
    const std::size_t n = seconds(2.0);
    const std::size_t late = seconds(0.5);
    const Microphones mics = kit(n, 23);
    const auto reference = mics.capture(0.0, 0.8f, 231);
    // Drops the first 24000 samples. The lane built from it must start at 24000, or its audio
    // would sit half a second too early on the timeline.
    const std::vector<float> referenceTail(reference.begin() + static_cast<std::ptrdiff_t>(late), reference.end());
    const auto room = mics.capture(20.0, 0.5f, 232);
    const auto spot = mics.capture(-9.0, -0.6f, 233);
    const auto lateStart = static_cast<std::int64_t>(late);

    GroupHistory stereoHistory;
    // Member 6 appears with channel 1 only, although it is flagged as linked stereo.
    const auto stereo = analyze({ lane(1, 0, reference, 0, true), lane(1, 1, referenceTail, lateStart, true),
                                  lane(5, 0, room, 0, true), lane(5, 1, room, 0, true), lane(6, 1, spot, 0, true) },
                                1, &stereoHistory);
    GroupHistory monoHistory;
    // The mono reference is the tail, not the whole capture, because the stereo reference is
    // usable only where both of its channels exist.
    const auto mono = analyze({ lane(1, 0, referenceTail, lateStart), lane(5, 0, room), lane(6, 1, spot) }, 1, &monoHistory);
    ASSERT_EQ(stereo.lanes.size(), 5u);
    ASSERT_EQ(mono.lanes.size(), 3u);

    // Member 6 has only a right channel and so gets the odd key 2 * 6 + 1 = 13, while the linked
    // pair of member 5 shares key 10.
    EXPECT_EQ(stereoHistory.memberKeys, (std::vector<std::uint32_t> { 2, 10, 13 }));
    EXPECT_EQ(stereoHistory.memberKeys, monoHistory.memberKeys);
    expectBusMeasured(mono.lanes[1], 20.0, 1);
    expectBusMeasured(mono.lanes[2], -9.0, -1);

    // Stereo recommendation -> the mono one with the same solution.
    for (const auto& [s, m] : { std::pair { 2u, 1u }, std::pair { 3u, 1u }, std::pair { 4u, 2u } })
    {
        SCOPED_TRACE(s);
        const LaneRecommendation& fromStereo = stereo.lanes[s];
        ASSERT_TRUE(fromStereo.busSolved);
        EXPECT_EQ(fromStereo.status, LaneStatus::measured);
        // Halving the sum of two equal samples gives the same sample back, so the averaged lanes
        // match the mono ones bit for bit and no tolerance is needed.
        EXPECT_EQ(fromStereo.bus.delay, mono.lanes[m].bus.delay);
        EXPECT_EQ(fromStereo.bus.polarity, mono.lanes[m].bus.polarity);
        EXPECT_EQ(fromStereo.bus.fitAfter, mono.lanes[m].bus.fitAfter);
        EXPECT_EQ(fromStereo.pair.overlap, n - late) << "the common window, not the lane's own capture";
    }
    EXPECT_EQ(stereo.groupGain[0], mono.groupGain[0]);
    EXPECT_EQ(stereo.midGroupGain[0], mono.midGroupGain[0]);
    EXPECT_EQ(stereo.groupGainNoTime[0], mono.groupGainNoTime[0]);
    // The common window is 96000 - 24000 = 72000 samples, which is 1.5 s.
    EXPECT_NEAR(stereo.fittedSeconds[0], 1.5, 1e-9);
}

TEST(GroupAnalysis, MemberCapturedElsewhereIsReanchoredByWholeBlocks)
{
    // Captures of 1.8 s, the member's reported 96 000 samples after the reference's.
    const std::int64_t referenceStart = 48'000;

    struct Case
    {
        double contentLag;
        std::uint64_t blockSize;
        double sampleRate;
        // The content lag less the nearest whole number of blocks, if it is re-anchored at all.
        // With blocks of 512, a lag of 1000 is nearest to two blocks and leaves -24, and -700 is
        // nearest to minus one block and leaves -188.
        double expectedOffset;
        // The default lets the cases that leave this out use captures of equal length.
        double memberShare = 1.0; // of the reference's capture length
    };
    // Content lags under 6 ms are left to the delay, even where the nearest whole block is
    // not 0 (200 of 256 samples); at 44.1 kHz 6 ms are 264.6 samples. A member with a shorter
    // capture (at least half the reference's) is re-anchored as well. Large host blocks widen
    // the search beyond 50 ms to two blocks.
    for (const Case c : { Case { 1000.0, 512, fs, 1000.0 - 1024.0 },
                          Case { -1000.0, 512, fs, -1000.0 + 1024.0 },
                          Case { -700.0, 512, fs, -700.0 + 512.0 },
                          Case { 200.0, 512, fs, 200.0 },
                          Case { 200.0, 256, fs, 200.0 },
                          Case { 270.0, 256, 44100.0, 270.0 - 256.0 },
                          Case { 1000.0, 512, fs, 1000.0 - 1024.0, 0.8 },
                          Case { 3996.0, 2048, fs, 3996.0 - 4096.0 } })
    {
        SCOPED_TRACE(testing::Message() << c.contentLag << " samples, blocks of " << c.blockSize << " at " << c.sampleRate);
        // 86400 samples at 48 kHz and 79380 at 44.1 kHz, both shorter than the 96000 between the
        // two starts. The reported intervals therefore do not overlap, and the lanes can be
        // matched only by their content.
        const auto n = static_cast<std::size_t>(1.8 * c.sampleRate);
        const Microphones mics = kit(n, 31, c.sampleRate);
        const auto reference = mics.capture(0.0, 0.8f, 301);
        auto member = mics.capture(c.contentLag, 0.7f, 302);
        // A share of 0.8 keeps 69120 of 86400 samples. That is more than half, as re-anchoring
        // asks, and more than the three quarters that joining the bus takes.
        member.resize(static_cast<std::size_t>(c.memberShare * static_cast<double>(n)));
        const std::vector<CapturedLane> lanes { lane(4, 0, reference, referenceStart, false, c.blockSize),
                                                lane(9, 0, member, referenceStart + 96'000, false, c.blockSize) };
        const auto result = analyze(lanes, 4, nullptr, c.sampleRate);
        ASSERT_EQ(result.lanes.size(), 2u);
        // In the last case 3996 samples lie beyond the 2400 of a 50 ms search but within two
        // blocks of 2048, so the lag is found and 4096 is taken off, leaving -100.
        expectBusMeasured(result.lanes[1], c.expectedOffset, 1);
    }
}

TEST(GroupAnalysis, PartlyCoveringLaneIsMeasuredOnItsOwnToAFractionOfASample)
{
    const std::size_t n = seconds(4.0);
    const Microphones mics = kit(n, 41);
    const auto reference = mics.capture(0.0, 0.8f, 401);
    const auto close = mics.capture(-12.0, 1.0f, 402);
    const auto late = mics.capture(37.3, -0.6f, 403);
    // The late microphone only captured the last 70 % of the passage.
    const std::size_t skipped = n - n * 7 / 10;
    // The tail begins at sample 57600 and holds 134400 of 192000 samples. That is less than three
    // quarters of the reference, so the lane stays out of the bus.
    const std::vector<float> lateTail(late.begin() + static_cast<std::ptrdiff_t>(skipped), late.end());

    GroupHistory history;
    const auto result = analyze({ lane(1, 0, reference, 0), lane(2, 0, close, 0), lane(3, 0, lateTail, static_cast<std::int64_t>(skipped)) },
                                1, &history);
    ASSERT_EQ(result.lanes.size(), 3u);
    // Key 6 is absent: the partly covering member is no lane of the bus, and the bus is solved for
    // the other two.
    EXPECT_EQ(history.memberKeys, (std::vector<std::uint32_t> { 2, 4 }));
    expectBusMeasured(result.lanes[1], -12.0, 1);

    const LaneRecommendation& partial = result.lanes[2];
    EXPECT_EQ(partial.status, LaneStatus::measured);
    EXPECT_FALSE(partial.busSolved);
    ASSERT_TRUE(partial.pair.valid);
    // The pair measurement is not bound to the bus grid, so it has to find the 0.3 of a sample as
    // well.
    EXPECT_NEAR(partial.pair.lag, 37.3, 0.1);
    EXPECT_LT(partial.pair.peak, -0.5);
    EXPECT_LT(partial.pair.correlation, -0.5);
    // The microphone is inverted, which only the negative peak and correlation show. The bus
    // fields keep their neutral values, so a reader must look at busSolved before using them.
    EXPECT_EQ(partial.bus.polarity, 1);
    EXPECT_EQ(partial.bus.fitAfter, 0.0);

    // Exactly three quarters of the reference window is enough to join the bus.
    const std::size_t quarter = n / 4;
    const std::vector<float> threeQuarters(late.begin() + static_cast<std::ptrdiff_t>(quarter), late.end());
    // Confirms in whole numbers that the capture lies exactly on the limit: 4 * 144000 = 3 *
    // 192000. A comparison that asked for more than three quarters would reject it.
    ASSERT_EQ(4 * threeQuarters.size(), 3 * n);
    const auto joined = analyze({ lane(1, 0, reference, 0), lane(2, 0, close, 0),
                                  lane(3, 0, threeQuarters, static_cast<std::int64_t>(quarter)) },
                                1, &history);
    EXPECT_EQ(history.memberKeys, (std::vector<std::uint32_t> { 2, 4, 6 }));
    expectBusMeasured(joined.lanes[2], 37.3, -1);
    // The overlap is the window shared by the bus, 144000 samples, now that the shorter lane is
    // part of it.
    EXPECT_EQ(joined.lanes[2].pair.overlap, n - quarter);
}

TEST(GroupAnalysis, SilentAndUnrelatedLanesGetNoResult)
{
    // Band-limited noise above 300 Hz for the source, a microphone that only picked up 35 Hz
    // rumble, and a muted one.
    const std::size_t n = seconds(3.0);
    const Microphones mics(testsignals::bandNoise(Microphones::sourceLength(n), fs, 300.0, 4000.0, 51), n);
    const auto reference = mics.capture(0.0, 0.8f, 501);
    const auto member = mics.capture(25.0, 0.7f, 502);
    std::vector<float> rumble(n);
    for (std::size_t i = 0; i < n; ++i)
        rumble[i] = static_cast<float>(0.01 * std::sin(2.0 * std::numbers::pi * 35.0 * static_cast<double>(i) / fs));
    std::vector<float> muted(n, 0.0f);
    // One NaN and one sample of 5e-5, about -86 dB below full scale, must not make the lane count
    // as carrying a signal.
    muted[10] = std::numeric_limits<float>::quiet_NaN();
    muted[20] = 5e-5f;

    // A linked stereo member whose right channel is muted: its left channel alone is its bus
    // lane, not averaged with silence.
    const auto left = mics.capture(-40.0, 0.7f, 503);
    const std::vector<float> mutedRight(n, 0.0f);

    GroupHistory history;
    const auto result = analyze({ lane(1, 0, reference), lane(2, 0, member), lane(3, 0, rumble), lane(4, 0, muted),
                                  lane(5, 0, left, 0, true), lane(5, 1, mutedRight, 0, true) },
                                1, &history);
    ASSERT_EQ(result.lanes.size(), 6u);
    expectBusMeasured(result.lanes[1], 25.0, 1);
    expectBusMeasured(result.lanes[4], -40.0, 1);
    // Key 6 is present, so the rumble does enter the bus and is turned down only by its solution.
    // The muted lanes, which would have keys 8 and 11, do not get that far.
    EXPECT_EQ(history.memberKeys, (std::vector<std::uint32_t> { 2, 4, 6, 10 }));

    // The rumble, the muted microphone and the muted right channel. The last one stays unusable
    // although its linked left channel was solved.
    for (const std::size_t r : { 2u, 3u, 5u })
    {
        SCOPED_TRACE(r);
        EXPECT_EQ(result.lanes[r].status, LaneStatus::unusable);
        EXPECT_FALSE(result.lanes[r].busSolved);
        EXPECT_FALSE(result.lanes[r].pair.valid);
    }
}

TEST(GroupAnalysis, HistoryGrowsWhileTheGroupIsUnchangedAndRestartsOtherwise)
{
    const std::size_t n = seconds(20.0);
    const Microphones mics = kit(n, 61);
    const auto reference = mics.capture(0.0, 0.8f, 601);
    const auto member = mics.capture(15.0, 0.9f, 602);
    const std::vector<float> shortReference(reference.begin(), reference.begin() + seconds(10.0));
    const std::vector<float> shortMember(member.begin(), member.begin() + seconds(10.0));

    // Both sets use the same ids and the same reference, so to the history they are one group;
    // only the capture length differs.
    const std::vector<CapturedLane> full { lane(1, 0, reference), lane(2, 0, member) };
    const std::vector<CapturedLane> half { lane(1, 0, shortReference), lane(2, 0, shortMember) };

    GroupHistory history;
    // Each pass adds its 20 seconds to the same history, and the lag must hold as the tables grow.
    for (const double expected : { 20.0, 40.0, 60.0 })
    {
        const auto result = analyze(full, 1, &history);
        EXPECT_NEAR(result.fittedSeconds[0], expected, 1e-9);
        expectBusMeasured(result.lanes[1], 15.0, 1);
    }
    // A shorter capture of the same group still adds to the history, 60 + 10 seconds.
    EXPECT_NEAR(analyze(half, 1, &history).fittedSeconds[0], 70.0, 1e-9);
    EXPECT_NEAR(history.tables.samples, 70.0 * fs, 1e-6);

    // The same audio from another member is another bus: the history starts again.
    const std::vector<CapturedLane> otherMember { lane(1, 0, shortReference), lane(3, 0, shortMember) };
    // Member 3 replaces member 2, which changes the keys from 2, 4 to 2, 6. The 70 seconds are
    // dropped and only the current 10 count.
    EXPECT_NEAR(analyze(otherMember, 1, &history).fittedSeconds[0], 10.0, 1e-9);
    EXPECT_EQ(history.memberKeys, (std::vector<std::uint32_t> { 2, 6 }));
    // Returning to the earlier member starts over as well: the history holds one group at a time
    // and does not bring back the tables it dropped.
    EXPECT_NEAR(analyze(half, 1, &history).fittedSeconds[0], 10.0, 1e-9);

    // Another reference: the history starts again from this analysis.
    const auto swapped = analyze(half, 2, &history);
    EXPECT_NEAR(swapped.fittedSeconds[0], 10.0, 1e-9);
    // With the roles exchanged, member 1 is 15 samples earlier than the new reference, so the sign
    // turns.
    expectBusMeasured(swapped.lanes[0], -15.0, 1);
    // The reference key stands first even though it is the larger one; the ascending order applies
    // to the members after it.
    EXPECT_EQ(history.memberKeys, (std::vector<std::uint32_t> { 4, 2 }));
    EXPECT_EQ(history.referenceId, 2u);
}

TEST(GroupAnalysis, ShortCommonWindowFallsBackToPairMeasurement)
{
    // 43200 samples are too few for the group solve, whereas the 1.5 s window of the stereo test
    // is enough.
    const std::size_t n = seconds(0.9);
    const Microphones mics = kit(n, 71);
    const auto reference = mics.capture(0.0, 0.8f, 701);
    const auto member = mics.capture(10.25, 0.8f, 702);

    GroupHistory history;
    // The history is filled with the keys and reference this analysis would use itself, so a solve
    // would accept it as the same group. The odd sample count then reveals whether it was touched.
    history.memberKeys = { 2, 4 };
    history.referenceId = 1;
    history.tables.samples = 123.0;
    const auto result = analyze({ lane(1, 0, reference), lane(2, 0, member) }, 1, &history);

    ASSERT_TRUE(result.success);
    EXPECT_FALSE(result.groupGainValid[0]);
    EXPECT_EQ(result.groupGain[0], 0.0);
    EXPECT_EQ(result.fittedSeconds[0], 0.0);
    // Without a group solve the reference is not marked as solved either.
    EXPECT_FALSE(result.lanes[0].busSolved);
    const LaneRecommendation& pair = result.lanes[1];
    EXPECT_EQ(pair.status, LaneStatus::measured);
    EXPECT_FALSE(pair.busSolved);
    // The quarter sample can be resolved because this lag comes from the pair measurement and not
    // from the bus grid.
    EXPECT_NEAR(pair.pair.lag, 10.25, 0.1);
    EXPECT_GT(pair.pair.peak, 0.5);
    // A skipped group solve leaves the history alone.
    EXPECT_EQ(history.tables.samples, 123.0);
    EXPECT_EQ(history.memberKeys, (std::vector<std::uint32_t> { 2, 4 }));
}

TEST(GroupAnalysis, LanesWithoutReferenceOrOverlapAreReportedAsSuch)
{
    const std::size_t n = seconds(1.5);
    const Microphones mics = kit(n, 81);
    const auto reference = mics.capture(0.0, 0.8f, 801);
    const auto member = mics.capture(5.0, 0.8f, 802);
    const std::vector<float> shortMember(member.begin(), member.begin() + seconds(0.5));
    constexpr auto farAway = std::numeric_limits<std::int64_t>::max() - 1000;

    // The reference member captured only its right channel: left lanes have nothing to
    // compare with.
    const auto rightOnly = analyze({ lane(1, 1, reference), lane(2, 0, member), lane(2, 1, member) }, 1);
    // One lane of the reference member, on either channel, is enough for the analysis to succeed;
    // lanes it cannot serve are told so by their own status.
    ASSERT_TRUE(rightOnly.success);
    EXPECT_EQ(rightOnly.lanes[0].status, LaneStatus::reference);
    EXPECT_EQ(rightOnly.lanes[1].status, LaneStatus::noReferenceLane);
    EXPECT_EQ(rightOnly.lanes[2].status, LaneStatus::measured);
    EXPECT_NEAR(rightOnly.lanes[2].pair.lag, 5.0, 0.1);

    // Too short to be re-anchored at another position, an interval past the timeline's end,
    // and a stereo member elsewhere whose left channel is silent: it has nothing to be
    // re-anchored by, so its right channel stays apart too.
    const std::vector<float> silence(n, 0.0f);
    // Twenty capture lengths away, so nothing overlaps by position and only re-anchoring could
    // bring this member back.
    const auto elsewhere = 20 * static_cast<std::int64_t>(n);
    const auto apart = analyze({ lane(1, 0, reference, 0), lane(2, 0, shortMember, 10 * static_cast<std::int64_t>(n)),
                                 lane(3, 0, member, farAway), lane(4, 0, silence, elsewhere, true),
                                 lane(4, 1, member, elsewhere, true) },
                               1);
    // The capture holds 24000 samples, under half of the reference's 72000, and is therefore not
    // re-anchored.
    EXPECT_EQ(apart.lanes[1].status, LaneStatus::noOverlap);
    // The start lies 1000 below the largest 64-bit value, so adding 72000 samples would overflow.
    // Such a lane has to come out as having no overlap.
    EXPECT_EQ(apart.lanes[2].status, LaneStatus::noOverlap);
    EXPECT_EQ(apart.lanes[3].status, LaneStatus::unusable);
    // The right channel holds good audio, but a member is re-anchored through its left channel,
    // and that one is silent.
    EXPECT_EQ(apart.lanes[4].status, LaneStatus::noOverlap);
    EXPECT_FALSE(apart.lanes[4].pair.valid);
    EXPECT_FALSE(apart.lanes[1].pair.valid);

    // No lane of the reference member at all.
    const auto missing = analyze({ lane(2, 0, member) }, 1);
    // With no reference lane there is nothing to report per lane, yet the result still names the
    // group and reference that were asked for.
    EXPECT_FALSE(missing.success);
    EXPECT_TRUE(missing.lanes.empty());
    EXPECT_EQ(missing.referenceId, 1u);
    EXPECT_EQ(missing.group, testGroup);
}

TEST(GroupAnalysis, BadRatesAndEmptyCapturesGiveNoMeasurement)
{
    const std::size_t n = seconds(1.5);
    const Microphones mics = kit(n, 91);
    const auto reference = mics.capture(0.0, 0.8f, 901);
    const auto member = mics.capture(5.0, 0.8f, 902);

    for (const double rate : { 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() })
    {
        SCOPED_TRACE(rate);
        GroupHistory history;
        // Calls analyzeGroup directly, because analyze() would turn these rates into a sample
        // count, and converting NaN, infinity or a negative number to an unsigned integer is
        // undefined. 2400 is the 50 ms range at 48 kHz.
        const auto result = analyzeGroup(std::vector<CapturedLane> { lane(1, 0, reference), lane(2, 0, member) },
                                         testGroup, 1, rate, 2400, BusSolverSettings {}, &history);
        ASSERT_TRUE(result.success);
        // The reference is found, so the call succeeds, but nothing is measured and the member
        // keeps the status pending.
        EXPECT_EQ(result.lanes[1].status, LaneStatus::pending);
        EXPECT_FALSE(result.lanes[1].pair.valid);
        EXPECT_FALSE(result.groupGainValid[0]);
        // A rejected rate must not leave anything in the history that a later analysis would build
        // on.
        EXPECT_TRUE(history.memberKeys.empty());
        EXPECT_EQ(history.tables.laneCount, 0u);
    }

    const std::vector<float> nothing;
    const auto empty = analyze({ lane(1, 0, nothing), lane(2, 0, nothing), lane(3, 0, member) }, 1);
    ASSERT_TRUE(empty.success);
    EXPECT_EQ(empty.lanes[0].status, LaneStatus::reference);
    // An empty reference keeps its role and simply reports an overlap of 0.
    EXPECT_EQ(empty.lanes[0].pair.overlap, 0u);
    EXPECT_EQ(empty.lanes[1].status, LaneStatus::unusable);
    // Member 3 has usable audio but no reference samples to meet, so it is told apart from member
    // 2, whose own capture is empty.
    EXPECT_EQ(empty.lanes[2].status, LaneStatus::noOverlap);
    EXPECT_FALSE(empty.groupGainValid[0]);
}
