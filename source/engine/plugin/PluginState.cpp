#include "engine/plugin/PhasewellProcessor.h"

void PhasewellProcessor::getStateInformation (juce::MemoryBlock&) {}

void PhasewellProcessor::setStateInformation (const void*, int) {}
