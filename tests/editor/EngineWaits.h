#pragma once

// Bounded waits on the analysis worker, which runs on its own thread: the tests wait on
// the engine's state, never on the editor's timer.

#include "EditorTestSupport.h"

#include <chrono>
#include <thread>

namespace phasewell::testing
{
// Waits until the worker has moved the track to `status`, at most `bound`.
inline bool waitForStatus (TestTrack& track, AnalysisStatus status,
                           std::chrono::milliseconds bound = std::chrono::seconds (30))
{
    const auto until = std::chrono::steady_clock::now() + bound;
    while (track.state().status.load() != status && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    return track.state().status.load() == status;
}

// Waits (at most `bound`) until no job of the group is queued or running.
inline bool waitForGroupIdle (int group, std::chrono::milliseconds bound = std::chrono::seconds (10))
{
    auto& coordinator = PhaseSessionCoordinator::instance();
    const auto until = std::chrono::steady_clock::now() + bound;
    while (coordinator.isGroupBusy (group) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    return ! coordinator.isGroupBusy (group);
}

// Cancels the group's job and waits until the worker has ended it.
inline void endJobs (int group)
{
    PhaseSessionCoordinator::instance().cancelGroupAnalysis (group);
    waitForGroupIdle (group);
}
} // namespace phasewell::testing
