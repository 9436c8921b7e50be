// One stereo instance at 48 kHz with 64-sample blocks, at rest and while every block
// crossfades between two delays, beside JUCE's linear-interpolating delay line doing
// the same job on the same blocks.

#include "engine/plugin/PhasewellProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <random>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 64;
constexpr int numChannels = 2;

juce::AudioBuffer<float> makeInput()
{
    juce::AudioBuffer<float> input (numChannels, blockSize);
    std::mt19937 random (7);
    std::normal_distribution<float> normal (0.0f, 0.2f);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < blockSize; ++i)
            input.setSample (ch, i, normal (random));
    return input;
}

void preparedProcessor (PhasewellProcessor& processor)
{
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
}

void runProcessor (benchmark::State& state, bool crossfading)
{
    PhasewellProcessor processor;
    preparedProcessor (processor);
    auto* manualDelay = processor.parameters.getRawParameterValue ("delayMilliseconds");
    *processor.parameters.getRawParameterValue ("timeAlignmentEnabled") = crossfading ? 1.0f : 0.0f;

    const auto input = makeInput();
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;
    bool longer = false;

    for (auto _ : state)
    {
        if (crossfading)
        {
            // A new target every block keeps both taps of every channel in use.
            longer = ! longer;
            *manualDelay = longer ? 2.0f : 1.0f;
        }
        buffer.makeCopyOf (input, true);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
}

void PhasewellProcessBlockAtRest (benchmark::State& state) { runProcessor (state, false); }
void PhasewellProcessBlockCrossfading (benchmark::State& state) { runProcessor (state, true); }

void JuceLinearDelayLine (benchmark::State& state)
{
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> delayLine (3124);
    delayLine.prepare ({ sampleRate, (juce::uint32) blockSize, (juce::uint32) numChannels });
    delayLine.setDelay (240.0f);

    const auto input = makeInput();
    juce::AudioBuffer<float> buffer (numChannels, blockSize);

    for (auto _ : state)
    {
        buffer.makeCopyOf (input, true);
        juce::dsp::AudioBlock<float> block (buffer);
        delayLine.process (juce::dsp::ProcessContextReplacing<float> (block));
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
}

BENCHMARK (JuceLinearDelayLine);
BENCHMARK (PhasewellProcessBlockAtRest);
BENCHMARK (PhasewellProcessBlockCrossfading);
} // namespace

int main (int argc, char** argv)
{
    // The processor starts a timer, which needs JUCE's message machinery.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
