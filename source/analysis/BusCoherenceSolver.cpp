#include "analysis/BusCoherenceSolver.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>

namespace phasewell
{
namespace
{

// One lane's delay (samples, positive: the lane is later and moves earlier) and polarity.
struct Choice
{
    double delay = 0.0;
    int polarity = 1;
};

using TableSet = std::vector<std::vector<double>>;

// Every delay candidate of the search lies on this grid (20 us, at least one sample).
double gridStep(double sampleRate) noexcept
{
    return std::max(2e-5 * sampleRate, 1.0);
}

double largestDelaySamples(const BusTables& tables) noexcept
{
    return std::max(tables.maxDelayMs, 0.0) * tables.sampleRate * 0.001;
}

// Non-empty tables whose table sets match their lane count and radius; anything else would
// be read out of bounds.
bool tablesAreUsable(const BusTables& tables) noexcept
{
    if (tables.laneCount < 2 || !(tables.samples > 0.0))
        return false;
    if (!std::isfinite(tables.rate) || !std::isfinite(tables.sampleRate) || !(tables.sampleRate > 0.0)
        || !std::isfinite(tables.maxDelayMs))
        return false;
    const std::uint64_t lanes = tables.laneCount;
    if (lanes > std::numeric_limits<std::uint32_t>::max())
        return false;
    const std::uint64_t tableCount = lanes * lanes;
    if (tables.lowTables.size() != tableCount || tables.midTables.size() != tableCount)
        return false;
    if (tables.radius > (std::numeric_limits<std::uint64_t>::max() - 1) / 2)
        return false;
    const std::uint64_t length = 2 * tables.radius + 1;
    const auto hasLength = [length](const std::vector<double>& table) { return table.size() == length; };
    return std::all_of(tables.lowTables.begin(), tables.lowTables.end(), hasLength)
        && std::all_of(tables.midTables.begin(), tables.midTables.end(), hasLength);
}

// Reads the tables of one band at fractional lags. Table (i, j) at lag m is the correlation
// of lane i with lane j delayed by m samples.
class BandReader
{
public:
    BandReader(const BusTables& tables, const TableSet& set) noexcept
        : set(set), lanes(static_cast<std::size_t>(tables.laneCount)), radius(tables.radius), rate(tables.rate)
    {
    }

    double at(std::size_t i, std::size_t j, double lagSamples) const noexcept
    {
        return readBusTable(set[i * lanes + j], radius, rate, lagSamples);
    }

    double middle(std::size_t i, std::size_t j) const noexcept
    {
        return set[i * lanes + j][static_cast<std::size_t>(radius)];
    }

    double largestMagnitude(std::size_t i, std::size_t j) const noexcept
    {
        double largest = 0.0;
        for (const double value : set[i * lanes + j])
            largest = std::max(largest, std::abs(value));
        return largest;
    }

private:
    const TableSet& set;
    std::size_t lanes;
    std::uint64_t radius;
    double rate;
};

// Energy per sample of the band's group sum after every lane i is moved earlier by its delay
// and multiplied by its polarity.
double energy(const BusTables& tables, const TableSet& set, const std::vector<Choice>& choices)
{
    const BandReader band(tables, set);
    double sum = 0.0;
    for (std::size_t i = 0; i < choices.size(); ++i)
        for (std::size_t j = 0; j < choices.size(); ++j)
            sum += choices[i].polarity * choices[j].polarity * band.at(i, j, choices[j].delay - choices[i].delay);
    return sum;
}

// Normalised low-band correlation of lane `a` with the sum of all other lanes.
double laneCoherence(const BusTables& tables, const std::vector<Choice>& choices, std::size_t a)
{
    if (a >= choices.size())
        return 0.0;

    const BandReader low(tables, tables.lowTables);
    const Choice& lane = choices[a];
    double withOthers = 0.0;
    double others = 0.0;
    for (std::size_t i = 0; i < choices.size(); ++i)
    {
        if (i == a)
            continue;
        withOthers += lane.polarity * choices[i].polarity * low.at(a, i, choices[i].delay - lane.delay);
        for (std::size_t j = 0; j < choices.size(); ++j)
            if (j != a)
                others += choices[i].polarity * choices[j].polarity * low.at(i, j, choices[j].delay - choices[i].delay);
    }
    const double self = lane.polarity * lane.polarity * low.middle(a, a);

    if (!(self > 0.0) || !(others > 0.0))
        return 0.0;
    return std::clamp(withOthers / std::sqrt(others * self), -1.0, 1.0);
}

// Lanes 1..L-1, those most strongly correlated with the reference first; equal scores keep
// ascending lane order.
std::vector<std::size_t> placementOrder(const BusTables& tables)
{
    const BandReader low(tables, tables.lowTables);
    const auto laneCount = static_cast<std::size_t>(tables.laneCount);
    std::vector<double> score(laneCount, 0.0);
    for (std::size_t i = 1; i < laneCount; ++i)
    {
        const double energies = low.middle(i, i) * low.middle(0, 0);
        score[i] = energies > 0.0 ? low.largestMagnitude(0, i) / std::sqrt(energies) : 0.0;
    }

    std::vector<std::size_t> order(laneCount - 1);
    std::iota(order.begin(), order.end(), std::size_t { 1 });
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return score[a] > score[b]; });
    return order;
}

