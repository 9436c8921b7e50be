/*
 * Starts and redirects the crossfade between two delays, while the audio code that owns the object
 * steps the ramp and ends it.
 */
#include "engine/plugin/FractionalDelayTransition.h"

#include <cmath>

namespace phasewell
{

void FractionalDelayTransition::reset (double sampleRate, double rampSeconds) noexcept
{
    from = 0.0;
    to = 0.0;
    active = false;
    mix.reset (sampleRate, rampSeconds);
    mix.setCurrentAndTargetValue (1.0f);
}

void FractionalDelayTransition::retarget (double newDelay) noexcept
{
    if (! std::isfinite (newDelay) || std::abs (newDelay - to) < 0.01)
        return;

    // For example, going from 240 to 480 with the mix at 0.25 restarts from 300.
    from = active ? from + (to - from) * (double) mix.getCurrentValue() : to;
    to = newDelay;
    mix.setCurrentAndTargetValue (0.0f);
    mix.setTargetValue (1.0f);
    active = true;
}

} // namespace phasewell
