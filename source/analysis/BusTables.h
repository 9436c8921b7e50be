#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace phasewell
{

// The numbers the engine hands to every group analysis.
struct BusSolverSettings
{
    // Largest correction delay in milliseconds; negative values count as 0.
    double maxDelayMs = 5.0;
    // Weight of the 400-4000 Hz band against the 30-400 Hz band in the solver's objective.
    double midBandWeight = 0.5;
    // Passes of the solver over the lanes.
    int passes = 3;
};

// Band-limited cross-correlation tables of every ordered pair of bus lanes, over a small
// range of lags, in a low (30-400 Hz) and a mid (400-4000 Hz) band.
//
// Table (i, j) sits at index i * laneCount + j and holds 2 * radius + 1 values; value k is
// the correlation of lane i with lane j at a lag of (k - radius) / rate input samples,
// normalised by the lane length. A positive lag means lane j is later than lane i.
struct BusTables
{
    std::uint64_t laneCount = 0; // 0: empty tables
    std::uint64_t radius = 0;    // half-length of every table in table steps
    double rate = 0.0;           // table steps per input sample
    double sampleRate = 0.0;     // Hz
    double maxDelayMs = 0.0;     // the delay range the tables were sized for
    double samples = 0.0;        // audio behind the tables, in samples, summed over merges
    std::vector<std::vector<double>> lowTables;
    std::vector<std::vector<double>> midTables;

    // Blends a new, compatible measurement into these tables, weighted by the audio behind
    // each. Returns false and leaves the receiver unchanged when the two do not match.
    bool merge(const BusTables& measurement);

    // Catmull-Rom read of one of this object's tables at a lag in input samples.
    double valueAt(std::span<const double> table, double lagSamples) const noexcept;
};

// Measures the tables of equal-length lanes (lane 0 first). Refusals (fewer than two lanes,
// a bad rate, lanes shorter than half a second or of different lengths) give empty tables.
BusTables measureBusTables(std::span<const std::span<const float>> lanes,
                           double sampleRate,
                           const BusSolverSettings& settings);

// Reads a table at a fractional lag of `lagSamples` input samples with a Catmull-Rom cubic
// through the four nearest values; taps beyond either end repeat the end value.
inline double readBusTable(std::span<const double> table,
                           std::uint64_t radius,
                           double rate,
                           double lagSamples) noexcept
{
    if (table.empty())
        return 0.0;

    const auto last = static_cast<std::int64_t>(table.size() - 1);
    // Beyond one step past either end every tap is the end value; clamping the position
    // there keeps the result and keeps the integer conversion in range (and NaN out).
    double p = lagSamples * rate + static_cast<double>(radius);
    if (!(p >= -1.0))
        p = -1.0;
    if (p > static_cast<double>(last + 1))
        p = static_cast<double>(last + 1);

    const double base = std::floor(p);
    const double x = p - base;
    const auto j = static_cast<std::int64_t>(base);
    const auto tap = [&](std::int64_t index) { return table[static_cast<std::size_t>(std::clamp<std::int64_t>(index, 0, last))]; };

    const double y0 = tap(j - 1);
    const double y1 = tap(j);
    const double y2 = tap(j + 1);
    const double y3 = tap(j + 2);
    return y1 + 0.5 * x * ((y2 - y0) + x * ((2.0 * y0 - 5.0 * y1 + 4.0 * y2 - y3) + x * (3.0 * (y1 - y2) + y3 - y0)));
}

inline double BusTables::valueAt(std::span<const double> table, double lagSamples) const noexcept
{
    return readBusTable(table, radius, rate, lagSamples);
}

} // namespace phasewell
