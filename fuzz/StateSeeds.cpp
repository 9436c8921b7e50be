// Writes saved states of real processors into a folder: the fuzzer's seed corpus. Kept
// as a program so the seeds always follow the current state format. Besides a few small
// states it runs real analyses (processors playing a host timeline, the coordinator and
// its worker) and saves every member afterwards, so the corpus holds states of the size
// and shape a project keeps.

#include "FailOnJuceAssertion.h"

#include "engine/PhaseInstanceState.h"
#include "engine/PhaseSessionCoordinator.h"
#include "engine/plugin/PhasewellProcessor.h"

#include "PluginStateTestSupport.h"
#include "ProcessorTestSupport.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

void setNormalised (PhasewellProcessor& processor, const char* id, float normalised)
{
    if (auto* parameter = processor.parameters.getParameter (id))
        parameter->setValueNotifyingHost (normalised);
}

bool writeState (const juce::File& folder, const std::string& name, PhasewellProcessor& processor)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return folder.getChildFile (name).replaceWithData (state.getData(), state.getSize());
}

bool writeSeed (const juce::File& folder, const char* name, const std::function<void (PhasewellProcessor&)>& configure)
{
    PhasewellProcessor processor;
    configure (processor);
    return writeState (folder, name, processor);
}

// One microphone of the analysed source: the source `delay` samples late, scaled (a
// negative gain is a cable that swaps the polarity), on one or two channels.
struct Microphone
{
    const char* name;
    int delay;
    float gain;
    int channels;
};

// A group of real processors plays a drum-like source on a host timeline until the
// worker has analysed a capture of the default 20 s and published to every member; then
// each member's state is written, named after the rate and the microphone.
bool writeAnalysedStates (const juce::File& folder, int group, double sampleRate, const std::vector<Microphone>& microphones)
{
    using namespace phasewell::testing;
    constexpr int blockSize = 256;
    constexpr int captureSeconds = 20;

    const auto length = (size_t) ((captureSeconds + 4) * sampleRate);
    auto source = bandLimitedNoise (length, 11, 0.15f);
    const auto hits = decayingBursts (length, (size_t) (0.41 * sampleRate), sampleRate, 12);

    for (size_t i = 0; i < length; ++i)
        source[i] += hits[i];

    TestPlayHead playHead;
    std::vector<std::unique_ptr<PhasewellProcessor>> processors;

    for (size_t m = 0; m < microphones.size(); ++m)
    {
        auto& processor = *processors.emplace_back (std::make_unique<PhasewellProcessor>());
        setParameter (processor, "groupId", (float) group);
        setParameter (processor, "phaseReference", m == 0 ? 1.0f : 0.0f);
        prepare (processor, sampleRate, blockSize, microphones[m].channels);
        processor.setPlayHead (&playHead);
    }

    auto& coordinator = phasewell::PhaseSessionCoordinator::instance();
    coordinator.setGroupAutoCorrection (group, true);
    bool ok = coordinator.requestAnalysis (group, true, captureSeconds) == (int) phasewell::AnalysisRequestResult::started;

    auto allComplete = [&]
    {
        for (auto& processor : processors)
            if (processor->instanceState->status.load() != phasewell::AnalysisStatus::complete)
                return false;
        return true;
    };

    // The timeline loops, so the members play on while the worker analyses.
    playHead.loopLength = (int64_t) length - blockSize;
    juce::MidiBuffer midi;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes (2);

    while (ok && ! allComplete() && std::chrono::steady_clock::now() < deadline)
    {
        const auto position = (size_t) playHead.time;

        for (size_t m = 0; m < processors.size(); ++m)
        {
            const auto& microphone = microphones[m];
            juce::AudioBuffer<float> buffer (microphone.channels, blockSize);

            for (int ch = 0; ch < microphone.channels; ++ch)
                for (int i = 0; i < blockSize; ++i)
                {
                    const auto at = (long) position + i - microphone.delay - ch;
                    buffer.setSample (ch, i, at >= 0 ? microphone.gain * source[(size_t) at] : 0.0f);
                }

            processors[m]->processBlock (buffer, midi);
        }

        playHead.advance (blockSize);

        // Once the captures are claimed, the worker has the machine to itself.
        if (processors.front()->instanceState->status.load() == phasewell::AnalysisStatus::analyzing)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    ok = ok && allComplete() && processors.front()->instanceState->token.load() != 0;

    if (! ok)
        std::fprintf (stderr, "the analysis at %.0f Hz did not complete\n", sampleRate);

    for (size_t m = 0; m < processors.size(); ++m)
    {
        if (ok)
            ok = writeState (folder, "analysed-" + std::to_string ((int) sampleRate) + "-" + microphones[m].name, *processors[m]);

        processors[m]->setPlayHead (nullptr);
    }

    coordinator.setGroupAutoCorrection (group, false);
    return ok;
}

} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }

    phasewell::fuzzing::failOnJuceAssertions();
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    if (! folder.createDirectory())
        return 1;

    using phasewell::testing::publishResults;
    bool ok = true;

    ok &= writeSeed (folder, "defaults", [] (PhasewellProcessor&) {});

    ok &= writeSeed (folder, "options-and-group", [] (PhasewellProcessor& p) {
        setNormalised (p, "groupId", 2.0f / 7.0f);
        setNormalised (p, "phaseReference", 1.0f);
        setNormalised (p, "timeAlignmentEnabled", 1.0f);
        setNormalised (p, "delayMilliseconds", 0.1f);
        setNormalised (p, "polarityMode", 1.0f);
        p.syncGroupSettings();
        p.instanceState->autoCorrection = true;
        p.instanceState->correctionBypass = true;
        p.instanceState->stereoSplit = true;
    });

    ok &= writeSeed (folder, "mono-results", [] (PhasewellProcessor& p) {
        publishResults (*p.instanceState, 0x1001, 0x2001, 44100.0, false);
    });

    ok &= writeSeed (folder, "stereo-results", [] (PhasewellProcessor& p) {
        setNormalised (p, "applyAnalysisTimeAlignment", 1.0f);
        publishResults (*p.instanceState, 0x1002, 0x2003, 48000.0, true);
    });

    // Overheads as the reference, a room pair farther away and a close microphone wired
    // the other way round; and a stereo pair at a high rate, the largest states of all.
    ok &= writeAnalysedStates (folder, 3, 48000.0, { { "overheads", 0, 0.8f, 2 }, { "room", 41, 0.6f, 2 }, { "close", 93, -0.7f, 1 } });
    ok &= writeAnalysedStates (folder, 4, 96000.0, { { "overheads", 0, 0.8f, 2 }, { "room", 83, 0.6f, 2 } });

    return ok ? 0 : 1;
}
