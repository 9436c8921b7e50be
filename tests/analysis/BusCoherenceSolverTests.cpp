#include "analysis/BusCoherenceSolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

using namespace phasewell;

namespace
{

// Tables of lanes built from arrivals of sources whose band autocorrelations are known, so
// that every expected delay is exact. Lane i = sum of gain * source(n - time); different
// sources do not correlate.
struct Arrival
{
    double gain = 1.0;
    double time = 0.0; // samples; positive: later than the source
    int source = 0;
};
using ModelLane = std::vector<Arrival>;
using Autocorrelation = std::function<double(double)>;

constexpr double rate48k = 48000.0;

// A low-band source: energy around 120 Hz, correlated over a few milliseconds.
double lowBandShape(double lag)
{
    return std::cos(2.0 * std::numbers::pi * 120.0 * lag / rate48k) * std::exp(-(lag / 120.0) * (lag / 120.0));
}

double midBandShape(double lag)
{
    return std::cos(2.0 * std::numbers::pi * 1500.0 * lag / rate48k) * std::exp(-(lag / 24.0) * (lag / 24.0));
}

// A broadband click: correlated over a few samples only, so that separate arrivals give
// separate peaks.
double clickShape(double lag)
{
    return std::exp(-(lag / 4.0) * (lag / 4.0));
}

double noCorrelation(double)
{
    return 0.0;
}

BusTables modelTables(const std::vector<ModelLane>& lanes,
                      const Autocorrelation& low,
                      const Autocorrelation& mid,
                      double sampleRate = rate48k)
{
    BusTables tables;
    const double maxDelay = 5.0 * sampleRate * 0.001;
    const auto laneCount = lanes.size();
    tables.laneCount = laneCount;
    tables.rate = 1.0;
    tables.radius = static_cast<std::uint64_t>(std::ceil(2.0 * maxDelay)) + 4;
    tables.sampleRate = sampleRate;
    tables.maxDelayMs = 5.0;
    tables.samples = 20.0 * sampleRate;

    const auto radius = static_cast<int>(tables.radius);
    const auto table = [&](const ModelLane& a, const ModelLane& b, const Autocorrelation& shape) {
        std::vector<double> values(2 * tables.radius + 1, 0.0);
        for (int k = -radius; k <= radius; ++k)
            for (const Arrival& x : a)
                for (const Arrival& y : b)
                    if (x.source == y.source)
                        values[static_cast<std::size_t>(k + radius)] += x.gain * y.gain * shape(k - (y.time - x.time));
        return values;
    };
    for (const ModelLane& a : lanes)
        for (const ModelLane& b : lanes)
        {
            tables.lowTables.push_back(table(a, b, low));
            tables.midTables.push_back(table(a, b, mid));
        }
    return tables;
}

ModelLane arrival(double time, double gain = 1.0)
{
    return { Arrival { gain, time } };
}

// Correlated over a few samples and exactly 0 beyond, so that table values at separate
// arrivals do not overlap and equal sums are equal to the last bit.
double tentShape(double lag)
{
    return std::max(0.0, 1.0 - std::abs(lag) / 4.0);
}

const BusSolverSettings defaultSettings {};

} // namespace

