#pragma once

namespace phasewell
{

struct LaneRecommendation;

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

// The parameters of one instance that decide which correction its audio path plays, as
// the parameter rules read them.
struct CorrectionOptions
{
    enum PolarityMode { polarityAuto = 0, polarityNormal = 1, polarityInvert = 2 };

    bool coherenceEnabled = true;
    bool manualInvert = false;
    bool applyRecommendation = false; // the analysed polarity by parameter
    bool applyAnalysisTime = false;   // the analysed delay by parameter
    bool alignTime = true;
    int polarityMode = polarityAuto;
    double baseDelay = 0.0; // samples: the latency, plus the manual delay while it is on

    bool operator==(const CorrectionOptions&) const = default;
};

// One channel's published results, as far as they choose its correction.
struct ChannelResults
{
    double delay = 0.0;
    bool delayAvailable = false;
    int polarity = 0;
    int polarityNoTime = 0;
    bool autoPolarity = false;
    bool autoTime = false;
};

// What one channel plays: its delay in samples and its polarity gain.
struct ChannelCorrection
{
    double delay = 0.0;
    float gain = 1.0f;
};

// The correction the audio path applies to a channel. The analysed delay already holds
// the latency and replaces the base delay; without it the polarity is the one found
// without time correction. `autoActive`: auto mode is on for the track and the track is
// not excluded from it.
ChannelCorrection correctionInForce(const CorrectionOptions& options, bool autoActive, const ChannelResults& results);

} // namespace phasewell
