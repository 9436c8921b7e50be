#include "analysis/PairAnalysis.h"

#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace
{

using phasewell::analyzePair;
using phasewell::PairAnalysis;
namespace ts = phasewell::testsignals;

constexpr double rate = 48000.0;
constexpr std::size_t twentySeconds = 20 * 48000;
constexpr std::size_t maxLag = 2400; // 50 ms, as the group analysis passes it

PairAnalysis measure(const std::vector<float>& reference, const std::vector<float>& lane, std::size_t lagLimit = maxLag,
                     double sampleRate = rate)
{
    return analyzePair(reference, lane, sampleRate, lagLimit);
}

void expectAllZero(const PairAnalysis& result)
{
    EXPECT_FALSE(result.valid);
    EXPECT_EQ(result.lag, 0.0);
    EXPECT_EQ(result.correlation, 0.0);
    EXPECT_EQ(result.strength, 0.0);
    EXPECT_EQ(result.overlap, 0u);
    EXPECT_EQ(result.peak, 0.0);
}

struct DelayCase
{
    const char* name;
    std::size_t length;     // 20 s: spectral search; 10 000 samples: time-domain search
    std::ptrdiff_t delay;   // lane later than the reference by this many samples
    float gain;             // -1: inverted lane
};

// A close microphone and an overhead: the lane is the reference delayed, possibly inverted,
// with its own noise on top.
TEST(PairAnalysis, FindsDelayAndPolarityOfRealisticTracks)
{
    const DelayCase cases[] = {
        {"spectral, later", twentySeconds, 37, 1.0f},
        {"spectral, later, inverted", twentySeconds, 37, -1.0f},
        {"spectral, earlier", twentySeconds, -120, 0.7f},
        {"time domain, later", 10000, 37, 1.0f},
        {"time domain, later, inverted", 10000, 37, -1.0f},
        {"time domain, earlier", 10000, -21, 0.5f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto reference = ts::drumHits(c.length, rate, 3);
        auto lane = ts::delayed(reference, c.delay, c.gain);
        ts::addNoise(lane, 4, 0.02f);

        const auto result = measure(reference, lane);
        ASSERT_TRUE(result.valid);
        EXPECT_NEAR(result.lag, static_cast<double>(c.delay), 0.1);
        EXPECT_EQ(result.peak < 0.0, c.gain < 0.0);
        EXPECT_GT(result.strength, 0.8);
        EXPECT_EQ(result.strength, std::abs(result.peak));
        EXPECT_EQ(result.correlation < 0.0, c.gain < 0.0);
        EXPECT_GT(std::abs(result.correlation), 0.9);
        // The Pearson correlation runs over the overlap at the rounded lag.
        EXPECT_EQ(result.overlap, c.length - static_cast<std::size_t>(std::abs(c.delay)));
        if (c.length < 2 * 8192)
        {
            EXPECT_EQ(result.peak, result.correlation) << "short buffers are measured in the time domain";
        }
    }
}

TEST(PairAnalysis, MeasuresFractionalDelays)
{
    const auto reference = ts::exactBandNoise(twentySeconds, rate, 50.0, 10000.0, 5);
    const auto lane = ts::exactBandNoise(twentySeconds, rate, 50.0, 10000.0, 5, 10.5);
    const auto result = measure(reference, lane);
    ASSERT_TRUE(result.valid);
    EXPECT_NEAR(result.lag, 10.5, 0.1);
    // Every bin of the band is equally coherent, and at the nearest whole lag half a sample
    // out of phase: the peak is the mean of cos(pi f / fs) over 50..10000 Hz, about 0.93.
    EXPECT_NEAR(result.peak, 0.93, 0.01);
}

TEST(PairAnalysis, CopyOfReferenceGivesLagZero)
{
    const auto reference = ts::drumHits(twentySeconds, rate, 8);
    const auto result = measure(reference, reference);
    ASSERT_TRUE(result.valid);
    EXPECT_NEAR(result.lag, 0.0, 1e-9);
    EXPECT_NEAR(result.peak, 1.0, 1e-9);
    EXPECT_NEAR(result.correlation, 1.0, 1e-12);
    EXPECT_EQ(result.overlap, twentySeconds);
}

// A loop of one short noise burst correlates perfectly at every multiple of its period; the
// search keeps lag 0 among equally good lags.
TEST(PairAnalysis, RepeatingPatternKeepsLagZero)
{
    const auto pattern = ts::whiteNoise(64, 14);
    std::vector<float> loop;
    while (loop.size() < 10000)
        loop.insert(loop.end(), pattern.begin(), pattern.end());
    loop.resize(10000);

    const auto result = measure(loop, loop);
    ASSERT_TRUE(result.valid);
    EXPECT_EQ(result.lag, 0.0);
    EXPECT_EQ(result.correlation, 1.0);
}

// Unrelated tracks have no coherent bin; the time-domain search then reports its best,
// weak, correlation.
TEST(PairAnalysis, UnrelatedTracksFallBackToTheTimeDomain)
{
    const auto a = ts::bandNoise(twentySeconds, rate, 50.0, 8000.0, 15);
    const auto b = ts::bandNoise(twentySeconds, rate, 50.0, 8000.0, 16);
    const auto result = measure(a, b);
    if (result.valid)
    {
        EXPECT_EQ(result.peak, result.correlation);
        EXPECT_LT(result.strength, 0.1);
    }
}

// Two unrelated sources reach the lane at 2 ms and at 12 ms, each in its own band, so the
// correlation has two peaks whose heights follow the bands' widths. Beyond 10 ms a peak is
// marked down by 30 %, at 2 ms by 6 %.
TEST(PairAnalysis, DistancePenaltyPrefersTheNearPeak)
{
    struct Case
    {
        double farBandWidthHz; // near band is 1000 Hz wide
        double expectedLag;
    };
    const std::size_t length = 8 * 48000;
    const double nearDelay = 96; // 2 ms
    const double farDelay = 576; // 12 ms
    const auto nearSource = ts::exactBandNoise(length, rate, 200.0, 1200.0, 21);
    const auto nearLane = ts::exactBandNoise(length, rate, 200.0, 1200.0, 21, nearDelay);
    for (const auto& c : {Case{1000.0, nearDelay}, Case{1200.0, nearDelay}, Case{2000.0, farDelay}})
    {
        SCOPED_TRACE(c.farBandWidthHz);
        const double farHigh = 3000.0 + c.farBandWidthHz;
        const auto farSource = ts::exactBandNoise(length, rate, 3000.0, farHigh, 22);
        const auto farLane = ts::exactBandNoise(length, rate, 3000.0, farHigh, 22, farDelay);

        const auto result = measure(ts::mix(nearSource, farSource), ts::mix(nearLane, farLane));
        ASSERT_TRUE(result.valid);
        // The other source's ripple tilts the refinement a little; the choice of peak is
        // what matters here.
        EXPECT_NEAR(result.lag, c.expectedLag, 0.5);
    }
}

// Room rumble below 40 Hz that reaches the lane 1500 samples early, over music that the
// lane's own noise makes only moderately coherent. The rumble lies below the measured band:
// it neither moves the lag nor takes weight from the peak.
TEST(PairAnalysis, RumbleBelowTheBandIsIgnored)
{
    for (const double sampleRate : {44100.0, 48000.0})
    {
        SCOPED_TRACE(sampleRate);
        const auto n = static_cast<std::size_t>(10.0 * sampleRate);
        const auto reference = ts::mix(ts::exactBandNoise(n, sampleRate, 2.0, 38.0, 31, 0.0, 0.3f),
                                       ts::exactBandNoise(n, sampleRate, 300.0, 3000.0, 32));
        auto lane = ts::mix(ts::exactBandNoise(n, sampleRate, 2.0, 38.0, 31, -1500.0, 0.3f),
                            ts::exactBandNoise(n, sampleRate, 300.0, 3000.0, 32, 50.25));
        ts::addNoise(lane, 33, 2.0f);

        const auto result = measure(reference, lane, static_cast<std::size_t>(0.05 * sampleRate), sampleRate);
        ASSERT_TRUE(result.valid);
        EXPECT_NEAR(result.lag, 50.25, 0.1);
        EXPECT_GT(result.peak, 0.9);
    }
}

// At 96 kHz the 50 ms search radius needs 32768-point frames: a noisy room microphone 4500
// samples late still shares most of each frame with the reference, so enough bins stay
// coherent for the spectral search and its peak.
TEST(PairAnalysis, LongLagAt96kHzIsMeasuredSpectrally)
{
    const double rate96k = 96000.0;
    const std::size_t n = 20 * 96000;
    const auto reference = ts::exactBandNoise(n, rate96k, 50.0, 10000.0, 5);
    auto lane = ts::exactBandNoise(n, rate96k, 50.0, 10000.0, 5, 4500.5);
    ts::addNoise(lane, 6, 1.2f);

    const auto result = measure(reference, lane, 4800, rate96k);
    ASSERT_TRUE(result.valid);
    EXPECT_NEAR(result.lag, 4500.5, 0.1);
    EXPECT_GT(result.peak, 0.9);
    EXPECT_LT(result.correlation, 0.5) << "the Pearson correlation carries the lane's own noise";
}

// A peak at the edge of the search radius has no neighbour on one side and is not refined.
TEST(PairAnalysis, PeakAtSearchEdgeIsNotRefined)
{
    const auto reference = ts::exactBandNoise(twentySeconds, rate, 50.0, 10000.0, 6);
    const auto lane = ts::exactBandNoise(twentySeconds, rate, 50.0, 10000.0, 6, 100.5);

    const auto atEdge = measure(reference, lane, 100);
    ASSERT_TRUE(atEdge.valid);
    EXPECT_EQ(atEdge.lag, 100.0);

    const auto inside = measure(reference, lane, 200);
    ASSERT_TRUE(inside.valid);
    EXPECT_NEAR(inside.lag, 100.5, 0.1);
}

TEST(PairAnalysis, BuffersOfDifferentLengthUseTheShorter)
{
    const auto reference = ts::drumHits(twentySeconds, rate, 9);
    auto lane = ts::delayed(reference, 37);
    lane.resize(15 * 48000);

    for (const auto& [ref, ln, expectedLag] : {std::tuple{reference, lane, 37.0}, std::tuple{lane, reference, -37.0}})
    {
        const auto result = measure(ref, ln);
        ASSERT_TRUE(result.valid);
        EXPECT_NEAR(result.lag, expectedLag, 0.1);
        EXPECT_GT(result.correlation, 0.99);
    }
}

TEST(PairAnalysis, RefusesBadInputWithAllFieldsZero)
{
    const auto audio = ts::drumHits(48000, rate, 1);
    const std::vector<float> empty;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    for (const double badRate : {0.0, -48000.0, nan, inf, -inf, 0.5})
    {
        SCOPED_TRACE(badRate);
        expectAllZero(measure(audio, audio, maxLag, badRate));
    }
    expectAllZero(measure(empty, audio));
    expectAllZero(measure(audio, empty));
}

TEST(PairAnalysis, SilenceGivesNoResult)
{
    const std::vector<float> silence(3 * 48000, 0.0f);
    const auto audio = ts::drumHits(3 * 48000, rate, 2);
    expectAllZero(measure(silence, silence));
    expectAllZero(measure(silence, audio));
    expectAllZero(measure(std::vector<float>(10000, 0.0f), std::vector<float>(10000, 0.0f)));
}

TEST(PairAnalysis, NonFiniteSamplesReadAsZero)
{
    for (const std::size_t length : {twentySeconds, std::size_t{10000}})
    {
        SCOPED_TRACE(length);
        const auto reference = ts::drumHits(length, rate, 12);
        auto lane = ts::delayed(reference, 37);
        auto poisonedReference = reference;
        auto poisonedLane = lane;
        const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity()};
        for (std::size_t i = 0; i < 60; ++i)
        {
            const std::size_t at = (i * 7919) % length;
            poisonedReference[at] = specials[i % 3];
            poisonedLane[(at * 3) % length] = specials[(i + 1) % 3];
        }

        const auto result = measure(poisonedReference, poisonedLane);
        ASSERT_TRUE(result.valid);
        EXPECT_NEAR(result.lag, 37.0, 0.1);
        EXPECT_TRUE(std::isfinite(result.correlation));
        EXPECT_GT(result.correlation, 0.9);
        EXPECT_TRUE(std::isfinite(result.peak));
    }
}

// A huge search radius must not turn the coarse scan into an endless loop.
TEST(PairAnalysis, UnboundedSearchRadiusStaysBounded)
{
    const auto reference = ts::drumHits(10000, rate, 13);
    const auto lane = ts::delayed(reference, 300, -1.0f);
    const auto result = measure(reference, lane, std::numeric_limits<std::size_t>::max());
    ASSERT_TRUE(result.valid);
    EXPECT_NEAR(result.lag, 300.0, 0.1);
    EXPECT_LT(result.peak, -0.9);
}

} // namespace
