// The process-wide coordinator's worker thread runs while a processor exists. A host that
// closes its last instance and then unloads the module or quits finds no thread left to
// wait for in the module's static destructors.

#include "TwoTrackProject.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

using namespace phasewell;
using namespace phasewell::testing;

namespace
{
constexpr double sampleRate = TwoTrackProject::sampleRate;
constexpr int blockSize = TwoTrackProject::blockSize;

// Threads of this process as the system lists them; nothing where it has no such list.
std::optional<size_t> threadCount()
{
    std::error_code error;
    std::filesystem::directory_iterator tasks ("/proc/self/task", error);
    if (error)
        return std::nullopt;
    return (size_t) std::distance (tasks, std::filesystem::directory_iterator {});
}

// A 20 s project.
struct TwoTracks : TwoTrackProject
{
    explicit TwoTracks (int groupNumber) : TwoTrackProject (groupNumber, 5, 20.0) {}
};
} // namespace

TEST (WorkerLifetime, TheWorkerEndsWithTheLastProcessorAndStartsWithTheNext)
{
    auto& coordinator = PhaseSessionCoordinator::instance();
    ASSERT_FALSE (coordinator.isWorkerRunning()) << "a processor of an earlier test is still alive";

    auto first = std::make_unique<PhasewellProcessor>();
    auto second = std::make_unique<PhasewellProcessor>();
    EXPECT_TRUE (coordinator.isWorkerRunning());
    const auto withWorker = threadCount();
    first.reset();
    EXPECT_TRUE (coordinator.isWorkerRunning()) << "one processor is left";
    second.reset();
    EXPECT_FALSE (coordinator.isWorkerRunning());
    if (withWorker.has_value())
    {
        EXPECT_TRUE (waitFor ([&] { return threadCount() < withWorker; }, 2000)) << "the worker thread is gone";
    }

    {
        TwoTracks project (6);
        EXPECT_TRUE (coordinator.isWorkerRunning());
        ASSERT_EQ (coordinator.requestAnalysis (project.group, true, 15), (int) AnalysisRequestResult::started);
        project.playToEnd();
        ASSERT_TRUE (waitFor ([&] { return ! coordinator.isGroupBusy (project.group); }, 30000));
        for (auto& track : project.tracks)
            EXPECT_EQ (stateOf (*track).status.load(), AnalysisStatus::complete);
        EXPECT_NEAR (stateOf (*project.tracks[1]).offset[0].load(), 23.0, 0.5);
    }
    EXPECT_FALSE (coordinator.isWorkerRunning());
}

// A project closed while its analysis waits for playback: the job ends with the worker, and
// the processors of the next project analyse as before.
TEST (WorkerLifetime, ClosingTheLastProjectMidCaptureEndsItsJob)
{
    auto& coordinator = PhaseSessionCoordinator::instance();
    std::weak_ptr<PhaseInstanceState> closedState;
    {
        TwoTracks closing (2);
        closedState = closing.tracks[1]->instanceState;
        ASSERT_EQ (coordinator.requestAnalysis (closing.group, true, 15), (int) AnalysisRequestResult::started);
    }
    EXPECT_FALSE (coordinator.isWorkerRunning());
    EXPECT_FALSE (coordinator.isGroupBusy (2));
    EXPECT_TRUE (closedState.expired()) << "no job holds a closed instance";

    TwoTracks next (2);
    ASSERT_EQ (coordinator.requestAnalysis (next.group, true, 15), (int) AnalysisRequestResult::started);
    next.playToEnd();
    ASSERT_TRUE (waitFor ([&] { return ! coordinator.isGroupBusy (next.group); }, 30000));
    EXPECT_EQ (stateOf (*next.tracks[0]).status.load(), AnalysisStatus::complete);
}

// Hosts make and destroy instances on threads of their own; the last processor of a moment
// stops the worker while another thread makes one or asks for an analysis.
TEST (WorkerLifetime, ProcessorsMadeAndDestroyedOnSeveralThreadsLeaveNoWorker)
{
    auto& coordinator = PhaseSessionCoordinator::instance();
    constexpr int threadsAtOnce = 4;
    std::vector<std::thread> threads;
    for (int t = 0; t < threadsAtOnce; ++t)
        threads.emplace_back ([&coordinator, t]
        {
            for (int round = 0; round < 12; ++round)
            {
                std::array<std::unique_ptr<PhasewellProcessor>, 2> tracks;
                for (size_t i = 0; i < tracks.size(); ++i)
                {
                    tracks[i] = std::make_unique<PhasewellProcessor>();
                    setParameter (*tracks[i], "groupId", (float) t);
                    setParameter (*tracks[i], "phaseReference", i == 0 ? 1.0f : 0.0f);
                    prepare (*tracks[i], sampleRate, blockSize, 1);
                }
                if (round % 2 == 0)
                    coordinator.requestAnalysis (t, true, 15);
                tracks[(size_t) round % 2].reset();
            }
        });
    for (auto& thread : threads)
        thread.join();

    EXPECT_FALSE (coordinator.isWorkerRunning());
    for (int g = 0; g < threadsAtOnce; ++g)
        EXPECT_FALSE (coordinator.isGroupBusy (g)) << "group " << g;
}
