#pragma once

// Shared pieces of the processor tests: a host-like play head, synthetic audio and
// small drivers that run a processor the way a host does.

#include "engine/PhaseInstanceState.h"
#include "engine/PhaseSessionCoordinator.h"
#include "engine/plugin/PhasewellProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace phasewell::testing
{

// A host timeline: plays, stops, jumps and loops. Each processed block advances it
// by the block length while playing; a loop wraps the position back to its start.
class TestPlayHead final : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasPosition)
            return {};

        PositionInfo info;
        info.setIsPlaying (playing);
        if (hasTime)
            info.setTimeInSamples (time);
        return info;
    }

    void advance (int numSamples)
    {
        if (! playing)
            return;
        time += numSamples;
        if (loopLength > 0 && time >= loopStart + loopLength)
            time = loopStart + (time - loopStart) % loopLength;
    }

    bool hasPosition = true;
    bool hasTime = true;
    bool playing = true;
    int64_t time = 0;
    int64_t loopStart = 0;
    int64_t loopLength = 0; // 0: no loop
};

// Counts what a host hears from a processor it listens to.
struct HostNotifications final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { parameterChanges.push_back (index); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
            ++stateChanges;
        if (details.latencyChanged)
            ++latencyChanges;
    }

    std::vector<int> parameterChanges;
    int stateChanges = 0;
    int latencyChanges = 0;
};

// Sets the rate and block size as a host does before it prepares a processor.
inline void prepare (PhasewellProcessor& processor, double sampleRate, int blockSize, int numChannels = 2)
{
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    processor.setBusesLayout (layout);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
}

inline void setParameter (PhasewellProcessor& processor, const char* parameterId, float rawValue)
{
    auto* parameter = processor.parameters.getParameter (parameterId);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (rawValue));
}

inline PhaseInstanceState& stateOf (PhasewellProcessor& processor) { return *processor.instanceState; }

// Band-limited noise: white noise through a two-pole low-pass, the kind of broadband
// material a microphone picks up.
inline std::vector<float> bandLimitedNoise (size_t length, uint32_t seed, float level = 0.3f)
{
    std::mt19937 random (seed);
    std::normal_distribution<float> normal (0.0f, 1.0f);
    std::vector<float> out (length);
    float a = 0.0f, b = 0.0f;
    for (auto& sample : out)
    {
        a += 0.35f * (normal (random) - a);
        b += 0.35f * (a - b);
        sample = level * 2.0f * b;
    }
    return out;
}

// Decaying noise bursts every `spacing` samples: drum-like transients.
inline std::vector<float> decayingBursts (size_t length, size_t spacing, double sampleRate, uint32_t seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::vector<float> out (length, 0.0f);
    const double decay = std::exp (-1.0 / (0.03 * sampleRate));
    for (size_t start = spacing / 4; start < length; start += spacing)
    {
        double envelope = 0.8;
        for (size_t i = start; i < length && envelope > 1.0e-4; ++i, envelope *= decay)
            out[i] += (float) envelope * uniform (random);
    }
    return out;
}

// Runs a whole signal through a processor block by block (same signal on every input
// channel unless `right` is given) and returns the output channels.
inline std::vector<std::vector<float>> runSignal (PhasewellProcessor& processor, const std::vector<float>& left,
                                                  int blockSize, const std::vector<float>* right = nullptr,
                                                  TestPlayHead* playHead = nullptr)
{
    const int numChannels = processor.getTotalNumOutputChannels();
    std::vector<std::vector<float>> out ((size_t) numChannels, std::vector<float> (left.size()));
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;

    for (size_t start = 0; start < left.size(); start += (size_t) blockSize)
    {
        const int n = (int) std::min ((size_t) blockSize, left.size() - start);
        buffer.setSize (numChannels, n, false, false, true);
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const auto& source = (ch == 1 && right != nullptr) ? *right : left;
            buffer.copyFrom (ch, 0, source.data() + start, n);
        }

        processor.processBlock (buffer, midi);
        if (playHead != nullptr)
            playHead->advance (n);

        for (int ch = 0; ch < numChannels; ++ch)
            std::copy (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + n, out[(size_t) ch].begin() + (long) start);
    }
    return out;
}

// Feeds a processor from fixed input signals in host-sized blocks, one call at a time,
// so that a test can change parameters between blocks; keeps the whole output.
class BlockRunner
{
public:
    BlockRunner (PhasewellProcessor& p, std::vector<std::vector<float>> inputSignals, int hostBlockSize,
                 TestPlayHead* head = nullptr)
        : processor (p), inputs (std::move (inputSignals)), blockSize (hostBlockSize), playHead (head),
          buffer ((int) inputs.size(), hostBlockSize)
    {
        outputs.assign (inputs.size(), std::vector<float> (inputs.front().size(), 0.0f));
    }

    // Processes at least numSamples more samples (whole blocks), stopping at the end of the input.
    void run (size_t numSamples)
    {
        const size_t end = std::min (position + numSamples, inputs.front().size());
        while (position < end)
        {
            const int n = (int) std::min ((size_t) blockSize, inputs.front().size() - position);
            buffer.setSize ((int) inputs.size(), n, false, false, true);
            for (size_t ch = 0; ch < inputs.size(); ++ch)
                buffer.copyFrom ((int) ch, 0, inputs[ch].data() + position, n);

            processor.processBlock (buffer, midi);
            if (playHead != nullptr)
                playHead->advance (n);

            for (size_t ch = 0; ch < inputs.size(); ++ch)
                std::copy (buffer.getReadPointer ((int) ch), buffer.getReadPointer ((int) ch) + n,
                           outputs[ch].begin() + (long) position);
            position += (size_t) n;
        }
    }

    void runToEnd() { run (inputs.front().size()); }

    PhasewellProcessor& processor;
    std::vector<std::vector<float>> inputs;
    std::vector<std::vector<float>> outputs;
    size_t position = 0;
    int blockSize; // may change between runs, as hosts do

private:
    TestPlayHead* playHead;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

// x read `delay` samples late with linear interpolation (zeros before the start).
inline float fractionallyDelayedSample (const std::vector<float>& x, long index, double delay)
{
    const double position = (double) index - delay;
    const double whole = std::floor (position);
    const float fraction = (float) (position - whole);
    auto at = [&x] (long i) { return i >= 0 && i < (long) x.size() ? x[(size_t) i] : 0.0f; };
    return (1.0f - fraction) * at ((long) whole) + fraction * at ((long) whole + 1);
}

// x delayed by a whole number of samples (zeros before the start).
inline float delayedSample (const std::vector<float>& x, long index, long delay)
{
    const long source = index - delay;
    return source >= 0 && source < (long) x.size() ? x[(size_t) source] : 0.0f;
}

} // namespace phasewell::testing
