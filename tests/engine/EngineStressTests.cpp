/*
 * Runs six plug-in instances at a time, each on its own audio thread, against one coordinator
 * while the test thread fires group operations in random order. The audio threads share one
 * Transport and one passage, but each keeps its own position and random numbers. After 1.5 s of
 * mixed operations the test cancels both groups, waits for their jobs to end, and then expects one
 * orderly analysis per group to complete. A Track joins its thread before its state is prepared
 * again or let go.
 */
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

namespace phasewell
{
namespace
{
using namespace enginetest;

constexpr double rate = 4000.0;
constexpr std::size_t block = 128;
constexpr int groups = 2;
constexpr int tracksPerGroup = 3;

// The host's transport: a relocation that every audio thread follows at its next block.
struct Transport
{
    void locate(std::int64_t position)
    {
        // The target is stored before the counter moves, so a thread that sees the new count
        // cannot read the old target.
        target.store(position);
        generation.fetch_add(1);
    }

    std::atomic<std::int64_t> target { 0 };
    std::atomic<std::uint32_t> generation { 0 };
};

// One plug-in instance with its own audio thread, playing the shared passage on the host
// timeline. In "wild" mode the thread also stops now and then and jumps around on its own,
// as a host with a misbehaving track or a scrubbing user would.
class Track
{
public:
    // Registers and prepares the instance before the thread starts, because run() uses the state
    // from its first block. Even seeds give a stereo track, odd ones mono.
    Track(PhaseSessionCoordinator& c, const Transport& t, const std::vector<float>& passage, int group,
          std::int64_t delay, std::uint32_t seed)
        : coordinator(c), transport(t), source(passage), lag(delay), rng(seed)
    {
        state = coordinator.registerInstance();
        state->groupId.store(group);
        {
            std::lock_guard<std::mutex> lock(state->stateMutex);
            state->trackName = "Track " + std::to_string(state->instanceId);
        }
        prepareInstance(*state, rate, seed % 2 == 0 ? 2 : 1);
        start();
    }

    ~Track() { close(); }

    // What the processor's destructor does: the audio stops, then the state is let go.
    void close()
    {
        // Joining first means that no block is being fed while the instance is unregistered. A
        // second call finds a null state and no thread to join, so the destructor may follow an
        // explicit close().
        stop();
        if (state != nullptr)
            coordinator.unregisterInstance(state);
        state.reset();
    }

    // The host re-prepares the instance while its audio callback is stopped.
    void reprepare(bool releaseFirst)
    {
        stop();
        if (releaseFirst)
        {
            state->captureReady.store(false);
            for (auto& capture : state->captures)
                capture.cancel();
        }
        // Without releaseFirst the buffers are prepared in whatever state the last block left
        // them. If a prepare() returns false, captureReady stays false and the track sits out.
        prepareInstance(*state, rate, state->numChannels.load());
        start();
    }

    std::shared_ptr<PhaseInstanceState> state;
    std::atomic<bool> wild { true };

private:
    void start()
    {
        running.store(true);
        audioThread = std::thread([this] { run(); });
    }

    void stop()
    {
        running.store(false);
        if (audioThread.joinable())
            audioThread.join();
    }

