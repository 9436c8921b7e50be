/*
 * Turns an analysed lane into the delay and polarity it offers, then picks what a channel really
 * plays from those results and the instance's options. correctionForLane runs when results are
 * published, correctionInForce when a correction is chosen. Delays are centred on the maximum
 * correction, so a lane can also move earlier.
 */
#include "engine/LaneCorrection.h"

#include "analysis/GroupAnalysis.h"

#include <algorithm>
#include <cmath>

namespace phasewell
{

double maxCorrectionDelaySamples(double sampleRate)
{
    constexpr double maxCorrectionMs = 5.0;
    // The negated comparison catches NaN as well as zero and negative rates.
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
    // Without a bus solution the pair's own sign stands in.
    correction.polarityNoTime = lane.busSolved ? lane.bus.polarityNoTime : correction.polarity;
    correction.autoPolarity = timeResult && (lane.busSolved || std::abs(correction.match) >= strongMatch);
    correction.delayAvailable = timeResult && std::abs(correction.offset) <= maxDelay + roundingSlack;
    // With a maxDelay of 240, a lane 100 samples late gets 140, and one 240 early gets 480. The
    // clamp absorbs the half sample of slack accepted above.
    correction.delay = correction.delayAvailable
                           ? std::clamp(maxDelay - correction.offset, 0.0, 2.0 * maxDelay)
                           : maxDelay;
    correction.autoTime = correction.autoPolarity && correction.delayAvailable;
    return correction;
}

namespace
{
float polarityGain(const CorrectionOptions& options, bool recommendInvert)
{
    if (! options.coherenceEnabled || options.polarityMode == CorrectionOptions::polarityNormal)
        return 1.0f;
    if (options.polarityMode == CorrectionOptions::polarityInvert)
        return -1.0f;
    // The two inversions cancel: a recommended flip on a manually inverted channel gives gain 1.
    return recommendInvert != options.manualInvert ? -1.0f : 1.0f;
}
} // namespace

ChannelCorrection correctionInForce(const CorrectionOptions& options, bool autoActive, const ChannelResults& results)
{
    const bool useAnalysisTime = options.alignTime && (options.applyAnalysisTime || (autoActive && results.autoTime));
    const bool analysedDelay = useAnalysisTime && results.delayAvailable;
    // Polarity must match the delay actually played, since a shift in time can change which sign
    // fits.
    const int sign = analysedDelay ? results.polarity : results.polarityNoTime;
    const bool recommendInvert = (options.applyRecommendation || (autoActive && results.autoPolarity)) && sign == -1;

    ChannelCorrection correction;
    correction.delay = analysedDelay ? results.delay : options.baseDelay;
    correction.gain = polarityGain(options, recommendInvert);
    return correction;
}

} // namespace phasewell
