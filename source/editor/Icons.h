#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's pictograms: 24 x 24 stroke icons as SVG texts that stroke with
// currentColor, recoloured at draw time.
namespace phasewell::icons
{
extern const char* const clock;    // Time segment
extern const char* const polarity; // Polarity segment
extern const char* const sliders;  // manual trim button
extern const char* const gear;     // settings button
extern const char* const check;    // analysis aligned
extern const char* const refresh;  // analyze again
extern const char* const waveform; // analyze & align

// Draws `svg` with every currentColor replaced by the opaque RGB of `colour`,
// scaled uniformly to fit `area` and centred in it. A null or unparsable text
// draws nothing.
void draw (juce::Graphics& g, const char* svg, juce::Rectangle<float> area, juce::Colour colour);

// Strokes a 7 x 3.5 px down-pointing chevron centred in `area`; leaves the context's
// colour set to `colour`.
void chevronDown (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour);
} // namespace phasewell::icons
