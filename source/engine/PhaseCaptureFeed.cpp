/*
 * Feeds one audio block into an instance's capture buffers and ties the two channels and the group
 * together through the epoch. Each buffer first adopts the group's epoch and then takes the
 * samples; a restart seen in either one raises the epoch after both have run.
 */
#include "engine/PhaseCaptureFeed.h"

#include "engine/PhaseInstanceState.h"
#include "engine/PhaseSessionCoordinator.h"

#include <algorithm>

namespace phasewell
{

void feedCaptureBlock(PhaseSessionCoordinator& coordinator,
                      PhaseInstanceState& state,
                      bool isPlaying,
                      std::optional<std::int64_t> timeInSamples,
                      const float* const* channels,
                      int numChannels,
                      std::size_t numSamples)
{
    using State = PhaseCaptureBuffer::State;

    if (! isPlaying)
    {
        for (auto& capture : state.captures)
            capture.noteStopped();
        return;
    }
    if (! timeInSamples.has_value())
        return;

    const int group = state.groupId.load(std::memory_order_relaxed);
    const std::uint32_t groupEpoch = coordinator.captureEpoch(group);
    // A null channel array counts as zero channels, and inputs beyond the second are ignored.
    const int capturedChannels = channels != nullptr ? std::min(numChannels, 2) : 0;

    bool anyRestarted = false;
    for (int ch = 0; ch < capturedChannels; ++ch)
    {
        auto& capture = state.captures[static_cast<std::size_t>(ch)];
        const State current = capture.currentState();
        if (current != State::armed && current != State::capturing)
            continue;

        capture.syncEpoch(groupEpoch);
        if (numSamples > 0)
            capture.push(*timeInSamples, channels[ch], numSamples);
        anyRestarted = anyRestarted || capture.restarted;
        capture.restarted = false;
    }

    if (anyRestarted)
    {
        // Raised once even when both channels restarted. Both buffers take the new value, or the
        // next syncEpoch would treat this instance's own bump as a change.
        const std::uint32_t newEpoch = coordinator.bumpCaptureEpoch(group);
        for (auto& capture : state.captures)
            capture.epoch = newEpoch;
    }
}

} // namespace phasewell