    void run()
    {
        std::vector<float> left(block), right(block);
        const float* channels[2] = { left.data(), right.data() };
        std::uniform_int_distribution<int> dice(0, 199);
        // The counter is read before the target: a relocation that falls between the two reads
        // shows up in the loop as a new generation and is applied again, not missed.
        std::uint32_t seenGeneration = transport.generation.load();
        std::int64_t time = transport.target.load();
        while (running.load())
        {
            if (const auto generation = transport.generation.load(); generation != seenGeneration)
            {
                seenGeneration = generation;
                time = transport.target.load();
            }
            // One roll of 0 to 199 per block: 1% jump forward, 1% jump back, 2% stop, the rest
            // plays on.
            const int roll = dice(rng);
            if (wild.load() && roll < 2)
                time += 40000; // forward jump: restarts the group's captures
            else if (wild.load() && roll < 4)
                time = std::max<std::int64_t>(0, time - 2000); // loop back
            else if (wild.load() && roll < 8)
            {
                // A stopped block has no position and no channels. The time does not move, so
                // playback resumes where it stopped.
                feedCaptureBlock(coordinator, *state, false, std::nullopt, nullptr, 0, block);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                continue;
            }

            for (std::size_t i = 0; i < block; ++i)
            {
                // The time never drops below 0 and the lag is 0 to 6, so the remainder is a valid
                // index. With 160000 samples, time 159990, i 10 and lag 3 give 160003 % 160000 =
                // 3.
                const auto position = static_cast<std::size_t>((time + static_cast<std::int64_t>(i) + lag) % static_cast<std::int64_t>(source.size()));
                left[i] = source[position];
                right[i] = -0.5f * source[position];
            }
            feedCaptureBlock(coordinator, *state, true, time, channels, state->numChannels.load(), block);
            time += static_cast<std::int64_t>(block);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }

    // Held by reference, so these three must outlive the track. The test declares them before its
    // vector of tracks, which is therefore destroyed first, also when an ASSERT returns early.
    PhaseSessionCoordinator& coordinator;
    const Transport& transport;
    const std::vector<float>& source;
    const std::int64_t lag;
    std::mt19937 rng;
    std::atomic<bool> running { false };
    std::thread audioThread;
};

TEST(EngineStress, InstancesFeedWhileTheMessageThreadDrivesTheGroups)
{
    PhaseSessionCoordinator::WorkerTiming timing;
    timing.jobTimeout = std::chrono::milliseconds(8000);
    timing.stallTimeout = std::chrono::milliseconds(2000);
    timing.pollInterval = std::chrono::milliseconds(2);
    PhaseSessionCoordinator coordinator(timing);

    const std::vector<float> passage = drumPassage(static_cast<std::size_t>(rate * 40), rate, 3);
    Transport transport;
    std::vector<std::unique_ptr<Track>> tracks;
    std::uint32_t seed = 1;
    const auto addTrack = [&](int group) {
        // Seeds 1 to 6 give the first tracks lags of 1 to 6 samples and alternate mono and stereo,
        // so both groups mix the two.
        tracks.push_back(std::make_unique<Track>(coordinator, transport, passage, group, static_cast<std::int64_t>(seed % 7), seed));
        ++seed;
    };
    for (int g = 0; g < groups; ++g)
        for (int i = 0; i < tracksPerGroup; ++i)
            addTrack(g);

    // The list is never empty, since a closed track is replaced within its own group. Callers rely
    // on that when they index it or take front().
    const auto idsOf = [&](int group) {
        std::vector<unsigned> ids;
        for (const auto& track : tracks)
            if (track->state->groupId.load() == group)
                ids.push_back(track->state->instanceId);
        return ids;
    };

    // The message thread: every group operation in random order.
    std::mt19937 rng(99);
    std::uniform_int_distribution<int> action(0, 11);
    int accepted = 0;
    const auto chaosEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < chaosEnd)
    {
        const int group = static_cast<int>(rng() % groups);
        auto& track = tracks[rng() % tracks.size()];
        switch (action(rng))
        {
            case 0:
            case 1:
            case 2:
                // A request that is turned down is no failure here; accepted counts the started
                // ones.
                accepted += coordinator.requestAnalysis(group, true, 15) == started() ? 1 : 0;
                break;
            case 3:
                coordinator.cancelGroupAnalysis(group);
                coordinator.setGroupAutoCorrection(group, false);
                coordinator.setGroupListenOriginal(group, false);
                coordinator.clearGroupHistory(group);
                break;
            case 4:
            {
                const auto ids = idsOf(group);
                coordinator.setGroupReference(group, ids[rng() % ids.size()]);
                break;
            }
            case 5:
                coordinator.snapshotGroup(group);
                coordinator.groupAppearance(group);
                break;
            case 6:
                coordinator.setTrackStereoSplit(track->state->instanceId, rng() % 2 == 0);
                coordinator.setGroupAutoCorrection(group, true);
                break;
            case 7:
            {
                // Close an instance and open another in its group.
                const int itsGroup = track->state->groupId.load();
                // Closing here unregisters the old instance before the new one is made. The
                // assignment alone would build the new track first and destroy the old one
                // afterwards.
                track->close();
                track = std::make_unique<Track>(coordinator, transport, passage, itsGroup, static_cast<std::int64_t>(seed % 7), seed);
                ++seed;
                break;
            }
            case 8:
                track->reprepare(rng() % 2 == 0);
                break;
            case 9:
                transport.locate(static_cast<std::int64_t>(rng() % 200000));
                // The flag goes up after the duplicates are resolved, and on a track of either
                // group, so a group may run on with two references.
                coordinator.resolveDuplicateReferences(group);
                track->state->isReference.store(true);
                break;
            default:
                coordinator.snapshotGroup(group);
                break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    EXPECT_GT(accepted, 0);

    // Calm down: reset every group and let every job end.
    for (int g = 0; g < groups; ++g)
        coordinator.cancelGroupAnalysis(g);
    // Both groups are cancelled before the first wait, which allows 20 s, more than the 8 s job
    // timeout.
    for (int g = 0; g < groups; ++g)
        ASSERT_TRUE(jobEnded(coordinator, g)) << "group " << g;
    for (const auto& track : tracks)
    {
        const auto status = track->state->status.load();
        EXPECT_TRUE(status == AnalysisStatus::ready || status == AnalysisStatus::complete
                    || status == AnalysisStatus::failed)
            << static_cast<int>(status);
    }

    // The engine is not wedged: with steady playback every group analyses again. A track
    // whose host re-prepared it in the middle of a capture sat out since; the host's next
    // release and prepare bring it back.
    for (const auto& track : tracks)
    {
        track->wild.store(false);
        if (! track->state->captureReady.load())
            track->reprepare(true);
    }
    // Brings the scattered tracks back together. Since wild was cleared first, a thread that sees
    // the new generation makes no jump of its own after it.
    transport.locate(8000);
    for (int g = 0; g < groups; ++g)
    {
        // The random phase may have left a group with no reference or with two; this leaves
        // exactly one.
        coordinator.setGroupReference(g, idsOf(g).front());
        int result = -1;
        ASSERT_TRUE(waitFor([&] {
            // The answer captureBusy is retried for up to 20 s. Any other answer ends the wait and
            // then has to be started.
            result = coordinator.requestAnalysis(g, true, 15);
            return result != static_cast<int>(AnalysisRequestResult::captureBusy);
        })) << "captures of earlier jobs are let go";
        ASSERT_EQ(result, started()) << "group " << g;
    }
    for (int g = 0; g < groups; ++g)
        ASSERT_TRUE(jobEnded(coordinator, g));
    for (const auto& track : tracks)
    {
        EXPECT_EQ(track->state->status.load(), AnalysisStatus::complete)
            << static_cast<int>(track->state->failureReason.load());
        EXPECT_NE(track->state->token.load(), 0u);
    }
}

} // namespace
} // namespace phasewell
