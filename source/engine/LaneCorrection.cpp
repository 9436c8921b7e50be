#include "engine/LaneCorrection.h"

#include <algorithm>
#include <cmath>

namespace phasewell
{

double maxCorrectionDelaySamples(double sampleRate)
{
    constexpr double maxCorrectionMs = 5.0;
    if (! (sampleRate > 0.0) || ! std::isfinite(sampleRate))
        return 0.0;
    return static_cast<double>(std::lround(sampleRate * maxCorrectionMs * 0.001));
}

LaneCorrection correctionForLane(const LaneRecommendation& lane, double maxDelay)
{
    constexpr double strongMatch = 0.5;
    constexpr double roundingSlack = 0.5;

    LaneCorrection correction;
    const bool timeResult = lane.pair.valid && std::isfinite(lane.pair.lag) && std::isfinite(lane.pair.peak);
    if (timeResult)
    {
        correction.offset = lane.pair.lag;
        correction.match = lane.pair.peak;
        correction.polarity = correction.match < 0.0 ? -1 : 1;
    }
    correction.polarityNoTime = lane.busSolved ? lane.bus.polarityNoTime : correction.polarity;
    correction.autoPolarity = timeResult && (lane.busSolved || std::abs(correction.match) >= strongMatch);
    correction.delayAvailable = timeResult && std::abs(correction.offset) <= maxDelay + roundingSlack;
    correction.delay = correction.delayAvailable
                           ? std::clamp(maxDelay - correction.offset, 0.0, 2.0 * maxDelay)
                           : maxDelay;
    correction.autoTime = correction.autoPolarity && correction.delayAvailable;
    return correction;
}

} // namespace phasewell
