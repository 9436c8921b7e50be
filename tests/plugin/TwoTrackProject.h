/*
 * Builds a synthetic recording for two processors and plays it to them from the calling thread, as
 * fast as they can process it. The shared play head's time is also the read index into the
 * signals, so successive play calls continue where the last one stopped. Results that arrive from
 * another thread are awaited by polling with waitFor.
 */
#pragma once

// One project in a host: two processors of one group on one host timeline, the reference
// and a second microphone that picks the source up 23 samples later.

#include "ProcessorTestSupport.h"

#include <array>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace phasewell::testing
{

struct TwoTrackProject
{
    static constexpr double sampleRate = 24000.0;
    static constexpr int blockSize = 256;

    TwoTrackProject (int groupNumber, uint32_t seed, double seconds) : group (groupNumber)
    {
        const auto source = bandLimitedNoise ((size_t) (seconds * sampleRate), seed);
        signals[0] = source;
        signals[1].assign (source.size(), 0.0f);
        // The first 23 samples stay silent; at 24 kHz the lag is just under 1 ms.
        for (size_t i = 23; i < source.size(); ++i)
            signals[1][i] = 0.7f * source[i - 23];

        for (size_t t = 0; t < tracks.size(); ++t)
        {
            tracks[t] = std::make_unique<PhasewellProcessor>();
            setParameter (*tracks[t], "groupId", (float) group);
            setParameter (*tracks[t], "phaseReference", t == 0 ? 1.0f : 0.0f);
            prepare (*tracks[t], sampleRate, blockSize, 1);
            tracks[t]->setPlayHead (&playHead);
        }
    }

    ~TwoTrackProject()
    {
        // The null check allows for a track that a test has already released.
        for (auto& track : tracks)
            if (track != nullptr)
                track->setPlayHead (nullptr);
    }

    // Host cycles of this project's timeline for `seconds`, or up to the end of its audio.
    void play (double seconds)
    {
        juce::AudioBuffer<float> buffer (1, blockSize);
        juce::MidiBuffer midi;
        // Only whole blocks are played: 2 seconds give 48000 / 256 = 187.5, cut to 187 blocks.
        for (int block = 0; block < (int) (seconds * sampleRate / blockSize)
                            && playHead.time + blockSize <= (int64_t) signals[0].size();
             ++block)
        {
            const auto position = (size_t) playHead.time;
            for (size_t t = 0; t < tracks.size(); ++t)
            {
                buffer.copyFrom (0, 0, signals[t].data() + position, blockSize);
                tracks[t]->processBlock (buffer, midi);
            }
            // Advances once both tracks are done, so they see the same position for the same
            // block.
            playHead.advance (blockSize);
        }
    }

    void playToEnd() { play ((double) signals[0].size() / sampleRate); }

    int group;
    TestPlayHead playHead;
    std::array<std::vector<float>, 2> signals;
    std::array<std::unique_ptr<PhasewellProcessor>, 2> tracks;
};

template <typename Condition>
bool waitFor (Condition condition, int milliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
    while (! condition() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    // Asks once more, so a condition met during the last sleep still counts. The condition
    // therefore runs at least twice and must bear repeating.
    return condition();
}

} // namespace phasewell::testing
