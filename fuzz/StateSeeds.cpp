// Writes saved states of real processors into a folder: the fuzzer's seed corpus. Kept
// as a program so the seeds always follow the current state format.

#include "engine/PhaseInstanceState.h"
#include "engine/plugin/PhasewellProcessor.h"

#include "PluginStateTestSupport.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <functional>

namespace
{

void setParameter (PhasewellProcessor& processor, const char* id, float normalised)
{
    if (auto* parameter = processor.parameters.getParameter (id))
        parameter->setValueNotifyingHost (normalised);
}

bool writeSeed (const juce::File& folder, const char* name, const std::function<void (PhasewellProcessor&)>& configure)
{
    PhasewellProcessor processor;
    configure (processor);

    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return folder.getChildFile (name).replaceWithData (state.getData(), state.getSize());
}

} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    if (! folder.createDirectory())
        return 1;

    using phasewell::testing::publishResults;
    bool ok = true;

    ok &= writeSeed (folder, "defaults", [] (PhasewellProcessor&) {});

    ok &= writeSeed (folder, "options-and-group", [] (PhasewellProcessor& p) {
        setParameter (p, "groupId", 2.0f / 7.0f);
        setParameter (p, "phaseReference", 1.0f);
        setParameter (p, "timeAlignmentEnabled", 1.0f);
        setParameter (p, "delayMilliseconds", 0.1f);
        setParameter (p, "polarityMode", 1.0f);
        p.syncGroupSettings();
        p.instanceState->autoCorrection = true;
        p.instanceState->correctionBypass = true;
        p.instanceState->stereoSplit = true;
    });

    ok &= writeSeed (folder, "mono-results", [] (PhasewellProcessor& p) {
        publishResults (*p.instanceState, 0x1001, 0x2001, 44100.0, false);
    });

    ok &= writeSeed (folder, "stereo-results", [] (PhasewellProcessor& p) {
        setParameter (p, "applyAnalysisTimeAlignment", 1.0f);
        publishResults (*p.instanceState, 0x1002, 0x2003, 48000.0, true);
    });

    return ok ? 0 : 1;
}