TEST(BusCoherenceSolver, DelayedAndInvertedLanesAreAlignedAndSumMoreStrongly)
{
    struct Case
    {
        double gain;
        int polarity;
    };
    for (const Case c : { Case { 0.8, 1 }, Case { -0.8, -1 } })
    {
        SCOPED_TRACE(c.gain);
        const auto solution = solveBusCoherence(modelTables({ arrival(0.0), arrival(48.0, c.gain) }, lowBandShape, midBandShape),
                                                defaultSettings);
        ASSERT_TRUE(solution.valid);
        ASSERT_EQ(solution.lanes.size(), 2u);

        const BusLaneSolution& reference = solution.lanes[0];
        EXPECT_EQ(reference.delay, 0.0);
        EXPECT_EQ(reference.polarity, 1);

        const BusLaneSolution& lane = solution.lanes[1];
        EXPECT_NEAR(lane.delay, 48.0, 1e-9);
        EXPECT_EQ(lane.polarity, c.polarity);
        // Without delays the 1 ms offset still leaves the 120 Hz content mostly in phase.
        EXPECT_EQ(lane.polarityNoTime, c.polarity);
        EXPECT_GT(lane.fitAfter, 0.99);
        EXPECT_LT(std::abs(lane.fitBefore), lane.fitAfter - 0.2);
        EXPECT_NEAR(reference.fitAfter, lane.fitAfter, 1e-9);

        // Two equal-phase lanes of gains 1 and 0.8: (1.8^2) / (1 + 0.64 + 2 * 0.8 * A(48)).
        const double baseline = 1.0 + 0.64 + c.gain * 2.0 * lowBandShape(48.0);
        EXPECT_NEAR(solution.lowGainDb, 10.0 * std::log10(1.8 * 1.8 / baseline), 1e-6);
        EXPECT_GT(solution.midGainDb, 0.0);
        // Polarity alone turns an inverted lane upright: 1 + 0.64 + 2 * 0.8 * A(48) over the
        // baseline; an upright lane gains nothing from it.
        const double polarityOnly = 1.0 + 0.64 + 2.0 * std::abs(c.gain) * lowBandShape(48.0);
        EXPECT_NEAR(solution.lowGainNoTimeDb, 10.0 * std::log10(polarityOnly / baseline), 1e-6);
    }
}

TEST(BusCoherenceSolver, ThreeLanesAreSolvedAgainstEachOther)
{
    const auto solution = solveBusCoherence(
        modelTables({ arrival(0.0), arrival(-35.0, 0.9), arrival(90.0, -0.7), arrival(150.0, -1.0) }, lowBandShape, midBandShape),
        defaultSettings);
    ASSERT_TRUE(solution.valid);
    ASSERT_EQ(solution.lanes.size(), 4u);
    EXPECT_NEAR(solution.lanes[1].delay, -35.0, 1e-9);
    EXPECT_EQ(solution.lanes[1].polarity, 1);
    EXPECT_NEAR(solution.lanes[2].delay, 90.0, 1e-9);
    EXPECT_EQ(solution.lanes[2].polarity, -1);
    EXPECT_NEAR(solution.lanes[3].delay, 150.0, 1e-9);
    EXPECT_EQ(solution.lanes[3].polarity, -1);
    for (const BusLaneSolution& lane : solution.lanes)
    {
        EXPECT_GT(lane.fitAfter, 0.999);
        EXPECT_LT(lane.fitBefore, 0.9);
    }
    EXPECT_GT(solution.lowGainDb, solution.lowGainNoTimeDb);
}

TEST(BusCoherenceSolver, DelaysStayWithinRangeAndReachItsEnds)
{
    // 6.25 ms is beyond the 5 ms range; the end of the range is the best that can be done.
    const auto beyond = solveBusCoherence(modelTables({ arrival(0.0), arrival(300.0) }, lowBandShape, midBandShape),
                                          defaultSettings);
    ASSERT_TRUE(beyond.valid);
    EXPECT_NEAR(beyond.lanes[1].delay, 240.0, 1e-9);

    // At 96 kHz the grid step is 1.92 samples; the summed grid must still reach +5 ms.
    const double rate96k = 96000.0;
    const auto clicks = [](double lag) { return clickShape(lag * 0.5); };
    const auto atEnd = solveBusCoherence(modelTables({ arrival(0.0), arrival(480.0) }, clicks, clicks, rate96k),
                                         defaultSettings);
    ASSERT_TRUE(atEnd.valid);
    EXPECT_NEAR(atEnd.lanes[1].delay, 480.0, 1e-6);
    EXPECT_GT(atEnd.lanes[1].fitAfter, 0.99);

    const auto atStart = solveBusCoherence(modelTables({ arrival(0.0), arrival(-480.0) }, clicks, clicks, rate96k),
                                           defaultSettings);
    EXPECT_NEAR(atStart.lanes[1].delay, -480.0, 1e-9);
}

