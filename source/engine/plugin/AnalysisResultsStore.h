#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace phasewell
{

struct PhaseInstanceState;

// Type of the value tree that carries an instance's last analysis results inside the
// saved plug-in state.
inline const juce::Identifier analysisResultsTag { "PhasewellAnalysis" };

// True when the instance holds results a saved project should keep: complete results
// with a non-zero token, or the results it had when a new analysis was armed, which it
// goes on applying until that analysis publishes new ones (and keeps if it fails).
bool hasResultsToSave (const PhaseInstanceState& state);

// The instance's results as a "PhasewellAnalysis" tree, saved as complete results; a
// tree without properties when hasResultsToSave is false.
juce::ValueTree saveAnalysisResults (PhaseInstanceState& state);

// Restores results from a saved tree when it is acceptable: the right type and version,
// a non-zero token, a positive sample rate, a key no other live instance holds, and no
// analysis of this instance running. Anything else leaves the results as they were.
// Restored results are rescaled to the instance's current sample rate.
void loadAnalysisResults (PhaseInstanceState& state, const juce::ValueTree& results);

// Rescales offsets, delays and transient positions from the rate the results were
// computed at to newRate; the transient excerpts are dropped. Differences below 0.5 Hz
// and non-positive rates change nothing.
void adaptAnalysisResultsToSampleRate (PhaseInstanceState& state, double newRate);

} // namespace phasewell
