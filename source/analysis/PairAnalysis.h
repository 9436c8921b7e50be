#pragma once

#include <cstddef>
#include <span>

namespace phasewell
{

// One measurement of a lane against the reference. All fields are zero when not valid.
struct PairAnalysis
{
    bool valid = false;
    // Samples by which the lane is later than the reference (lane[i + lag] matches
    // reference[i]); the lane has to move earlier by this much to line up.
    double lag = 0.0;
    // Pearson correlation of the buffers at the integer lag nearest to `lag`, in [-1, 1].
    double correlation = 0.0;
    // |peak|.
    double strength = 0.0;
    // Number of samples behind `correlation`.
    std::size_t overlap = 0;
    // Signed height of the chosen correlation peak in [-1, 1]; negative: the lane is inverted.
    double peak = 0.0;
};

// Lag and polarity of `lane` against `reference` within +-maxLag samples. Never throws for
// bad input (bad rate, empty buffers, nothing to measure): those give an invalid result.
// Non-finite samples are read as 0.
PairAnalysis analyzePair(std::span<const float> reference,
                         std::span<const float> lane,
                         double sampleRate,
                         std::size_t maxLag);

} // namespace phasewell