TEST(BusCoherenceSolver, TiesKeepTheEarlierCandidate)
{
    // Nothing in common with the reference: delay 0 and polarity +1 score highest or equal.
    const ModelLane otherSource { Arrival { 1.0, 0.0, 1 } };
    const auto unrelated = solveBusCoherence(modelTables({ arrival(0.0), otherSource }, lowBandShape, midBandShape),
                                             defaultSettings);
    ASSERT_TRUE(unrelated.valid);
    EXPECT_EQ(unrelated.lanes[1].delay, 0.0);
    EXPECT_EQ(unrelated.lanes[1].polarity, 1);
    EXPECT_EQ(unrelated.lanes[1].polarityNoTime, 1);
    EXPECT_EQ(unrelated.lanes[1].fitAfter, 0.0);

    // Two equal arrivals at -24 and +24 samples score the same; the more negative delay wins.
    const ModelLane echo { Arrival { 1.0, -24.0 }, Arrival { 1.0, 24.0 } };
    const auto symmetric = solveBusCoherence(modelTables({ arrival(0.0), echo }, clickShape, clickShape), defaultSettings);
    EXPECT_NEAR(symmetric.lanes[1].delay, -24.0, 1e-9);
    EXPECT_EQ(symmetric.lanes[1].polarity, 1);

    // An arrival of opposite polarity at +24 as strong as the one at -24: +1 is tried first.
    const ModelLane mixed { Arrival { -1.0, -24.0 }, Arrival { 1.0, 24.0 } };
    const auto polarityTie = solveBusCoherence(modelTables({ arrival(0.0), mixed }, clickShape, clickShape), defaultSettings);
    EXPECT_NEAR(polarityTie.lanes[1].delay, 24.0, 1e-9);
    EXPECT_EQ(polarityTie.lanes[1].polarity, 1);
}

TEST(BusCoherenceSolver, SmallDelaysAreSlightlyPreferred)
{
    // Equal arrivals at -10 and +5 samples: without the delay penalty the more negative one
    // would win the tie.
    const ModelLane echo { Arrival { 1.0, -10.0 }, Arrival { 1.0, 5.0 } };
    const auto solution = solveBusCoherence(modelTables({ arrival(0.0), echo }, clickShape, clickShape), defaultSettings);
    ASSERT_TRUE(solution.valid);
    EXPECT_NEAR(solution.lanes[1].delay, 5.0, 1e-9);

    // The penalty is tiny: a 1 % stronger arrival further out still wins.
    const ModelLane louder { Arrival { 1.01, -10.0 }, Arrival { 1.0, 5.0 } };
    const auto louderSolution = solveBusCoherence(modelTables({ arrival(0.0), louder }, clickShape, clickShape), defaultSettings);
    EXPECT_NEAR(louderSolution.lanes[1].delay, -10.0, 1e-9);
}

TEST(BusCoherenceSolver, BandWithoutEnergyDropsOutOfTheObjective)
{
    const auto solution = solveBusCoherence(modelTables({ arrival(0.0), arrival(60.0, -1.0) }, lowBandShape, noCorrelation),
                                            defaultSettings);
    ASSERT_TRUE(solution.valid);
    EXPECT_NEAR(solution.lanes[1].delay, 60.0, 1e-9);
    EXPECT_EQ(solution.lanes[1].polarity, -1);
    EXPECT_EQ(solution.midGainDb, 0.0);
    EXPECT_GT(solution.lowGainDb, 0.0);
}

TEST(BusCoherenceSolver, NoPassesKeepsTheBaseline)
{
    BusSolverSettings settings;
    settings.passes = 0;
    const auto solution = solveBusCoherence(modelTables({ arrival(0.0), arrival(48.0, -1.0) }, lowBandShape, midBandShape),
                                            settings);
    ASSERT_TRUE(solution.valid);
    for (const BusLaneSolution& lane : solution.lanes)
    {
        EXPECT_EQ(lane.delay, 0.0);
        EXPECT_EQ(lane.polarity, 1);
        EXPECT_EQ(lane.polarityNoTime, 1);
        EXPECT_EQ(lane.fitBefore, lane.fitAfter);
    }
    EXPECT_EQ(solution.lowGainDb, 0.0);
    EXPECT_EQ(solution.midGainDb, 0.0);
    EXPECT_EQ(solution.lowGainNoTimeDb, 0.0);
}

