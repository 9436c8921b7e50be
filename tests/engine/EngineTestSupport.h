#pragma once

// A small host for the engine tests: instances prepared as prepareToPlay would, and a
// timeline that plays a synthetic multi-track passage block by block through the capture
// feed, as a host's audio callback would.

#include "engine/PhaseCaptureFeed.h"
#include "engine/PhaseSessionCoordinator.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace phasewell::enginetest
{

// A drum-like passage: decaying noise bursts with a low body tone at irregular intervals
// over a quiet bed of low-passed noise.
inline std::vector<float> drumPassage(std::size_t length, double sampleRate, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<float> out(length, 0.0f);

    double bed = 0.0;
    const double smoothing = std::exp(-2.0 * std::numbers::pi * 800.0 / sampleRate);
    for (auto& sample : out)
    {
        bed = smoothing * bed + (1.0 - smoothing) * (2.0 * unit(rng) - 1.0);
        sample = static_cast<float>(0.05 * bed);
    }

    auto position = static_cast<std::size_t>(0.05 * sampleRate);
    while (position < length)
    {
        const double amplitude = 0.3 + 0.6 * unit(rng);
        const double decay = std::exp(-1.0 / ((0.02 + 0.1 * unit(rng)) * sampleRate));
        const double body = 50.0 + 150.0 * unit(rng);
        double envelope = amplitude;
        const auto hitLength = static_cast<std::size_t>(0.3 * sampleRate);
        for (std::size_t i = 0; i < hitLength && position + i < length; ++i)
        {
            const double t = static_cast<double>(i) / sampleRate;
            const double noise = 2.0 * unit(rng) - 1.0;
            out[position + i] += static_cast<float>(envelope * (0.5 * noise + 0.7 * std::sin(2.0 * std::numbers::pi * body * t)));
            envelope *= decay;
        }
        position += static_cast<std::size_t>((0.12 + 0.35 * unit(rng)) * sampleRate);
    }
    return out;
}

inline std::int64_t latencyFor(double sampleRate)
{
    return std::lround(5.0 * sampleRate * 0.001);
}

// What prepareToPlay does to the shared state: channel count, rate, 30 s capture buffers,
// the latency, and the prepared flag.
inline void prepareInstance(PhaseInstanceState& state, double sampleRate, int channels)
{
    std::lock_guard<std::mutex> lock(state.captureMutex);
    state.captureReady.store(false);
    state.numChannels.store(channels);
    state.sampleRate.store(sampleRate);
    const auto size = static_cast<std::size_t>(std::ceil(sampleRate * 30.0));
    state.preparedCaptureSize = size;
    bool prepared = true;
    for (auto& capture : state.captures)
    {
        prepared = capture.prepare(size) && prepared;
        capture.latencySamples = latencyFor(sampleRate);
    }
    state.captureReady.store(prepared);
}

struct TrackSetup
{
    std::string name;
    int channels = 1;
    bool reference = false;
    // Where the source sits in this track: samples later than in the reference (per channel).
    std::int64_t delay[2] { 0, 0 };
    float polarity[2] { 1.0f, 1.0f };
    bool silent = false;
    bool nonFinite = false;
};

// One host process: instances of one group and a timeline they all play.
class FakeHost
{
public:
    FakeHost(PhaseSessionCoordinator& c, double rate, std::size_t timelineLength, std::size_t block = 512)
        : coordinator(c), sampleRate(rate), blockSize(block), source(drumPassage(timelineLength, rate, 7))
    {
    }

    struct Track
    {
        std::shared_ptr<PhaseInstanceState> state;
        std::vector<std::vector<float>> audio; // per channel, indexed by timeline position
    };

    std::shared_ptr<PhaseInstanceState> addTrack(const TrackSetup& setup, int group = 0)
    {
        Track track;
        track.state = coordinator.registerInstance();
        track.state->groupId.store(group);
        track.state->isReference.store(setup.reference);
        {
            std::lock_guard<std::mutex> lock(track.state->stateMutex);
            track.state->trackName = setup.name;
        }
        prepareInstance(*track.state, sampleRate, setup.channels);

        std::mt19937 rng(static_cast<std::uint32_t>(tracks.size() + 11));
        std::normal_distribution<float> noise(0.0f, 0.002f);
        for (int ch = 0; ch < setup.channels; ++ch)
        {
            std::vector<float> audio(source.size(), 0.0f);
            for (std::size_t t = 0; t < audio.size(); ++t)
            {
                const auto from = static_cast<std::int64_t>(t) - setup.delay[ch];
                const float value = from >= 0 && from < static_cast<std::int64_t>(source.size())
                                        ? source[static_cast<std::size_t>(from)]
                                        : 0.0f;
                audio[t] = setup.silent ? 0.0f : setup.polarity[ch] * value + noise(rng);
                if (setup.nonFinite)
                    audio[t] = std::numeric_limits<float>::quiet_NaN();
            }
            track.audio.push_back(std::move(audio));
        }
        tracks.push_back(std::move(track));
        return tracks.back().state;
    }

    // One block of every track at timeline position `time`.
    void playBlock(std::int64_t time, std::size_t count)
    {
        for (auto& track : tracks)
            feedTrack(track, time, count);
    }

    void stopBlock()
    {
        for (auto& track : tracks)
            feedCaptureBlock(coordinator, *track.state, false, std::nullopt, nullptr, 0, blockSize);
    }

    // Plays [from, to) in blocks; stops early when `keepGoing` says so.
    void play(std::int64_t from, std::int64_t to, const std::function<bool()>& keepGoing = {})
    {
        for (std::int64_t t = from; t < to; t += static_cast<std::int64_t>(blockSize))
        {
            if (keepGoing && ! keepGoing())
                return;
            playBlock(t, static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(blockSize), to - t)));
        }
    }

    void feedTrack(Track& track, std::int64_t time, std::size_t count)
    {
        scratch.resize(track.audio.size());
        std::vector<const float*> pointers;
        for (std::size_t ch = 0; ch < track.audio.size(); ++ch)
        {
            scratch[ch].assign(count, 0.0f);
            for (std::size_t i = 0; i < count; ++i)
            {
                const auto t = time + static_cast<std::int64_t>(i);
                if (t >= 0 && t < static_cast<std::int64_t>(track.audio[ch].size()))
                    scratch[ch][i] = track.audio[ch][static_cast<std::size_t>(t)];
            }
            pointers.push_back(scratch[ch].data());
        }
        feedCaptureBlock(coordinator, *track.state, true, time, pointers.data(),
                         static_cast<int>(pointers.size()), count);
    }

    Track& track(std::size_t index) { return tracks[index]; }

    PhaseSessionCoordinator& coordinator;
    const double sampleRate;
    const std::size_t blockSize;
    const std::vector<float> source;

private:
    std::vector<Track> tracks;
    std::vector<std::vector<float>> scratch;
};

// Polls `condition` every millisecond until it holds or `timeout` passes.
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(20000))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline bool jobEnded(const PhaseSessionCoordinator& coordinator, int group)
{
    return waitFor([&] { return ! coordinator.isGroupBusy(group); });
}

inline std::string failureSubjectOf(PhaseInstanceState& state)
{
    std::lock_guard<std::mutex> lock(state.stateMutex);
    return state.failureSubject;
}

// Worker timing short enough for the failure paths to show up within a test.
inline PhaseSessionCoordinator::WorkerTiming fastTiming()
{
    PhaseSessionCoordinator::WorkerTiming timing;
    timing.jobTimeout = std::chrono::milliseconds(5000);
    timing.stallTimeout = std::chrono::milliseconds(300);
    timing.pollInterval = std::chrono::milliseconds(5);
    return timing;
}

inline int started()
{
    return static_cast<int>(AnalysisRequestResult::started);
}

} // namespace phasewell::enginetest
