#pragma once

#include "analysis/BusTables.h"

#include <vector>

namespace phasewell
{

// One bus lane's share of the group solution.
struct BusLaneSolution
{
    // Samples by which the lane is later than the reference; the correction moves it earlier.
    double delay = 0.0;
    // Polarity (+1 or -1) that goes with `delay`.
    int polarity = 1;
    // Best polarity when no delay may be applied.
    int polarityNoTime = 1;
    // Coherence of the lane with the rest of the group, uncorrected and corrected, in [-1, 1].
    double fitBefore = 0.0;
    double fitAfter = 0.0;
};

// Delays and polarities for every bus lane (lane 0 is the reference and never moves), with
// the gain of the group sum's energy over the uncorrected sum. Empty and zero when not valid.
struct BusCoherenceSolution
{
    bool valid = false;
    std::vector<BusLaneSolution> lanes;
    double lowGainDb = 0.0;       // 30-400 Hz, delays and polarities
    double midGainDb = 0.0;       // 400-4000 Hz, delays and polarities
    double lowGainNoTimeDb = 0.0; // 30-400 Hz, polarities only
};

// Chooses every lane's delay (within the tables' delay range) and polarity for the strongest
// group sum, and the best polarities without delays. Reads only the tables; never throws for
// bad tables, which give an invalid solution.
BusCoherenceSolution solveBusCoherence(const BusTables& tables, const BusSolverSettings& settings);

} // namespace phasewell
