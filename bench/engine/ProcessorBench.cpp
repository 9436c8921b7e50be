// One stereo instance at 48 kHz with 64-sample blocks, at rest and while every block
// crossfades between two delays, beside JUCE's linear-interpolating delay line doing
// the same job on the same blocks. The summary at the end gives the processor's time per
// block over the delay line's (medians of the repetitions).

#include "engine/plugin/PhasewellProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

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

// Keeps the time per block of every finished repetition, by benchmark name, and the
// median that Google Benchmark works out itself when it reports only aggregates.
class CollectingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
        {
            if (run.error_occurred)
                continue;
            if (run.run_type == Run::RT_Iteration)
                timePerBlock[run.run_name.function_name].push_back (run.GetAdjustedRealTime());
            else if (run.aggregate_name == "median")
                medianTimePerBlock[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns (runs);
    }

    // In nanoseconds (the benchmarks' time unit).
    double median (const std::string& name) const
    {
        if (const auto found = medianTimePerBlock.find (name); found != medianTimePerBlock.end())
            return found->second;
        const auto found = timePerBlock.find (name);
        if (found == timePerBlock.end() || found->second.empty())
            return 0.0;
        auto values = found->second;
        std::sort (values.begin(), values.end());
        const auto middle = values.size() / 2;
        return values.size() % 2 == 1 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
    }

private:
    std::map<std::string, std::vector<double>> timePerBlock;
    std::map<std::string, double> medianTimePerBlock;
};

// Prints one ratio line; false when the target is missed.
bool printRatio (const CollectingReporter& reporter, const char* name, double target)
{
    const double juce = reporter.median ("JuceLinearDelayLine");
    const double ours = reporter.median (name);
    if (juce <= 0.0 || ours <= 0.0)
    {
        std::printf ("  %-34s not run\n", name);
        return false;
    }
    const double ratio = ours / juce;
    const bool met = ratio < target;
    std::printf ("  %-34s %8.1f ns per block, JUCE %8.1f ns: ratio %.3f (target under %.2f) %s\n", name,
                 ours, juce, ratio, target, met ? "met" : "MISSED");
    return met;
}
} // namespace

int main (int argc, char** argv)
{
    // The processor starts a timer, which needs JUCE's message machinery.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    // The ratios compare benchmarks that run one after another, so a machine whose speed
    // drifts would skew them: unless told otherwise, every benchmark runs in repetitions
    // interleaved at random with the others', and the ratios use their medians.
    std::vector<char*> arguments (argv, argv + argc);
    const bool repetitionsGiven = std::any_of (arguments.begin(), arguments.end(), [] (const char* argument)
                                               { return std::strncmp (argument, "--benchmark_repetitions", 23) == 0; });
    char repetitions[] = "--benchmark_repetitions=7";
    char interleaving[] = "--benchmark_enable_random_interleaving=true";
    if (! repetitionsGiven)
    {
        arguments.push_back (repetitions);
        arguments.push_back (interleaving);
    }
    int argumentCount = (int) arguments.size();
    benchmark::Initialize (&argumentCount, arguments.data());
    if (benchmark::ReportUnrecognizedArguments (argumentCount, arguments.data()))
        return 1;
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();

    std::printf ("\nprocessBlock over JUCE's linear DelayLine on the same stereo 64-sample blocks:\n");
    const bool atRest = printRatio (reporter, "PhasewellProcessBlockAtRest", 0.3);
    const bool crossfading = printRatio (reporter, "PhasewellProcessBlockCrossfading", 0.6);
    std::printf ("%s\n", atRest && crossfading ? "All targets met." : "Some targets missed.");
    return 0;
}
