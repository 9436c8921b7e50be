#pragma once

#include "engine/PhaseInstanceState.h"
#include "engine/PhaseSessionCoordinator.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace phasewell::testing
{

// An instance state registered with the process-wide coordinator for one test, so the
// duplicate-key check sees it; unregistered when the holder goes.
struct RegisteredState
{
    RegisteredState() : state (PhaseSessionCoordinator::instance().registerInstance()) {}
    ~RegisteredState() { PhaseSessionCoordinator::instance().unregisterInstance (state); }
    RegisteredState (const RegisteredState&) = delete;
    RegisteredState& operator= (const RegisteredState&) = delete;

    PhaseInstanceState& operator*() const { return *state; }
    PhaseInstanceState* operator->() const { return state.get(); }

    std::shared_ptr<PhaseInstanceState> state;
};

// A decaying noise burst, the shape of a drum hit around the reference's peak.
inline std::vector<float> decayingBurst (size_t length, int seed)
{
    juce::Random random (seed);
    std::vector<float> samples (length);

    for (size_t i = 0; i < length; ++i)
        samples[i] = (random.nextFloat() * 2.0f - 1.0f) * std::exp (-(float) i / (float) (length / 6 + 1));

    return samples;
}

struct ChannelResult
{
    double offset = 0.0;
    double match = 0.0;
    int polarity = 0;
    int polarityNoTime = 0;
    double fitBefore = 0.0;
    double fitAfter = 0.0;
    double groupGain = 0.0;
    double groupGainNoTime = 0.0;
    double fittedSeconds = 0.0;
    double delay = 0.0;
    bool delayAvailable = false;
    bool autoPolarity = false;
    bool autoTime = false;
    bool waveAvailable = false;
};

inline void setChannel (PhaseInstanceState& state, size_t ch, const ChannelResult& r)
{
    state.offset[ch] = r.offset;
    state.match[ch] = r.match;
    state.polarityNoTime[ch] = r.polarityNoTime;
    state.fitBefore[ch] = r.fitBefore;
    state.fitAfter[ch] = r.fitAfter;
    state.groupGain[ch] = r.groupGain;
    state.groupGainNoTime[ch] = r.groupGainNoTime;
    state.fittedSeconds[ch] = r.fittedSeconds;
    state.delay[ch] = r.delay;
    state.delayAvailable[ch] = r.delayAvailable;
    state.autoPolarity[ch] = r.autoPolarity;
    state.autoTime[ch] = r.autoTime;
    state.waveAvailable[ch] = r.waveAvailable;
    state.polarity[ch] = r.polarity;
}

// Complete results as an analysis at 44.1 kHz would publish them: channel 0 inverted
// and 12.5 samples late with an overview and a transient excerpt; channel 1 only when
// stereo is asked for.
inline void publishResults (PhaseInstanceState& state, std::uint32_t token, std::uint64_t key,
                            double sampleRate = 44100.0, bool stereo = false)
{
    setChannel (state, 0, { 12.5, -0.75, -1, 1, 0.25, 0.875, 2.5, 1.25, 18.0, 208.5, true, true, true, true });

    if (stereo)
        setChannel (state, 1, { -3.25, 0.5, 1, -1, 0.5, 0.625, 2.5, 1.25, 18.0, 224.25, true, false, true, false });
    else
        setChannel (state, 1, {});

    {
        const std::lock_guard<std::mutex> lock (state.resultsMutex);
        const auto overview = decayingBurst (PhaseInstanceState::overviewSlices, 7);

        for (size_t i = 0; i < overview.size(); ++i)
        {
            state.waveMin[0][i] = -std::abs (overview[i]);
            state.waveMax[0][i] = std::abs (overview[i]) * 0.5f;
        }

        state.transient[0] = decayingBurst (600, 11);
        state.transient[1] = stereo ? decayingBurst (600, 13) : std::vector<float> {};
        state.transientStart = 88200;
        state.transientAnchor = 88500;
        state.analysedReferenceId = 1;
    }

    state.wasReference = false;
    state.members = 3;
    state.key = key;
    state.resultSampleRate = sampleRate;
    state.token = token;
    state.failureReason = FailureReason::none;
    state.status = AnalysisStatus::complete;
}

// A results tree as it comes back from saved XML: every property as text.
inline juce::ValueTree throughXml (const juce::ValueTree& tree)
{
    return juce::ValueTree::fromXml (tree.toXmlString());
}

} // namespace phasewell::testing
