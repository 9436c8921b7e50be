#pragma once

#include "analysis/BusCoherenceSolver.h"
#include "analysis/BusTables.h"
#include "analysis/PairAnalysis.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace phasewell
{

// One captured channel of one group member, pointing into the member's claimed capture.
struct CapturedLane
{
    std::uint32_t instanceId = 0;
    std::uint8_t channel = 0; // 0 left or mono, 1 right
    std::int32_t group = 0;
    // Host timeline position (samples) of the first captured sample.
    std::int64_t startTime = 0;
    std::span<const float> samples;
    // A stereo member with its stereo split off: both channels count as one mono sum.
    bool linkedStereo = false;
    // Host block length at the start of the capture.
    std::uint64_t blockSize = 0;
};

enum class LaneStatus : std::int32_t
{
    reference = 0,       // the lane belongs to the reference member
    measured = 1,        // a result exists, from the bus solver or the pair measurement
    noReferenceLane = 2, // neither the same channel nor channel 0 of the reference exists
    noOverlap = 3,       // no timeline overlap with the reference, or an invalid interval
    pending = 4,         // overlapping, but no valid measurement
    unusable = 5         // silent, or fits the group too poorly after the bus solution
};

// The analysis result for one lane. `pair.lag` is the lane's offset against the reference,
// `pair.peak` its signed match; `bus` is meaningful only when `busSolved`.
struct LaneRecommendation
{
    std::uint32_t instanceId = 0;
    std::uint8_t channel = 0;
    LaneStatus status = LaneStatus::pending;
    PairAnalysis pair;
    bool busSolved = false;
    BusLaneSolution bus;
};

// The analysis result for one group. The gains and fitted seconds are values of the whole
// group, stored once per channel (both elements equal); all zero without a bus solution.
struct GroupAnalysisResult
{
    bool success = false;
    std::uint32_t referenceId = 0;
    std::int32_t group = 0;
    std::vector<LaneRecommendation> lanes; // one per input lane of the group, in input order
    std::array<bool, 2> groupGainValid {};
    std::array<double, 2> groupGain {};       // dB, 30-400 Hz, delays and polarities
    std::array<double, 2> midGroupGain {};    // dB, 400-4000 Hz, delays and polarities
    std::array<double, 2> groupGainNoTime {}; // dB, 30-400 Hz, polarities only
    std::array<double, 2> fittedSeconds {};   // audio behind the bus tables, merges included
};

// A group's memory of earlier measurements, merged into later ones while the group is unchanged.
struct GroupHistory
{
    // Lane keys (instance id * 2 + channel) of the bus lanes, reference first.
    std::vector<std::uint32_t> memberKeys;
    std::uint32_t referenceId = 0;
    BusTables tables;
};

// Measures every lane of `group` against the reference member `referenceId` and solves the
// group's delays and polarities. `maxLag` bounds the pair measurement in samples. `history`
// may be null; otherwise it is read and updated in place. Never throws for bad data.
GroupAnalysisResult analyzeGroup(std::span<const CapturedLane> lanes,
                                 int group,
                                 std::uint32_t referenceId,
                                 double sampleRate,
                                 std::size_t maxLag,
                                 const BusSolverSettings& settings,
                                 GroupHistory* history);

} // namespace phasewell