// Greedy search with refinement passes: each lane in turn takes the grid delay and polarity
// that add most to the lanes placed so far, in both bands, with a slight preference for small
// delays.
class GreedySolver
{
public:
    GreedySolver(const BusTables& tables, double maxDelay, double step, double midBandWeight)
        : low(tables, tables.lowTables),
          mid(tables, tables.midTables),
          laneCount(static_cast<std::size_t>(tables.laneCount)),
          maxDelay(maxDelay),
          choices(laneCount),
          placed(laneCount, false)
    {
        const double lowEnergy = energy(tables, tables.lowTables, choices);
        const double midEnergy = energy(tables, tables.midTables, choices);
        lowScale = lowEnergy > 0.0 ? 2.0 / lowEnergy : 0.0;
        midScale = midEnergy > 0.0 ? 2.0 * midBandWeight / midEnergy : 0.0;
        penaltyScale = 0.002 / std::max(maxDelay, 1.0);

        buildGrid(maxDelay, step);
        gridSums.resize(grid.size());
    }

    std::vector<Choice> run(const std::vector<std::size_t>& order, int passes)
    {
        placed[0] = true;
        if (passes <= 0 || laneCount < 2)
            return choices;

        for (int pass = 0; pass < passes; ++pass)
        {
            for (const std::size_t lane : order)
            {
                placed[lane] = true;
                choices[lane] = pass == 0 ? bestChoice(lane, Choice {}, -std::numeric_limits<double>::infinity())
                                          : bestChoice(lane, choices[lane], score(lane, choices[lane].polarity, choices[lane].delay));
            }
        }
        return choices;
    }

private:
    // Whole steps either side of 0 (x = k * step, |x| <= maxDelay), so that a lane already in
    // time keeps delay 0 at every rate, also where maxDelay is not a whole number of steps
    // (220.5 samples at 44.1 kHz). The tolerance admits the end points.
    void buildGrid(double maxDelay, double step)
    {
        if (!(maxDelay > 0.0) || !(step > 0.0))
            return;
        // The cap only keeps the conversion defined; any grid near it is beyond memory anyway.
        const double wholeSteps = std::min(std::floor((maxDelay + 1e-9) / step), 1e15);
        const auto steps = static_cast<std::int64_t>(wholeSteps);
        grid.reserve(static_cast<std::size_t>(2 * steps + 1));
        for (std::int64_t k = -steps; k <= steps; ++k)
            grid.push_back(static_cast<double>(k) * step);
    }