TEST(BusCoherenceSolver, UnusableTablesGiveAnInvalidSolution)
{
    const BusTables good = modelTables({ arrival(0.0), arrival(10.0) }, lowBandShape, midBandShape);
    ASSERT_TRUE(solveBusCoherence(good, defaultSettings).valid);

    std::vector<BusTables> bad;
    bad.push_back({});
    bad.push_back(modelTables({ arrival(0.0) }, lowBandShape, midBandShape));
    bad.push_back(good);
    bad.back().samples = 0.0;
    bad.push_back(good);
    bad.back().midTables.pop_back();
    bad.push_back(good);
    bad.back().lowTables[1].resize(3);
    bad.push_back(good);
    bad.back().laneCount = 3;

    for (std::size_t i = 0; i < bad.size(); ++i)
    {
        SCOPED_TRACE(i);
        const auto solution = solveBusCoherence(bad[i], defaultSettings);
        EXPECT_FALSE(solution.valid);
        EXPECT_TRUE(solution.lanes.empty());
        EXPECT_EQ(solution.lowGainDb, 0.0);
    }
}

TEST(BusCoherenceSolver, StrongestLaneIsPlacedFirstAndLaterPassesKeepEqualChoices)
{
    // Lane P carries the reference's source 30 samples late and a second source 30 samples
    // early; lane Q carries the reference's source in time, twice as loud, and the second
    // source three times as loud. P correlates more strongly with the reference (1 / sqrt 2
    // against 2 / sqrt 13), so P is placed first and takes +30 against the reference alone;
    // Q then stays at 0. With Q in place, P scores 1 + 2 at +30 and 3 at -30: a tie, which
    // later passes settle by keeping +30. Placing Q first, or starting a later pass from the
    // baseline, lands P on -30 instead.
    const ModelLane p { Arrival { 1.0, 30.0, 0 }, Arrival { 1.0, -30.0, 1 } };
    const ModelLane q { Arrival { 2.0, 0.0, 0 }, Arrival { 3.0, 0.0, 1 } };
    struct Case
    {
        const char* name;
        std::vector<ModelLane> lanes;
        std::size_t p;
        std::size_t q;
    };
    const Case cases[] = {
        { "P listed first", { arrival(0.0), p, q }, 1, 2 },
        { "Q listed first", { arrival(0.0), q, p }, 2, 1 },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto solution = solveBusCoherence(modelTables(c.lanes, tentShape, noCorrelation), defaultSettings);
        ASSERT_TRUE(solution.valid);
        ASSERT_EQ(solution.lanes.size(), 3u);
        EXPECT_EQ(solution.lanes[c.p].delay, 30.0);
        EXPECT_EQ(solution.lanes[c.p].polarity, 1);
        EXPECT_EQ(solution.lanes[c.q].delay, 0.0);
        EXPECT_EQ(solution.lanes[c.q].polarity, 1);
    }
}

TEST(BusCoherenceSolver, MidBandCountsWithItsWeight)
{
    // The low band puts the lane 20 samples late (at 0.8 of the reference's level), the mid
    // band 20 samples early (at full level). Normalised, the low band scores 2 * 0.8 / 1.64 =
    // 0.976 and the mid band the weight times 1, so the weight decides.
    BusTables tables = modelTables({ arrival(0.0), arrival(20.0, 0.8) }, clickShape, clickShape);
    tables.midTables = modelTables({ arrival(0.0), arrival(-20.0) }, clickShape, clickShape).midTables;
    struct Case
    {
        double midBandWeight;
        double delay;
    };
    for (const Case c : { Case { 0.5, 20.0 }, Case { 0.0, 20.0 }, Case { 1.0, -20.0 } })
    {
        SCOPED_TRACE(c.midBandWeight);
        BusSolverSettings settings;
        settings.midBandWeight = c.midBandWeight;
        const auto solution = solveBusCoherence(tables, settings);
        ASSERT_TRUE(solution.valid);
        EXPECT_NEAR(solution.lanes[1].delay, c.delay, 1e-9);
    }
}
