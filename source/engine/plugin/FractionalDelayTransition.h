#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace phasewell
{

// One channel's correction delay and a change of it in progress. A new delay is
// reached by crossfading from the old tap to the new one over the ramp length of
// `mix`, so that moving a track in time never clicks.
struct FractionalDelayTransition
{
    double from = 0.0;      // delay being left (samples); equals `to` when at rest
    double to = 0.0;        // delay being reached: the channel's current target
    bool active = false;    // a crossfade from the `from` tap to the `to` tap runs
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> mix;

    // Rests at a delay of 0 with a ramp of floor(sampleRate x rampSeconds) samples.
    void reset (double sampleRate, double rampSeconds) noexcept;

    // Starts a crossfade to newDelay unless it is within 0.01 samples of the target.
    // A change during a running crossfade starts from the position reached so far.
    void retarget (double newDelay) noexcept;
};

} // namespace phasewell