    // Sum over the placed lanes (other than `a`) of their weighted correlation with lane `a`
    // at delay x, for polarity +1 and before the delay penalty.
    double agreement(std::size_t a, double x) const noexcept
    {
        double sum = 0.0;
        for (std::size_t j = 0; j < laneCount; ++j)
        {
            if (j == a || !placed[j])
                continue;
            const double lag = choices[j].delay - x;
            sum += choices[j].polarity * (lowScale * low.at(a, j, lag) + midScale * mid.at(a, j, lag));
        }
        return sum;
    }

    double penalty(double x) const noexcept { return penaltyScale * std::abs(x); }

    double score(std::size_t a, int polarity, double x) const noexcept
    {
        return polarity * agreement(a, x) - penalty(x);
    }

    // Only a strictly better candidate replaces the current one, so ties keep the current
    // choice, then polarity +1, then the more negative delay.
    Choice bestChoice(std::size_t a, Choice best, double bestScore)
    {
        if (maxDelay > 0.0)
        {
            for (std::size_t k = 0; k < grid.size(); ++k)
                gridSums[k] = agreement(a, grid[k]);
            for (const int polarity : { 1, -1 })
            {
                for (std::size_t k = 0; k < grid.size(); ++k)
                {
                    const double candidate = polarity * gridSums[k] - penalty(grid[k]);
                    if (candidate > bestScore)
                    {
                        bestScore = candidate;
                        best = { grid[k], polarity };
                    }
                }
            }
            return best;
        }

        const double upright = score(a, 1, 0.0);
        const double inverted = score(a, -1, 0.0);
        if (inverted > bestScore && inverted > upright)
            return { 0.0, -1 };
        if (upright > bestScore)
            return { 0.0, 1 };
        return best;
    }

    BandReader low;
    BandReader mid;
    std::size_t laneCount;
    double maxDelay;
    double lowScale = 0.0;
    double midScale = 0.0;
    double penaltyScale = 0.0;
    std::vector<Choice> choices;
    std::vector<bool> placed;
    std::vector<double> grid;
    std::vector<double> gridSums;
};

std::vector<Choice> solve(const BusTables& tables, double maxDelay, double step, double midBandWeight, int passes)
{
    GreedySolver solver(tables, maxDelay, step, midBandWeight);
    return solver.run(placementOrder(tables), passes);
}

double gainDb(double solutionEnergy, double baseEnergy)
{
    if (!(solutionEnergy > 0.0) || !(baseEnergy > 0.0))
        return 0.0;
    return 10.0 * std::log10(solutionEnergy / baseEnergy);
}

} // namespace

BusCoherenceSolution solveBusCoherence(const BusTables& tables, const BusSolverSettings& settings)
{
    BusCoherenceSolution solution;
    if (!tablesAreUsable(tables))
        return solution;

    const double step = gridStep(tables.sampleRate);
    const double maxDelay = largestDelaySamples(tables);
    const double midBandWeight = std::isfinite(settings.midBandWeight) ? settings.midBandWeight : 0.0;

    const std::vector<Choice> timeChoices = solve(tables, maxDelay, step, midBandWeight, settings.passes);
    const std::vector<Choice> noTimeChoices = solve(tables, 0.0, step, midBandWeight, settings.passes);
    const std::vector<Choice> base(timeChoices.size());

    solution.lanes.reserve(timeChoices.size());
    for (std::size_t i = 0; i < timeChoices.size(); ++i)
        solution.lanes.push_back({ timeChoices[i].delay,
                                   timeChoices[i].polarity,
                                   noTimeChoices[i].polarity,
                                   laneCoherence(tables, base, i),
                                   laneCoherence(tables, timeChoices, i) });

    const double lowBase = energy(tables, tables.lowTables, base);
    const double midBase = energy(tables, tables.midTables, base);
    solution.lowGainDb = gainDb(energy(tables, tables.lowTables, timeChoices), lowBase);
    solution.midGainDb = gainDb(energy(tables, tables.midTables, timeChoices), midBase);
    solution.lowGainNoTimeDb = gainDb(energy(tables, tables.lowTables, noTimeChoices), lowBase);
    solution.valid = true;
    return solution;
}

} // namespace phasewell
