#pragma once

#include "analysis/GroupAnalysis.h"

namespace phasewell
{

// What one analysed lane publishes into its member's channel: the measured offset and
// match, and the delay and polarity the correction path may apply.
struct LaneCorrection
{
    double offset = 0.0;   // samples the lane is later than the reference
    double match = 0.0;    // signed agreement with the reference
    int polarity = 0;      // +1 or -1 with a time result; 0 = no result
    int polarityNoTime = 0;
    bool autoPolarity = false;   // auto mode may flip the polarity
    bool delayAvailable = false; // the offset fits the correction range
    double delay = 0.0;          // correction delay, 0..2 x maxDelay; maxDelay = no correction
    bool autoTime = false;       // auto mode may apply the delay
};

// The largest correction in samples at `sampleRate`: 5 ms rounded to whole samples, 0 for a
// rate that is not positive. The plug-in's latency equals it, so delays run 0..2 x this.
double maxCorrectionDelaySamples(double sampleRate);

// The correction of one lane. A lane without a finite time result gets polarity 0 and the
// neutral delay (maxDelay).
LaneCorrection correctionForLane(const LaneRecommendation& lane, double maxDelay);

} // namespace phasewell
