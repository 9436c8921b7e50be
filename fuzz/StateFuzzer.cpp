// Hands arbitrary bytes to the plug-in as a saved state, the way a host restores a
// project, and checks what must hold for any input: no crash, no leak, no hang, no JUCE
// assertion (loading, playing and saving again), nothing changed by data that is not a
// state at all, finite parameters and an audio path that stays finite with whatever was
// restored, and a re-saved state that a fresh instance takes whole and saves again byte
// for byte.

#include "FailOnJuceAssertion.h"

#include "engine/PhaseInstanceState.h"
#include "engine/PhaseSessionCoordinator.h"
#include "engine/plugin/PhasewellProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace
{

void require (bool condition, const char* what)
{
    if (! condition)
    {
        std::fprintf (stderr, "state fuzzer: %s\n", what);
        std::abort();
    }
}

juce::MemoryBlock savedState (PhasewellProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

// The wrapping every state has: more than 8 bytes, the magic, a positive text length.
bool hasStateWrapping (const std::uint8_t* data, size_t size)
{
    return size > 8 && juce::ByteOrder::littleEndianInt (data) == 0x21324356
        && (std::int32_t) juce::ByteOrder::littleEndianInt (data + 4) > 0;
}

// The loader refuses documents with more than 256 tags and screens every state that
// mentions binary attributes.
bool withinScreening (const juce::MemoryBlock& state)
{
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (state.getData()) + 8, (int) state.getSize() - 9);
    int tags = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        if (p.getAndAdvance() == '<')
            ++tags;

    return tags <= 256 && ! text.contains ("base64:");
}

// Results of an earlier analysis, so a rejected or partial restore has something to spoil.
void giveEarlierResults (phasewell::PhaseInstanceState& state)
{
    state.offset[0] = 12.5;
    state.match[0] = -0.8;
    state.polarityNoTime[0] = -1;
    state.delay[0] = 227.5;
    state.delayAvailable[0] = true;
    state.autoTime[0] = true;
    state.polarity[0] = -1;
    state.members = 2;
    state.key = 0x1234567890abcdefull;
    state.resultSampleRate = 48000.0;
    state.token = 0x00c0ffee;
    state.status = phasewell::AnalysisStatus::complete;
}

// Every parameter's normalised and raw value, in the host's order. None may be NaN or
// infinite: the host would read it, and save it again.
std::vector<float> parameterValues (PhasewellProcessor& processor)
{
    std::vector<float> values;

    for (auto* parameter : processor.getParameters())
    {
        const auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter);
        require (withId != nullptr, "a parameter without an ID");
        const auto* raw = processor.parameters.getRawParameterValue (withId->paramID);
        require (raw != nullptr, "a parameter outside the parameter state");

        values.push_back (parameter->getValue());
        values.push_back (raw->load());
        require (std::isfinite (values.end()[-2]) && std::isfinite (values.back()), "a non-finite parameter");
    }

    return values;
}

// A few blocks of a decaying noise burst through whatever the state configured.
void runAudio (PhasewellProcessor& processor)
{
    constexpr double sampleRate = 2000.0;
    constexpr int blockSize = 64;

    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (1);

    for (int block = 0; block < 4; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * std::exp (-(float) (block * blockSize + i) / 80.0f));

        processor.processBlock (buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                require (std::isfinite (buffer.getSample (ch, i)), "non-finite output");
    }

    processor.releaseResources();
}

} // namespace

// JUCE stays up until the process ends: shutting it down from a static destructor
// would run after JUCE's own shutdown list has been destroyed. So the singletons made
// here find themselves alive when the process ends, and assert: this harness, not a
// finding. They go after the handler registered below, anything the inputs made first.
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    static auto& assertions = phasewell::fuzzing::failOnJuceAssertions();
    juce::initialiseJuce_GUI();
    std::atexit ([] { assertions.ignoreFromNowOn = true; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    juce::MemoryBlock resaved;
    std::vector<float> restoredParameters;
    std::uint32_t restoredToken = 0;
    double restoredRate = 0.0;

    {
        PhasewellProcessor processor;
        giveEarlierResults (*processor.instanceState);
        const auto before = savedState (processor);

        processor.setStateInformation (data, (int) size);
        restoredParameters = parameterValues (processor);
        resaved = savedState (processor);
        restoredToken = processor.instanceState->token.load();
        restoredRate = processor.instanceState->resultSampleRate.load();

        if (! hasStateWrapping (data, size))
            require (resaved == before, "data without the state wrapping changed the state");

        runAudio (processor);
    }

    // The first instance is gone, so its results key is free again. The parameter state
    // keeps foreign children and attributes of the input, so a re-saved state can grow
    // past the loader's screening; rates at the very top of the double range do not
    // survive their text form.
    // Whatever was accepted, saved and restored again is the same project: the same
    // parameters, and the same bytes when saved once more.
    {
        PhasewellProcessor fresh;
        fresh.setStateInformation (resaved.getData(), (int) resaved.getSize());
        const auto freshParameters = parameterValues (fresh);

        if (restoredRate < 1.0e300 && withinScreening (resaved))
        {
            require (fresh.instanceState->token.load() == restoredToken, "a re-saved state lost its results");
            require (freshParameters == restoredParameters, "a re-saved state restored other parameters");
            require (savedState (fresh) == resaved, "a re-saved state saved other bytes");
        }
    }

    // Drops the expired registry entries of this input's instances.
    phasewell::PhaseSessionCoordinator::instance().setGroupAutoCorrection (0, false);
    return 0;
}
