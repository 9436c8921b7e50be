#include "engine/plugin/PhasewellProcessor.h"

juce::String PhasewellProcessor::failureSummary() const
{
    return {};
}
