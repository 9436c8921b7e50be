#include "analysis/GroupAnalysis.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace phasewell
{
namespace
{

constexpr std::size_t noLane = std::numeric_limits<std::size_t>::max();

// Below this every sample of a lane counts as silence.
constexpr double silenceLevel = 1e-4;

// A member lane that correlates less than this with the rest of the corrected group is left
// without a result.
constexpr double leastUsableFit = 0.015;

// A member captured elsewhere on the timeline is only moved by whole blocks when its content
// lags the reference by more than this.
constexpr double reanchorThresholdSeconds = 0.006;

// A lane's capture on the host timeline: [start, end). An interval whose sample count or end
// does not fit the timeline is invalid and counts as ending at 0.
struct Interval
{
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool valid = false;

    std::int64_t length() const noexcept { return end > start ? end - start : 0; }
};

Interval intervalOf(const CapturedLane& lane) noexcept
{
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    const std::size_t count = lane.samples.size();
    if (count > static_cast<std::size_t>(largest) || lane.startTime > largest - static_cast<std::int64_t>(count))
        return { lane.startTime, 0, false };
    return { lane.startTime, lane.startTime + static_cast<std::int64_t>(count), true };
}

bool overlap(const Interval& a, const Interval& b) noexcept
{
    return std::max(a.start, b.start) < std::min(a.end, b.end);
}

Interval intersection(const Interval& a, const Interval& b) noexcept
{
    return { std::max(a.start, b.start), std::min(a.end, b.end), a.valid && b.valid };
}

// The lane covers at least three quarters of the window.
bool coversThreeQuarters(const Interval& lane, const Interval& window) noexcept
{
    const auto covered = static_cast<__int128>(std::min(lane.end, window.end)) - std::max(lane.start, window.start);
    const auto width = static_cast<__int128>(window.end) - window.start;
    return 4 * covered >= 3 * width;
}

bool isSilent(std::span<const float> samples) noexcept
{
    return std::none_of(samples.begin(), samples.end(), [](float sample) {
        return std::isfinite(sample) && std::abs(static_cast<double>(sample)) >= silenceLevel;
    });
}

// The lane's samples over a timeline interval that lies inside the lane's own interval.
std::span<const float> samplesOver(const CapturedLane& lane, const Interval& span) noexcept
{
    const Interval own = intervalOf(lane);
    if (!own.valid || span.start < own.start || span.end > own.end || span.end <= span.start)
        return {};
    return lane.samples.subspan(static_cast<std::size_t>(span.start - own.start),
                                static_cast<std::size_t>(span.end - span.start));
}

float finiteOrZero(float sample) noexcept
{
    return std::isfinite(sample) ? sample : 0.0f;
}

std::vector<float> averageOf(std::span<const float> a, std::span<const float> b)
{
    const std::size_t count = std::min(a.size(), b.size());
    std::vector<float> mix(count);
    for (std::size_t i = 0; i < count; ++i)
        mix[i] = (finiteOrZero(a[i]) + finiteOrZero(b[i])) * 0.5f;
    return mix;
}

// A sample rate that can measure anything; the group solve needs a whole second at it.
bool usableSampleRate(double sampleRate) noexcept
{
    return std::isfinite(sampleRate) && sampleRate > 0.0;
}

std::uint32_t laneKey(std::uint32_t instanceId, std::uint8_t channel) noexcept
{
    return instanceId * 2u + channel;
}

// The group's lanes (a copy whose start times re-anchoring may change) with the look-ups the
// analysis needs.
class GroupLanes
{
public:
    GroupLanes(std::span<const CapturedLane> input, int group)
    {
        for (const CapturedLane& lane : input)
            if (lane.group == group)
                lanes.push_back(lane);
    }

    std::size_t size() const noexcept { return lanes.size(); }
    CapturedLane& operator[](std::size_t index) noexcept { return lanes[index]; }
    const CapturedLane& operator[](std::size_t index) const noexcept { return lanes[index]; }

    std::size_t find(std::uint32_t instanceId, std::uint8_t channel) const noexcept
    {
        for (std::size_t i = 0; i < lanes.size(); ++i)
            if (lanes[i].instanceId == instanceId && lanes[i].channel == channel)
                return i;
        return noLane;
    }

    bool hasMember(std::uint32_t instanceId) const noexcept
    {
        return std::any_of(lanes.begin(), lanes.end(), [&](const CapturedLane& lane) { return lane.instanceId == instanceId; });
    }

private:
    std::vector<CapturedLane> lanes;
};

// Search radius of the re-anchoring measurement: two host blocks or 50 ms, whichever is more,
// and at most a quarter of the compared length. Limited as a double so that no out-of-range
// value is converted.
std::size_t reanchorSearchRadius(std::size_t count, std::uint64_t blockSize, double sampleRate) noexcept
{
    const double quarter = static_cast<double>(count / 4);
    double radius = std::max(2.0 * static_cast<double>(blockSize), 0.0);
    if (0.05 * sampleRate > radius)
        radius = 0.05 * sampleRate;
    if (!(radius < quarter))
        return count / 4;
    return static_cast<std::size_t>(std::trunc(radius));
}

// Whole host blocks by which the member's content lags the reference, in samples; 0 when the
// lag is small, unmeasured or no block size is known.
std::optional<std::int64_t> blockAlignedShift(const PairAnalysis& pair, std::uint64_t blockSize, double sampleRate) noexcept
{
    if (!pair.valid || blockSize == 0 || !(std::abs(pair.lag) > reanchorThresholdSeconds * sampleRate))
        return std::int64_t { 0 };
    if (blockSize > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::int64_t { 0 };

    const double blocks = std::round(pair.lag / static_cast<double>(blockSize));
    if (!(std::abs(blocks) < 9.0e18))
        return std::nullopt;
    std::int64_t shift = 0;
    if (__builtin_mul_overflow(static_cast<std::int64_t>(blocks), static_cast<std::int64_t>(blockSize), &shift))
        return std::nullopt;
    return shift;
}

// Moves members whose capture does not overlap the reference's onto the reference's timeline,
// to the nearest whole host block of the lag measured between the two captures.
void reanchorMembers(GroupLanes& lanes, std::uint32_t referenceId, double sampleRate)
{
    const std::size_t referenceIndex = lanes.find(referenceId, 0);
    if (referenceIndex == noLane)
        return;
    const Interval reference = intervalOf(lanes[referenceIndex]);
    if (!reference.valid)
        return;
    const std::size_t referenceCount = lanes[referenceIndex].samples.size();

    // Here an empty lane inside the reference interval counts as touching it.
    const auto apart = [&](const Interval& lane) {
        return !lane.valid || reference.start >= lane.end || lane.start >= reference.end;
    };

    std::vector<std::uint32_t> candidates;
    for (std::size_t i = 0; i < lanes.size(); ++i)
    {
        const CapturedLane& lane = lanes[i];
        const Interval interval = intervalOf(lane);
        if (lane.instanceId == referenceId || !interval.valid || !apart(interval))
            continue;
        if (lane.samples.size() < referenceCount - referenceCount / 2)
            continue;
        if (std::find(candidates.begin(), candidates.end(), lane.instanceId) == candidates.end())
            candidates.push_back(lane.instanceId);
    }

    for (const std::uint32_t member : candidates)
    {
        bool allApart = true;
        for (std::size_t i = 0; i < lanes.size(); ++i)
            if (lanes[i].instanceId == member && !apart(intervalOf(lanes[i])))
                allApart = false;
        const std::size_t firstChannel = lanes.find(member, 0);
        if (!allApart || firstChannel == noLane || isSilent(lanes[firstChannel].samples))
            continue;

        const CapturedLane& memberLane = lanes[firstChannel];
        const std::size_t count = std::min(memberLane.samples.size(), referenceCount);
        const PairAnalysis pair = analyzePair(lanes[referenceIndex].samples.first(count),
                                              memberLane.samples.first(count),
                                              sampleRate,
                                              reanchorSearchRadius(count, memberLane.blockSize, sampleRate));

        const std::optional<std::int64_t> shift = blockAlignedShift(pair, memberLane.blockSize, sampleRate);
        std::int64_t start = 0;
        if (!shift || __builtin_sub_overflow(reference.start, *shift, &start))
            continue;
        for (std::size_t i = 0; i < lanes.size(); ++i)
            if (lanes[i].instanceId == member)
                lanes[i].startTime = start;
    }
}

// One bus lane of the group solve: a member's lane, optionally averaged with its right
// channel, and the recommendations that take the lane's solution.
struct Member
{
    std::size_t lane = noLane;
    std::size_t secondLane = noLane;
    std::vector<std::size_t> recommendations;
    std::uint32_t key = 0;
};

class GroupSolve
{
public:
    // Recommendation r belongs to lane r of `lanes`.
    GroupSolve(const GroupLanes& lanes,
               GroupAnalysisResult& result,
               std::uint32_t referenceId,
               double sampleRate,
               const BusSolverSettings& settings,
               GroupHistory* history)
        : lanes(lanes),
          result(result),
          referenceId(referenceId),
          sampleRate(sampleRate),
          settings(settings),
          history(history)
    {
    }

    void run()
    {
        if (!findReferenceWindow())
            return;
        collectMembers();
        if (members.empty() || !usableSampleRate(sampleRate)
            || static_cast<double>(window.length()) < std::trunc(sampleRate))
            return;

        std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key < b.key; });

        BusTables tables = measureTables();
        rememberOrMerge(tables);
        const BusCoherenceSolution solution = solveBusCoherence(tables, settings);
        if (!solution.valid || solution.lanes.size() != members.size() + 1)
            return;
        publish(solution, tables.samples);
    }

private:
    bool findReferenceWindow()
    {
        referenceLane = lanes.find(referenceId, 0);
        if (referenceLane == noLane)
            return false;
        referenceWindow = intervalOf(lanes[referenceLane]);
        if (!referenceWindow.valid)
            return false;

        referenceRight = lanes.find(referenceId, 1);
        if (referenceRight != noLane)
        {
            const Interval right = intervalOf(lanes[referenceRight]);
            if (!right.valid)
                return false;
            referenceWindow = intersection(referenceWindow, right);
        }
        window = referenceWindow;
        return true;
    }

    bool joinsBus(const CapturedLane& lane) const noexcept
    {
        const Interval interval = intervalOf(lane);
        return interval.valid && coversThreeQuarters(interval, referenceWindow);
    }

    void collectMembers()
    {
        std::vector<LaneRecommendation>& recommendations = result.lanes;
        for (std::size_t r = 0; r < recommendations.size(); ++r)
        {
            LaneRecommendation& recommendation = recommendations[r];
            const CapturedLane& lane = lanes[r];
            if (lane.instanceId == referenceId)
            {
                referenceRecommendations.push_back(r);
                continue;
            }
            if (recommendation.status == LaneStatus::noReferenceLane)
                continue;
            if (isSilent(lane.samples))
            {
                recommendation.status = LaneStatus::unusable;
                continue;
            }
            // The right channel of a linked pair joins the bus through its left channel.
            if (lane.channel == 1 && lane.linkedStereo && lanes.find(lane.instanceId, 0) != noLane)
                continue;
            if (!joinsBus(lane))
                continue;

            Member member;
            member.lane = r;
            member.recommendations.push_back(r);
            member.key = laneKey(lane.instanceId, lane.channel);
            window = intersection(window, intervalOf(lane));

            if (lane.channel == 0 && lane.linkedStereo)
                addRightChannel(member, lane.instanceId);
            members.push_back(std::move(member));
        }
    }

    void addRightChannel(Member& member, std::uint32_t instanceId)
    {
        const std::size_t right = lanes.find(instanceId, 1);
        if (right == noLane || isSilent(lanes[right].samples) || !joinsBus(lanes[right]))
            return;

        member.secondLane = right;
        window = intersection(window, intervalOf(lanes[right]));
        for (std::size_t r = 0; r < result.lanes.size(); ++r)
        {
            const CapturedLane& lane = lanes[r];
            if (lane.instanceId == instanceId && lane.channel == 1)
                member.recommendations.push_back(r);
        }
    }

    // One lane over the common window, or the average of two.
    std::span<const float> busLane(std::size_t first, std::size_t second)
    {
        const std::span<const float> a = samplesOver(lanes[first], window);
        if (second == noLane)
            return a;
        mixes.push_back(averageOf(a, samplesOver(lanes[second], window)));
        return mixes.back();
    }

    BusTables measureTables()
    {
        mixes.reserve(members.size() + 1);
        std::vector<std::span<const float>> busLanes;
        busLanes.reserve(members.size() + 1);
        busLanes.push_back(busLane(referenceLane, referenceRight));
        for (const Member& member : members)
            busLanes.push_back(busLane(member.lane, member.secondLane));
        return measureBusTables(busLanes, sampleRate, settings);
    }

    // Blends the measurement into the history when the history describes the same bus;
    // otherwise the history starts again from this measurement.
    void rememberOrMerge(BusTables& tables)
    {
        if (history == nullptr)
            return;

        std::vector<std::uint32_t> keys;
        keys.reserve(members.size() + 1);
        keys.push_back(laneKey(referenceId, 0));
        for (const Member& member : members)
            keys.push_back(member.key);

        const bool sameBus = history->memberKeys == keys && history->referenceId == referenceId
                          && history->tables.laneCount >= 2 && history->tables.samples > 0.0;
        if (sameBus && history->tables.merge(tables))
            tables = history->tables;
        else
            history->tables = tables;
        history->memberKeys = std::move(keys);
        history->referenceId = referenceId;
    }

    void publish(const BusCoherenceSolution& solution, double fittedSamples)
    {
        result.groupGainValid = { true, true };
        result.groupGain = { solution.lowGainDb, solution.lowGainDb };
        result.midGroupGain = { solution.midGainDb, solution.midGainDb };
        result.groupGainNoTime = { solution.lowGainNoTimeDb, solution.lowGainNoTimeDb };
        const double seconds = fittedSamples / sampleRate;
        result.fittedSeconds = { seconds, seconds };

        for (const std::size_t r : referenceRecommendations)
        {
            result.lanes[r].busSolved = true;
            result.lanes[r].bus = solution.lanes[0];
        }

        for (std::size_t m = 0; m < members.size(); ++m)
        {
            const BusLaneSolution& lane = solution.lanes[m + 1];
            for (const std::size_t r : members[m].recommendations)
            {
                LaneRecommendation& recommendation = result.lanes[r];
                if (lane.fitAfter < leastUsableFit)
                {
                    recommendation.status = LaneStatus::unusable;
                    continue;
                }
                recommendation.busSolved = true;
                recommendation.bus = lane;
                recommendation.pair.valid = true;
                recommendation.pair.lag = lane.delay;
                recommendation.pair.overlap = static_cast<std::size_t>(window.length());
                recommendation.pair.strength = std::max(lane.fitAfter, 0.0);
                recommendation.pair.peak = recommendation.pair.strength * lane.polarity;
                recommendation.status = LaneStatus::measured;
            }
        }
    }

    const GroupLanes& lanes;
    GroupAnalysisResult& result;
    std::uint32_t referenceId;
    double sampleRate;
    const BusSolverSettings& settings;
    GroupHistory* history;

    std::size_t referenceLane = noLane;
    std::size_t referenceRight = noLane;
    Interval referenceWindow;
    Interval window;
    std::vector<std::size_t> referenceRecommendations;
    std::vector<Member> members;
    std::vector<std::vector<float>> mixes;
};

// The reference lane a lane is measured against: the reference member's lane of the same
// channel, else the reference's channel 0.
std::size_t counterpartOf(const GroupLanes& lanes, const CapturedLane& lane, std::uint32_t referenceId)
{
    const std::size_t sameChannel = lanes.find(referenceId, lane.channel);
    return sameChannel != noLane ? sameChannel : lanes.find(referenceId, 0);
}

LaneRecommendation recommendationFor(const GroupLanes& lanes, const CapturedLane& lane, std::size_t counterpart, std::uint32_t referenceId)
{
    LaneRecommendation recommendation;
    recommendation.instanceId = lane.instanceId;
    recommendation.channel = lane.channel;

    if (counterpart == noLane)
        recommendation.status = LaneStatus::noReferenceLane;
    else if (lane.instanceId == referenceId)
    {
        recommendation.status = LaneStatus::reference;
        recommendation.pair = { true, 0.0, 1.0, 1.0, lane.samples.size(), 1.0 };
    }
    else
    {
        const Interval own = intervalOf(lane);
        const Interval reference = intervalOf(lanes[counterpart]);
        recommendation.status = own.valid && reference.valid && overlap(own, reference) ? LaneStatus::pending
                                                                                         : LaneStatus::noOverlap;
    }
    return recommendation;
}

// Measures every lane the bus did not settle against its reference counterpart over the
// stretch of the timeline the two share.
void measureRemainingPairs(const GroupLanes& lanes,
                           const std::vector<std::size_t>& counterpartOfRecommendation,
                           GroupAnalysisResult& result,
                           double sampleRate,
                           std::size_t maxLag)
{
    for (std::size_t r = 0; r < result.lanes.size(); ++r)
    {
        LaneRecommendation& recommendation = result.lanes[r];
        if (recommendation.busSolved || recommendation.status != LaneStatus::pending)
            continue;

        const CapturedLane& lane = lanes[r];
        const CapturedLane& reference = lanes[counterpartOfRecommendation[r]];
        const Interval shared = intersection(intervalOf(reference), intervalOf(lane));
        recommendation.pair = analyzePair(samplesOver(reference, shared), samplesOver(lane, shared), sampleRate, maxLag);
        if (recommendation.pair.valid)
            recommendation.status = LaneStatus::measured;
    }
}

} // namespace

GroupAnalysisResult analyzeGroup(std::span<const CapturedLane> input,
                                 int group,
                                 std::uint32_t referenceId,
                                 double sampleRate,
                                 std::size_t maxLag,
                                 const BusSolverSettings& settings,
                                 GroupHistory* history)
{
    GroupLanes lanes(input, group);
    reanchorMembers(lanes, referenceId, sampleRate);

    GroupAnalysisResult result;
    result.referenceId = referenceId;
    result.group = group;
    if (!lanes.hasMember(referenceId))
        return result;
    result.success = true;

    // Recommendation i belongs to lane i of the group.
    std::vector<std::size_t> counterparts(lanes.size());
    result.lanes.reserve(lanes.size());
    for (std::size_t i = 0; i < lanes.size(); ++i)
    {
        counterparts[i] = counterpartOf(lanes, lanes[i], referenceId);
        result.lanes.push_back(recommendationFor(lanes, lanes[i], counterparts[i], referenceId));
    }

    GroupSolve(lanes, result, referenceId, sampleRate, settings, history).run();
    measureRemainingPairs(lanes, counterparts, result, sampleRate, maxLag);
    return result;
}

} // namespace phasewell
