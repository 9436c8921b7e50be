#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace phasewell
{

class PhaseSessionCoordinator;
struct PhaseInstanceState;

// The audio-thread capture feed of one block, for a processor whose play head gave a
// position. Copies input channels 0 and 1 into the instance's armed or capturing buffers at
// host timeline position `timeInSamples`, and keeps the group's members in step through the
// group's capture epoch: a member that restarts raises it, the others follow at their next
// block. A stopped transport only notes the stop; a playing block without a timeline
// position does nothing. Never allocates, locks or waits.
void feedCaptureBlock(PhaseSessionCoordinator& coordinator,
                      PhaseInstanceState& state,
                      bool isPlaying,
                      std::optional<std::int64_t> timeInSamples,
                      const float* const* channels,
                      int numChannels,
                      std::size_t numSamples);

} // namespace phasewell
