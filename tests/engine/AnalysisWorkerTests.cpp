/*
 * Runs analysis jobs from the request to the published results and checks what the members show
 * afterwards, when a job succeeds, fails, is reset or loses its instances. A test makes a
 * coordinator, lets DrumGroup or FakeHost register tracks, requests an analysis, feeds blocks from
 * the test thread and waits with jobEnded before it reads results written by the worker thread.
 * FaultyPublishing and HeldWorker hand the coordinator a probe, which the worker calls at named
 * steps, to throw, run code or pause there. They are declared before the coordinator, since its
 * worker may call the probe until it is destroyed.
 */
#include "EngineTestSupport.h"

#include "engine/LaneCorrection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

namespace phasewell
{
namespace
{
using namespace enginetest;
using State = PhaseCaptureBuffer::State;

constexpr double rate = 8000.0;
constexpr int captureSeconds = 15;
constexpr std::int64_t captureSamples = static_cast<std::int64_t>(rate) * captureSeconds;
constexpr std::int64_t playFrom = 4000;
// 18 s is 144,000 samples. A whole capture from 4000 ends at 4000 + 120,000 + 1024 = 125,024, and
// the one with the snare four blocks late at 127,072, so both stay inside the timeline.
constexpr std::size_t timelineLength = static_cast<std::size_t>(rate * 18);

// A drum group on one timeline: the reference, a snare that sits 12 samples late and a
// stereo room pair split into two lanes (left 25 samples late and inverted, right 10 early).
struct DrumGroup
{
    explicit DrumGroup(PhaseSessionCoordinator& coordinator) : host(coordinator, rate, timelineLength)
    {
        // The order of these calls fixes the track numbers 0, 1 and 2 that playWithLateSnare and
        // the tests use. members() lists the same order.
        kick = host.addTrack({ .name = "Kick", .reference = true });
        snare = host.addTrack({ .name = "Snare", .delay = { 12, 0 } });
        room = host.addTrack({ .name = "Room", .channels = 2, .delay = { 25, -10 }, .polarity = { -1.0f, 1.0f } });
        room->stereoSplit.store(true);
    }

    std::vector<std::shared_ptr<PhaseInstanceState>> members() const { return { kick, snare, room }; }

    // 120,000 samples are 234 blocks of 512 and 192 samples more, so the capture ends inside a
    // block; the extra 1024 feed two blocks' worth beyond it.
    void playWholeCapture() { host.play(playFrom, playFrom + captureSamples + 1024); }

    // As above, but the snare's instance only gets its first block `lateBlocks` blocks
    // after the others, so its capture starts later on the timeline.
    void playWithLateSnare(int lateBlocks)
    {
        const auto block = static_cast<std::int64_t>(host.blockSize);
        // For lateBlocks = 4 the snare starts at 4000 + 4 * 512 = 6048. The loop's end is counted
        // from there, so the snare too gets its full 120,000 samples, while the others are fed
        // past theirs.
        const std::int64_t snareFrom = playFrom + lateBlocks * block;
        for (std::int64_t t = playFrom; t < snareFrom + captureSamples + 1024; t += block)
            for (std::size_t track = 0; track < 3; ++track)
                if (track != 1 || t >= snareFrom)
                    host.feedTrack(host.track(track), t, host.blockSize);
    }

    FakeHost host;
    std::shared_ptr<PhaseInstanceState> kick, snare, room;
};

// ---------------------------------------------------------------------------------------

TEST(AnalysisWorker, PublishesTheAlignmentOfACapturedPassage)
{
    PhaseSessionCoordinator coordinator(fastTiming());
    DrumGroup group(coordinator);
    ASSERT_EQ(coordinator.requestAnalysis(0, true, captureSeconds), started());
    group.playWithLateSnare(4);
    ASSERT_TRUE(jobEnded(coordinator, 0));
    EXPECT_EQ(group.snare->captures[0].startTime, group.kick->captures[0].startTime + 4 * 512);

    // A delay can only push a lane later, so each lane gets 40 minus its offset: kick 40, snare
    // 28, room left 15 and right 50. What sat late by the offset then lands 40 samples late in all
    // four lanes: 12 + 28 = 25 + 15 = -10 + 50.
    const double maxDelay = 40.0; // 5 ms at 8 kHz
    struct Expected
    {
        PhaseInstanceState* member;
        std::size_t channel;
        double offset;
        int polarity;
        int polarityNoTime; // the group's fit while the delays stay as they are
    };
    const Expected expected[] = {
        { group.kick.get(), 0, 0.0, 1, 1 },
        { group.snare.get(), 0, 12.0, 1, -1 },
        { group.room.get(), 0, 25.0, -1, 1 },
        { group.room.get(), 1, -10.0, 1, 1 },
    };
    for (const auto& e : expected)
    {
        SCOPED_TRACE(std::to_string(e.member->instanceId) + "/" + std::to_string(e.channel));
        ASSERT_EQ(e.member->status.load(), AnalysisStatus::complete);
        EXPECT_EQ(e.member->failureReason.load(), FailureReason::none);
        EXPECT_NEAR(e.member->offset[e.channel].load(), e.offset, 1.0);
        EXPECT_EQ(e.member->polarity[e.channel].load(), e.polarity);
        EXPECT_EQ(e.member->polarityNoTime[e.channel].load(), e.polarityNoTime);
        EXPECT_TRUE(e.member->delayAvailable[e.channel].load());
        EXPECT_NEAR(e.member->delay[e.channel].load(), maxDelay - e.member->offset[e.channel].load(), 1e-9);
        EXPECT_TRUE(e.member->autoTime[e.channel].load());
    }

    const std::uint32_t token = group.kick->token.load();
    EXPECT_NE(token, 0u);
    std::set<std::uint64_t> keys;
    for (const auto& member : group.members())
    {
        EXPECT_EQ(member->token.load(), token);
        // A set lowest bit keeps a key from being zero. Keys differ between members, whereas the
        // token is shared by the whole job.
        EXPECT_EQ(member->key.load() & 1u, 1u);
        keys.insert(member->key.load());
        EXPECT_EQ(member->members.load(), 3);
        EXPECT_EQ(member->wasReference.load(), member == group.kick);
        EXPECT_EQ(member->resultSampleRate.load(), rate);
        EXPECT_TRUE(member->autoCorrection.load());
        EXPECT_EQ(member->analysedStereoSplit.load(), member == group.room);
        EXPECT_EQ(member->captures[0].currentState(), State::idle) << "claims are released";

        std::lock_guard<std::mutex> lock(member->resultsMutex);
        ASSERT_TRUE(member->waveAvailable[0].load());
        // The buffer has room for 30 s, but the job captured 15 s, so the search below stops after
        // captureSamples.
        const auto& capture = member->captures[0].samples;
        const float peak = *std::max_element(capture.begin(), capture.begin() + captureSamples);
        EXPECT_FLOAT_EQ(*std::max_element(member->waveMax[0].begin(), member->waveMax[0].end()), peak);

        EXPECT_EQ(member->transient[0].size(), 1200u); // 2 x 75 ms
        EXPECT_EQ(member->transientAnchor - member->transientStart, 600);
        EXPECT_EQ(member->analysedReferenceId, group.kick->instanceId);
    }
    EXPECT_EQ(keys.size(), 3u);

    // Each overview slice holds the minimum and maximum of exactly its own samples, and each
    // excerpt is the track's audio over one stretch of the timeline, the same for every track
    // whatever block its capture began at.
    const std::pair<PhaseInstanceState*, std::size_t> lanes[] = {
        { group.kick.get(), 0 }, { group.snare.get(), 0 }, { group.room.get(), 0 }, { group.room.get(), 1 }
    };
    const std::size_t trackIndex[] = { 0, 1, 2, 2 };
    for (std::size_t l = 0; l < std::size(lanes); ++l)
    {
        const auto& [member, channel] = lanes[l];
        SCOPED_TRACE(std::to_string(member->instanceId) + "/" + std::to_string(channel));
        const PhaseCaptureBuffer& capture = member->captures[channel];
        const auto n = static_cast<std::size_t>(captureSamples);
        const std::vector<float>& timeline = group.host.track(trackIndex[l]).audio[channel];

        std::lock_guard<std::mutex> lock(member->resultsMutex);
        constexpr std::size_t slices = PhaseInstanceState::overviewSlices;
        for (std::size_t i = 0; i < slices; ++i)
        {
            // Multiplying before dividing makes the end of slice i the start of slice i + 1, so
            // the slices cover the n samples without gap or overlap, even where n is no multiple
            // of their count.
            const auto first = capture.samples.begin() + static_cast<std::ptrdiff_t>(i * n / slices);
            const auto last = capture.samples.begin() + static_cast<std::ptrdiff_t>((i + 1) * n / slices);
            const auto [low, high] = std::minmax_element(first, last);
            ASSERT_EQ(member->waveMin[channel][i], *low) << "slice " << i;
            ASSERT_EQ(member->waveMax[channel][i], *high) << "slice " << i;
        }

        const std::vector<float>& excerpt = member->transient[channel];
        ASSERT_EQ(excerpt.size(), 1200u);
        EXPECT_EQ(member->transientStart, group.kick->transientStart);
        for (std::size_t k = 0; k < excerpt.size(); ++k)
        {
            const std::int64_t t = member->transientStart + static_cast<std::int64_t>(k);
            // The snare's capture starts 2048 samples after the others. Where the common stretch
            // reaches outside a lane's own capture, the excerpt holds zeros and not what the
            // timeline has there.
            const bool captured = t >= capture.startTime && t < capture.startTime + captureSamples;
            ASSERT_EQ(excerpt[k], captured ? timeline[static_cast<std::size_t>(t)] : 0.0f) << "sample " << k;
        }
    }
    EXPECT_TRUE(group.room->waveAvailable[1].load());
    EXPECT_FALSE(group.snare->waveAvailable[1].load());

    {
        // The excerpt is centred on the reference's loudest captured sample.
        std::lock_guard<std::mutex> lock(group.kick->resultsMutex);
        const auto& excerpt = group.kick->transient[0];
        // Index 600 is the middle of 1200; the comparison is by magnitude, so a negative peak
        // counts as well.
        const auto loudest = std::max_element(excerpt.begin(), excerpt.end(),
                                              [](float a, float b) { return std::abs(a) < std::abs(b); });
        EXPECT_EQ(loudest - excerpt.begin(), 600);
    }
    EXPECT_FALSE(coordinator.groupHistory(0).memberKeys.empty());

    // A second analysis of the same group gives a new token.
    ASSERT_EQ(coordinator.requestAnalysis(0, true, captureSeconds), started());
    // hadResults is set when the request is accepted, so it can be checked while the job still
    // waits for audio.
    EXPECT_TRUE(group.kick->hadResults.load());
    group.playWholeCapture();
    ASSERT_TRUE(jobEnded(coordinator, 0));
    ASSERT_EQ(group.kick->status.load(), AnalysisStatus::complete);
    EXPECT_NE(group.kick->token.load(), token);
    EXPECT_EQ(group.snare->token.load(), group.kick->token.load());
}

TEST(LaneCorrection, OffsetsMapToDelaysWithinTheCorrectionRange)
{
    // The range is 5 ms either way: 48000 * 0.005 = 240, and 220.5 at 44100 Hz is rounded up to
    // 221. A rate of zero or below gives no range.
    const double maxDelay = maxCorrectionDelaySamples(48000.0);
    ASSERT_EQ(maxDelay, 240.0);
    EXPECT_EQ(maxCorrectionDelaySamples(44100.0), 221.0);
    EXPECT_EQ(maxCorrectionDelaySamples(0.0), 0.0);
    EXPECT_EQ(maxCorrectionDelaySamples(-1.0), 0.0);

    struct Case
    {
        double lag;
        double peak;
        bool valid;
        bool busSolved;
        double delay;
        bool delayAvailable;
        int polarity;
        bool autoPolarity;
        bool autoTime;
    };
    // The delay is 240 minus the lag, held between 0 and 480: 100.3 gives 139.7, -240.4 gives 480
    // and 240.5 gives 0. At 241 the lag is out of reach, so time falls back to the neutral 240
    // while the polarity still holds. A missing or NaN lag gives up both, with polarity 0. The
    // sign of the peak sets the polarity, and auto polarity and auto time need a strong peak or a
    // lane solved by the bus.
    const Case cases[] = {
        { 100.3, 0.9, true, false, 139.7, true, 1, true, true },
        { -240.4, 0.9, true, false, 480.0, true, 1, true, true },
        { 240.5, 0.9, true, false, 0.0, true, 1, true, true },
        { 241.0, 0.9, true, false, 240.0, false, 1, true, false },
        { 10.0, -0.3, true, false, 230.0, true, -1, false, false }, // weak pair match
        { 10.0, -0.5, true, false, 230.0, true, -1, true, true },   // just strong enough
        { 10.0, -0.3, true, true, 230.0, true, -1, true, true },    // settled by the bus
        { 10.0, 0.9, false, false, 240.0, false, 0, false, false }, // no time result
        { std::nan(""), 0.9, true, false, 240.0, false, 0, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.lag);
        LaneRecommendation lane;
        lane.pair.valid = c.valid;
        lane.pair.lag = c.lag;
        lane.pair.peak = c.peak;
        lane.busSolved = c.busSolved;
        // The bus answer is -1 in each case, so a lane that was not solved by the bus shows at
        // once if it takes over this value: the first case must report its own 1.
        lane.bus.polarityNoTime = -1;
        const LaneCorrection correction = correctionForLane(lane, maxDelay);
        EXPECT_NEAR(correction.delay, c.delay, 1e-9);
        EXPECT_EQ(correction.delayAvailable, c.delayAvailable);
        EXPECT_EQ(correction.polarity, c.polarity);
        EXPECT_EQ(correction.autoPolarity, c.autoPolarity);
        EXPECT_EQ(correction.autoTime, c.autoTime);
        EXPECT_EQ(correction.polarityNoTime, c.busSolved ? -1 : c.polarity);
        EXPECT_TRUE(std::isfinite(correction.offset));
    }
}

TEST(AnalysisWorker, JobTokensAreNeverZeroAndChangeFromJobToJob)
{
    const std::int32_t seeds[] = { 0, 1, 0x1234ABCD, -1 };
    // Within 40 steps the last three starts cross from 0xFFFF to 0x10000, from the largest
    // positive 32-bit count to the most negative one, and from 0xFFFFFFFF to 0.
    const std::int64_t starts[] = { 0, 0xFFF0, 0x7FFFFFF0, 0xFFFFFFF0 };
    for (const auto seed : seeds)
        for (const auto start : starts)
        {
            std::uint32_t previous = 0;
            for (std::int64_t c = start; c < start + 40; ++c)
            {
                // Counting in 64 bits avoids signed overflow in the loop; the casts then wrap the
                // count into 32 bits, so 0x80000000 becomes the most negative counter.
                const auto counter = static_cast<std::int32_t>(static_cast<std::uint32_t>(c));
                const std::uint32_t token = PhaseSessionCoordinator::jobToken(seed, counter);
                EXPECT_NE(token, 0u);
                EXPECT_NE(token, previous) << "counter " << c;
                // The upper half is the low 16 bits of the seed, 0xABCD for 0x1234ABCD. With seed
                // 0 that half is zero, so the lower half alone must keep the token from being
                // zero, also when the counter wraps.
                EXPECT_EQ(token >> 16, static_cast<std::uint32_t>(seed) & 0xFFFFu);
                previous = token;
            }
        }
}

// ---- Failure paths ----------------------------------------------------------------------

// A member that had results before the job, with auto mode off.
void giveEarlierResults(PhaseInstanceState& state)
{
    // Tests look for 77 and 0x55 after a failed job to see that it kept the earlier results. Auto
    // mode is off because a job must restore that too, not leave it switched on.
    state.token.store(77);
    state.key.store(0x55);
    state.status.store(AnalysisStatus::complete);
    state.autoCorrection.store(false);
}

// ---- Publishing -------------------------------------------------------------------------

// What a member shows of its last results.
struct PublishedResults
{
    std::uint32_t token = 0;
    std::uint64_t key = 0;
    AnalysisStatus status = AnalysisStatus::ready;
    bool autoCorrection = false;
    std::array<double, 2> offset {}, delay {};
    std::array<std::int32_t, 2> polarity {};
    PhaseInstanceState::Overview waveMax {};
    std::array<std::vector<float>, 2> transient;
    std::int64_t transientStart = 0;

    // The numbers are atomics and are read without a lock; the overview and the excerpt are plain
    // data and are copied under resultsMutex. The fields are not read as one step, so a snapshot
    // is taken while no job runs.
    explicit PublishedResults(PhaseInstanceState& member)
        : token(member.token.load()), key(member.key.load()), status(member.status.load()),
          autoCorrection(member.autoCorrection.load())
    {
        for (std::size_t c = 0; c < 2; ++c)
        {
            offset[c] = member.offset[c].load();
            delay[c] = member.delay[c].load();
            polarity[c] = member.polarity[c].load();
        }
        std::lock_guard<std::mutex> lock(member.resultsMutex);
        waveMax = member.waveMax;
        transient = member.transient;
        transientStart = member.transientStart;
    }

    // Compares every field, the excerpts sample by sample, and takes in a field added later
    // without further code.
    bool operator==(const PublishedResults&) const = default;
};

using PublishStep = PhaseSessionCoordinator::PublishStep;

// A coordinator whose publishing throws at `failAt` once armed to.
struct FaultyPublishing
{
    // Atomic because the test thread sets it while the worker may be reading it in the probe.
    std::atomic<bool> armed { false };
    // Left empty it equals no step, so such a probe never throws and just runs onRecords.
    std::optional<PublishStep> failAt;
    std::function<void()> onRecords; // runs at the start of publishing, while the buffers are claimed

    PhaseSessionCoordinator::PublishProbe probe()
    {
        // The function keeps this pointer, so the object must neither move nor end before the
        // coordinator that holds the probe.
        return [this](PublishStep step) {
            if (step == PublishStep::records && onRecords)
                onRecords();
            // Throws the exception a failed allocation would raise, after onRecords has had its
            // turn at the records step.
            if (armed.load() && failAt == step)
                throw std::bad_alloc();
        };
    }
};

// Holds the worker at one probe step, once it is armed and only once, until the test lets
// it go.
struct HeldWorker
{
    explicit HeldWorker(PublishStep step, bool armedNow = true) : holdAt(step), armed(armedNow) {}

    PhaseSessionCoordinator::PublishProbe probe()
    {
        return [this](PublishStep step) {
            if (step != holdAt || ! armed.load())
                return;
            std::unique_lock<std::mutex> lock(mutex);
            // held is never cleared, so a later job passes this step without stopping.
            if (held)
                return;
            held = true;
            changed.notify_all();
            // The wait gives the mutex back while it sleeps, so release can get in. If release
            // came first, the predicate is already true and the worker goes straight on.
            changed.wait(lock, [this] { return released; });
        };
    }

    bool waitUntilHeld()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Gives up after 20 s so that a worker that never arrives fails the test instead of
        // hanging it. The predicate also covers a worker that was held before this call.
        return changed.wait_for(lock, std::chrono::seconds(20), [this] { return held; });
    }

    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }

    // Lets the worker go when a test ends early, before its coordinator waits for it.
    struct ReleaseAtEnd
    {
        // Must be declared after the coordinator: locals are destroyed in reverse order, so the
        // release then comes before the coordinator's destructor, which waits for the worker.
        HeldWorker& worker;
        ~ReleaseAtEnd() { worker.release(); }
    };

    const PublishStep holdAt;
    std::atomic<bool> armed;
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
};

// What the editor's Reset asks of the coordinator, in its order.
void resetGroup(PhaseSessionCoordinator& coordinator, int group)
{
    // The cancel comes first, so a running job is already called off when auto mode goes off and
    // the history is emptied, and it cannot bring either back.
    coordinator.cancelGroupAnalysis(group);
    coordinator.setGroupAutoCorrection(group, false);
    coordinator.setGroupListenOriginal(group, false);
    coordinator.clearGroupHistory(group);
}

TEST(AnalysisWorker, AFailureWhilePublishingLeavesEveryMemberAsItWas)
{
    for (const PublishStep step : { PublishStep::analysis, PublishStep::records, PublishStep::excerpt, PublishStep::identity })
    {
        SCOPED_TRACE(static_cast<int>(step));
        FaultyPublishing faults;
        faults.failAt = step;
        PhaseSessionCoordinator coordinator(fastTiming(), faults.probe());
        DrumGroup group(coordinator);
        ASSERT_EQ(coordinator.requestAnalysis(0, true, captureSeconds), started());
        group.playWholeCapture();
        ASSERT_TRUE(jobEnded(coordinator, 0));
        // A published job switches auto mode on. Turned off here, it shows whether the failing job
        // puts back what it found.
        for (const auto& member : group.members())
            member->autoCorrection.store(false);

        std::vector<PublishedResults> before;
        for (const auto& member : group.members())
            before.emplace_back(*member);

        faults.armed = true;
        ASSERT_EQ(coordinator.requestAnalysis(0, true, captureSeconds), started());
        // This passage starts 40,000 samples further on than the first, so that a partly published
        // result would show in the comparison.
        group.host.play(playFrom + 40000, playFrom + 40000 + captureSamples + 1024);
        ASSERT_TRUE(jobEnded(coordinator, 0));

        for (std::size_t i = 0; i < before.size(); ++i)
        {
            auto& member = *group.members()[i];
            EXPECT_TRUE(PublishedResults(member) == before[i]) << "member " << i << " changed";
            EXPECT_EQ(member.status.load(), AnalysisStatus::complete);
            // The failure is reported by its reason alone: the status stays complete because the
            // member still has results.
            EXPECT_EQ(member.failureReason.load(), FailureReason::analysisStopped);
            EXPECT_EQ(member.captures[0].currentState(), State::idle);
        }
    }
}

TEST(AnalysisWorker, TokensAndKeysDoNotNeedTheSystemEntropy)
{
    FaultyPublishing faults;
    faults.failAt = PublishStep::entropy;
    // The fault stays armed through both jobs, so the entropy step throws whenever it is reached,
    // and both must still complete.
    faults.armed = true;
    PhaseSessionCoordinator coordinator(fastTiming(), faults.probe());
    DrumGroup group(coordinator);

    std::set<std::uint32_t> tokens;
    std::set<std::uint64_t> keys;
    for (int job = 0; job < 2; ++job)
    {
        ASSERT_EQ(coordinator.requestAnalysis(0, true, captureSeconds), started());
        group.host.play(playFrom + job * 40000, playFrom + job * 40000 + captureSamples + 1024);
        ASSERT_TRUE(jobEnded(coordinator, 0));
        for (const auto& member : group.members())
        {
            ASSERT_EQ(member->status.load(), AnalysisStatus::complete);
            EXPECT_EQ(member->token.load(), group.kick->token.load());
            EXPECT_EQ(member->key.load() & 1u, 1u);
            keys.insert(member->key.load());
        }
        tokens.insert(group.kick->token.load());
    }
    EXPECT_EQ(tokens.size(), 2u);
    EXPECT_FALSE(tokens.contains(0u));
    // Three members in two jobs make six: a key is shared neither between members nor between
    // jobs.
    EXPECT_EQ(keys.size(), 6u);

    // Seeds made without entropy differ from call to call.
    const ResultIdentity::Entropy failing = []() -> std::array<std::uint32_t, 3> { throw std::runtime_error("no entropy"); };
    const auto first = ResultIdentity::drawSeeds(failing);
    const auto second = ResultIdentity::drawSeeds(failing);
    EXPECT_NE(first.key, second.key);
    EXPECT_NE(first.token, second.token);
}

// ---- Preparing while a job runs ---------------------------------------------------------

TEST(AnalysisWorker, APrepareRefusedDuringTheAnalysisTakesEffectWhenTheJobEnds)
{
    FaultyPublishing faults;
    PhaseSessionCoordinator coordinator(fastTiming(), faults.probe());
    DrumGroup group(coordinator);
    bool refused = false;
    // The hook runs inside the probe on the worker thread, so the prepare arrives exactly while
    // the buffers are claimed, with no timing to get right.
    faults.onRecords = [&] {
        // The host prepares the snare (same rate, new block size) while the worker reads it.
        prepareInstance(*group.snare, rate, 1);
        refused = ! group.snare->captureReady.load();
    };
    ASSERT_EQ(coordinator.requestAnalysis(0, true, captureSeconds), started());
    group.playWholeCapture();
    ASSERT_TRUE(jobEnded(coordinator, 0));
    // The hook refers to refused and group, which end before the coordinator, so it is removed
    // before another job is requested.
    faults.onRecords = {};

    EXPECT_TRUE(refused) << "the claimed buffer refuses the prepare";
    EXPECT_EQ(group.snare->status.load(), AnalysisStatus::complete);
    EXPECT_TRUE(group.snare->captureReady.load());
    EXPECT_EQ(group.snare->captures[0].samples.size(), static_cast<std::size_t>(rate * 30));
    EXPECT_EQ(coordinator.requestAnalysis(0, true, captureSeconds), started()) << "the snare is in the group again";
}

TEST(AnalysisWorker, AMemberWhoseRateChangedDuringTheAnalysisFailsTheJob)
{
    FaultyPublishing faults;
    PhaseSessionCoordinator coordinator(fastTiming(), faults.probe());
    DrumGroup group(coordinator);
    giveEarlierResults(*group.kick);
    // The new rate is 16,000 Hz, so lags measured in samples at 8000 Hz would be wrong for the
    // snare by a factor of two. The job has to notice this after the capture, during publishing.
    faults.onRecords = [&] { prepareInstance(*group.snare, 2 * rate, 1); };
    ASSERT_EQ(coordinator.requestAnalysis(0, true, captureSeconds), started());
    group.playWholeCapture();
    ASSERT_TRUE(jobEnded(coordinator, 0));

    EXPECT_EQ(group.snare->status.load(), AnalysisStatus::failed);
    EXPECT_EQ(group.snare->failureReason.load(), FailureReason::trackLeft);
    EXPECT_EQ(failureSubjectOf(*group.snare), "Snare");
    EXPECT_EQ(group.snare->token.load(), 0u) << "nothing measured at the old rate is published";
    EXPECT_EQ(group.kick->status.load(), AnalysisStatus::complete) << "a member with results keeps them";
    EXPECT_EQ(group.kick->token.load(), 77u);
    EXPECT_TRUE(group.snare->captureReady.load()) << "prepared at its new rate once the job let go";
    EXPECT_EQ(group.snare->captures[0].samples.size(), static_cast<std::size_t>(2 * rate * 30));
}

TEST(AnalysisWorker, PlaybackThatNeverStartsTimesOut)
{
    PhaseSessionCoordinator::WorkerTiming timing = fastTiming();
    timing.jobTimeout = std::chrono::milliseconds(300);
    PhaseSessionCoordinator coordinator(timing);
    DrumGroup group(coordinator);
    giveEarlierResults(*group.snare);
    ASSERT_EQ(coordinator.requestAnalysis(0, true, captureSeconds), started());
    // Stopped blocks reach the tracks but do not start a capture, so the job runs into its 300 ms
    // limit.
    for (int i = 0; i < 5; ++i)
        group.host.stopBlock();
    ASSERT_TRUE(jobEnded(coordinator, 0));

    // The kick had no results and fails outright; the snare had some and stays complete, with the
    // reason as the sign of the failed job.
    EXPECT_EQ(group.kick->status.load(), AnalysisStatus::failed);
    EXPECT_EQ(group.kick->failureReason.load(), FailureReason::playbackStopped);
    EXPECT_EQ(group.snare->status.load(), AnalysisStatus::complete) << "it keeps its earlier results";
    EXPECT_EQ(group.snare->failureReason.load(), FailureReason::playbackStopped);
    EXPECT_EQ(group.snare->token.load(), 77u);
    EXPECT_EQ(group.snare->key.load(), 0x55u);
    EXPECT_FALSE(group.snare->autoCorrection.load()) << "and its earlier auto mode";
    for (const auto& member : group.members())
        EXPECT_EQ(member->captures[0].currentState(), State::idle);
}

// Plays part of the capture, makes one thing go wrong, keeps playing; returns when the job ended.
struct FailureCase
{
    const char* name;
    std::function<void(DrumGroup&, PhaseSessionCoordinator&)> breakIt;
    FailureReason reason;
    // Empty when the reason names no track; the test then expects the old subject to stay.
    std::string subject;
};

TEST(AnalysisWorker, CaptureFailuresNameTheirCause)
{
    const std::int64_t partWay = playFrom + 20 * 512;
    // The loop case jumps from 14,240 back to 4100, a cycle of 10,140 samples against the 120,000
    // the capture needs.
    const FailureCase cases[] = {
        { "stereo right channel bypassed",
          [](DrumGroup& g, PhaseSessionCoordinator&) {
              // Just the right buffer gets this block, so the left one stays in step and the
              // subject must name the lane, Room R, and not the whole track.
              auto& right = g.room->captures[1];
              const std::vector<float> block(512, 0.1f);
              right.push(right.expectedTime + right.latencySamples, block.data(), block.size());
          },
          FailureReason::trackBypassedOrJumped, "Room R" },
        { "mono track bypassed",
          [](DrumGroup& g, PhaseSessionCoordinator&) {
              auto& capture = g.snare->captures[0];
              const std::vector<float> block(512, 0.1f);
              capture.push(capture.expectedTime - capture.latencySamples, block.data(), block.size());
          },
          FailureReason::trackBypassedOrJumped, "Snare" },
        { "loop shorter than the capture",
          [](DrumGroup& g, PhaseSessionCoordinator&) { g.host.playBlock(playFrom + 100, 512); },
          FailureReason::cycleTooShort, "" },
        { "a buffer let go", [](DrumGroup& g, PhaseSessionCoordinator&) { g.snare->captures[0].cancel(); },
          FailureReason::missingAudio, "" },
        { "a track unprepared", [](DrumGroup& g, PhaseSessionCoordinator&) { g.snare->captureReady.store(false); },
          FailureReason::trackLeft, "Snare" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PhaseSessionCoordinator coordinator(fastTiming());
        DrumGroup group(coordinator);
        for (const auto& member : group.members())
        {
            std::lock_guard<std::mutex> lock(member->stateMutex);
            // A marker for an earlier subject: a reason that concerns no track in particular must
            // leave it as it is.
            member->failureSubject = "stale";
        }
        ASSERT_EQ(coordinator.requestAnalysis(0, true, captureSeconds), started());
        group.host.play(playFrom, partWay);
        c.breakIt(group, coordinator);
        // The job ends long before the capture would be full, so the feed is tied to the group
        // being busy.
        group.host.play(partWay, playFrom + captureSamples + 1024,
                        [&] { return coordinator.isGroupBusy(0); });
        ASSERT_TRUE(jobEnded(coordinator, 0));

        for (const auto& member : group.members())
        {
            EXPECT_EQ(member->failureReason.load(), c.reason);
            EXPECT_EQ(member->status.load(), AnalysisStatus::failed);
            EXPECT_EQ(member->token.load(), 0u);
            EXPECT_EQ(failureSubjectOf(*member), c.subject.empty() ? "stale" : c.subject);
        }
    }
}

TEST(AnalysisWorker, ATrackThatStopsSendingAudioStalls)
{
    PhaseSessionCoordinator coordinator(fastTiming());
    DrumGroup group(coordinator);
    ASSERT_EQ(coordinator.requestAnalysis(0, true, captureSeconds), started());

    // Everyone but the snare plays to the end; the snare's track is switched off part way.
    const std::int64_t snareStops = playFrom + 40 * 512;
    // The kick and the room reach 120,000 samples while the snare stops after 20,480. A finished
    // capture beside an unfinished one that no longer grows is what makes a stall.
    for (std::int64_t t = playFrom; t < playFrom + captureSamples + 1024; t += 512)
    {
        for (std::size_t i = 0; i < 3; ++i)
            if (i != 1 || t < snareStops)
                group.host.feedTrack(group.host.track(i), t, 512);
    }
    ASSERT_TRUE(jobEnded(coordinator, 0));

    for (const auto& member : group.members())
    {
        // The reason and the subject go to the whole group, so the kick and the room name the
        // snare too.
        EXPECT_EQ(member->failureReason.load(), FailureReason::trackStalled);
        EXPECT_EQ(failureSubjectOf(*member), "Snare");
    }
}

TEST(AnalysisWorker, AGroupArmedLongBeforePlaybackIsNotStalled)
{
    PhaseSessionCoordinator coordinator(fastTiming());
    DrumGroup group(coordinator);
    ASSERT_EQ(coordinator.requestAnalysis(0, true, captureSeconds), started());

    // Nobody has finished a capture, so tracks waiting for the transport are not stalled,
    // however long the user takes to press play.
    group.host.stopBlock();
    // Twice the stall limit: a clock started at arming would fail the job here. The wait must stay
    // below the job timeout in fastTiming, which does end a job without playback.
    std::this_thread::sleep_for(fastTiming().stallTimeout * 2);
    group.playWholeCapture();
    ASSERT_TRUE(jobEnded(coordinator, 0));

    for (const auto& member : group.members())
    {
        EXPECT_EQ(member->status.load(), AnalysisStatus::complete);
        EXPECT_EQ(member->failureReason.load(), FailureReason::none);
    }
}

TEST(AnalysisWorker, AClosedTrackEndsTheJob)
{
    PhaseSessionCoordinator coordinator(fastTiming());
    DrumGroup group(coordinator);
    giveEarlierResults(*group.kick);
    ASSERT_EQ(coordinator.requestAnalysis(0, true, captureSeconds), started());
    group.host.play(playFrom, playFrom + 20 * 512);

    // The snare's processor is destroyed; the job still holds its state.
    ASSERT_TRUE(waitFor([&] { return group.snare->status.load() == AnalysisStatus::capturing; }));
    // Unregistered after the worker has marked the snare as capturing; any earlier, the last check
    // would find another status.
    coordinator.unregisterInstance(group.snare);
    ASSERT_TRUE(jobEnded(coordinator, 0));

    EXPECT_EQ(group.room->failureReason.load(), FailureReason::trackLeft);
    EXPECT_EQ(group.room->status.load(), AnalysisStatus::failed);
    EXPECT_EQ(failureSubjectOf(*group.room), "Snare");
    EXPECT_EQ(group.kick->status.load(), AnalysisStatus::complete);
    EXPECT_EQ(group.kick->token.load(), 77u);
    EXPECT_EQ(group.snare->status.load(), AnalysisStatus::capturing) << "a closed member is left alone";
}

TEST(AnalysisWorker, ASilentReferenceIsRefused)
{
    for (const bool nonFinite : { false, true })
    {
        PhaseSessionCoordinator coordinator(fastTiming());
        FakeHost host(coordinator, rate, timelineLength);
        // Either way exactly one flag is set: samples of zero, or samples that are not finite.
        // Both leave the reference without a usable peak and are reported alike.
        auto reference = host.addTrack({ .name = "Kick", .reference = true, .silent = ! nonFinite, .nonFinite = nonFinite });
        auto other = host.addTrack({ .name = "Snare" });
        ASSERT_EQ(coordinator.requestAnalysis(0, true, captureSeconds), started());
        host.play(playFrom, playFrom + captureSamples + 1024);
        ASSERT_TRUE(jobEnded(coordinator, 0));
        for (const auto& member : { reference, other })
        {
            EXPECT_EQ(member->failureReason.load(), FailureReason::referenceSilent);
            EXPECT_EQ(member->status.load(), AnalysisStatus::failed);
            EXPECT_EQ(member->captures[0].currentState(), State::idle);
        }
    }
}

TEST(AnalysisWorker, ResetDuringCaptureReturnsMembersToReady)
{
    PhaseSessionCoordinator coordinator(fastTiming());
    DrumGroup group(coordinator);
    giveEarlierResults(*group.kick);
    ASSERT_EQ(coordinator.requestAnalysis(0, true, captureSeconds), started());
    group.host.play(playFrom, playFrom + 20 * 512);
    coordinator.cancelGroupAnalysis(0);
    ASSERT_TRUE(jobEnded(coordinator, 0));
    group.host.playBlock(playFrom + 20 * 512, 512); // the feeds let their buffers go

    for (const auto& member : group.members())
    {
        // Reset treats the members alike: the kick goes to ready although it had results, where a
        // failed job would have left it complete.
        EXPECT_EQ(member->status.load(), AnalysisStatus::ready);
        EXPECT_EQ(member->failureReason.load(), FailureReason::none);
        EXPECT_FALSE(member->autoCorrection.load());
        EXPECT_EQ(member->captures[0].currentState(), State::idle);
    }
    EXPECT_EQ(group.room->captures[1].currentState(), State::idle);

    // The next request clears the reset and runs normally.
    ASSERT_EQ(coordinator.requestAnalysis(0, true, captureSeconds), started());
    group.playWholeCapture();
    ASSERT_TRUE(jobEnded(coordinator, 0));
    EXPECT_EQ(group.kick->status.load(), AnalysisStatus::complete);
}

TEST(AnalysisWorker, AResetWhileTheTransportStandsStillLetsTheGroupArmAgain)
{
    PhaseSessionCoordinator coordinator(fastTiming());
    DrumGroup group(coordinator);
    ASSERT_EQ(coordinator.requestAnalysis(0, true, captureSeconds), started());
    group.host.play(playFrom, playFrom + 20 * 512);
    group.host.stopBlock(); // the user stops playback part way, then presses Reset
    coordinator.cancelGroupAnalysis(0);
    ASSERT_TRUE(jobEnded(coordinator, 0));

    // Stopped blocks carry no playback but still run the feed, which is enough for a cancelled
    // buffer to turn idle; otherwise the next request would answer captureBusy.
    group.host.stopBlock(); // the host keeps calling the audio callback while stopped
    for (const auto& member : group.members())
        EXPECT_EQ(member->captures[0].currentState(), State::idle);
    EXPECT_EQ(coordinator.requestAnalysis(0, true, captureSeconds), started());
}

TEST(AnalysisWorker, ResetDuringAnalysisPublishesNothingAndDropsTheHistory)
{
    // Unarmed at first, so the first job goes through and leaves a token and a history to lose.
    HeldWorker worker(PublishStep::analysis, false);
    PhaseSessionCoordinator coordinator(fastTiming(), worker.probe());
    HeldWorker::ReleaseAtEnd releaseAtEnd { worker };
    DrumGroup group(coordinator);
    ASSERT_EQ(coordinator.requestAnalysis(0, true, captureSeconds), started());
    group.playWholeCapture();
    ASSERT_TRUE(jobEnded(coordinator, 0));
    const std::uint32_t token = group.kick->token.load();
    ASSERT_NE(token, 0u);
    ASSERT_FALSE(coordinator.groupHistory(0).memberKeys.empty());

    worker.armed = true;
    ASSERT_EQ(coordinator.requestAnalysis(0, true, captureSeconds), started());
    group.playWholeCapture();
    ASSERT_TRUE(worker.waitUntilHeld()) << "the captures are taken and the history copied";
    resetGroup(coordinator, 0); // the editor's Reset
    worker.release();           // the analysis runs on the copy taken before the Reset
    ASSERT_TRUE(jobEnded(coordinator, 0));

    for (const auto& member : group.members())
    {
        EXPECT_EQ(member->status.load(), AnalysisStatus::ready);
        EXPECT_EQ(member->failureReason.load(), FailureReason::none);
        EXPECT_FALSE(member->autoCorrection.load());
        EXPECT_EQ(member->token.load(), token) << "nothing new was published";
        EXPECT_EQ(member->captures[0].currentState(), State::idle);
    }
    // The job works on its own copy of the history; storing that after the Reset would revive what
    // the user cleared.
    EXPECT_TRUE(coordinator.groupHistory(0).memberKeys.empty()) << "the measurement is not written back";
}

// The worker has made its last check of the cancel flag and prepares the results when the
// user presses Reset: the Reset wins, the job publishes nothing and auto mode stays off.
TEST(AnalysisWorker, AResetWhileTheResultsArePreparedIsNotUndoneByThem)
{
    // Armed from the start: the first job is the one held, so a token of 0 afterwards proves that
    // nothing was published.
    HeldWorker worker(PublishStep::records);
    PhaseSessionCoordinator coordinator(fastTiming(), worker.probe());
    HeldWorker::ReleaseAtEnd releaseAtEnd { worker };
    DrumGroup group(coordinator);

    ASSERT_EQ(coordinator.requestAnalysis(0, true, captureSeconds), started());
    group.playWholeCapture();
    ASSERT_TRUE(worker.waitUntilHeld());
    resetGroup(coordinator, 0);
    worker.release();
    ASSERT_TRUE(jobEnded(coordinator, 0));

    for (const auto& member : group.members())
    {
        SCOPED_TRACE(member->instanceId);
        EXPECT_EQ(member->status.load(), AnalysisStatus::ready);
        EXPECT_EQ(member->token.load(), 0u) << "nothing was published";
        EXPECT_FALSE(member->autoCorrection.load()) << "auto mode stays off after the Reset";
        EXPECT_FALSE(member->waveAvailable[0].load());
        EXPECT_EQ(member->captures[0].currentState(), State::idle);
    }
    EXPECT_TRUE(coordinator.groupHistory(0).memberKeys.empty());
}

TEST(AnalysisWorker, DestroyingTheCoordinatorStopsQueuedJobs)
{
    // Declared outside the block so that the states outlive the coordinator and show what its
    // destructor did.
    std::vector<std::shared_ptr<PhaseInstanceState>> members;
    {
        PhaseSessionCoordinator::WorkerTiming timing = fastTiming();
        // Limits this long rule out a timeout, so the destructor is what ends both jobs.
        timing.jobTimeout = std::chrono::minutes(10);
        timing.stallTimeout = std::chrono::minutes(10);
        PhaseSessionCoordinator coordinator(timing);
        for (int g = 0; g < 2; ++g)
        {
            FakeHost host(coordinator, rate, 1000);
            members.push_back(host.addTrack({ .name = "A", .reference = true }, g));
            members.push_back(host.addTrack({ .name = "B" }, g));
            ASSERT_EQ(coordinator.requestAnalysis(g, true, captureSeconds), started());
        }
    }
    for (const auto& member : members)
    {
        EXPECT_EQ(member->failureReason.load(), FailureReason::analysisStopped);
        EXPECT_EQ(member->status.load(), AnalysisStatus::failed);
        EXPECT_EQ(member->captures[0].currentState(), State::idle);
    }
}

// ---- Worker lifetime ----------------------------------------------------------------------

// Threads of this process as the system lists them; nothing where it has no such list.
std::optional<std::size_t> threadCount()
{
    // Linux keeps one directory entry per thread here. The error_code overload reports a missing
    // directory without throwing, which turns into nullopt.
    std::error_code error;
    std::filesystem::directory_iterator tasks("/proc/self/task", error);
    if (error)
        return std::nullopt;
    return static_cast<std::size_t>(std::distance(tasks, std::filesystem::directory_iterator {}));
}

// True once fewer threads than `running` are listed (the system may list a thread that
// has ended for a moment after it was joined).
bool threadEnded(std::optional<std::size_t> running)
{
    // Without a thread list there is nothing to compare and the answer is true. If a later listing
    // fails, its empty optional compares less than running and also counts as ended.
    return ! running.has_value() || waitFor([&] { return threadCount() < running; });
}

TEST(AnalysisWorker, TheWorkerRunsOnlyWhileAnInstanceIsRegistered)
{
    PhaseSessionCoordinator coordinator(fastTiming());
    EXPECT_FALSE(coordinator.isWorkerRunning());

    auto first = coordinator.registerInstance();
    auto second = coordinator.registerInstance();
    EXPECT_TRUE(coordinator.isWorkerRunning());
    // Taken with the worker alive, so one thread fewer later means that it has ended.
    const auto withWorker = threadCount();
    coordinator.unregisterInstance(first);
    EXPECT_TRUE(coordinator.isWorkerRunning()) << "one instance is left";
    coordinator.unregisterInstance(second);
    EXPECT_FALSE(coordinator.isWorkerRunning());
    EXPECT_TRUE(threadEnded(withWorker)) << "the worker thread is gone";
    coordinator.unregisterInstance(second);
    EXPECT_FALSE(coordinator.isWorkerRunning());

    // The next instances start it again and analyse as before.
    DrumGroup group(coordinator);
    EXPECT_TRUE(coordinator.isWorkerRunning());
    ASSERT_EQ(coordinator.requestAnalysis(0, true, captureSeconds), started());
    group.playWholeCapture();
    ASSERT_TRUE(jobEnded(coordinator, 0));
    for (const auto& member : group.members())
    {
        EXPECT_EQ(member->status.load(), AnalysisStatus::complete);
        EXPECT_NE(member->token.load(), 0u);
    }
}

TEST(AnalysisWorker, TheLastInstanceLeavingEndsTheJobsAndLetsGoOfTheirMembers)
{
    PhaseSessionCoordinator::WorkerTiming timing = fastTiming();
    timing.jobTimeout = std::chrono::minutes(10);
    timing.stallTimeout = std::chrono::minutes(10);
    PhaseSessionCoordinator coordinator(timing);

    // Group 0's job waits for playback; group 1's waits behind it in the queue.
    std::vector<std::shared_ptr<PhaseInstanceState>> members;
    std::vector<std::weak_ptr<PhaseInstanceState>> held;
    {
        FakeHost host(coordinator, rate, 1000);
        for (int g = 0; g < 2; ++g)
        {
            members.push_back(host.addTrack({ .name = "A", .reference = true }, g));
            members.push_back(host.addTrack({ .name = "B" }, g));
            ASSERT_EQ(coordinator.requestAnalysis(g, true, captureSeconds), started());
        }
    }
    held.assign(members.begin(), members.end());

    // The fourth call removes the last instance and has to stop the worker with one job waiting
    // for audio and one queued, whatever their ten-minute limits say.
    for (auto& member : members)
        coordinator.unregisterInstance(member);
    EXPECT_FALSE(coordinator.isWorkerRunning());
    for (int g = 0; g < 2; ++g)
        EXPECT_FALSE(coordinator.isGroupBusy(g)) << "group " << g;
    for (const auto& member : members)
        EXPECT_EQ(member->status.load(), AnalysisStatus::armed) << "closed members are left alone";
    // Drops the test's own references; the host went with its scope. If a weak pointer still finds
    // its state, a job or the coordinator is holding it.
    members.clear();
    for (const auto& member : held)
        EXPECT_TRUE(member.expired()) << "no job holds a closed instance";
}

// Hosts make and destroy instances on threads of their own: the last one of a moment stops
// the worker while another thread registers, or asks for an analysis of its own group.
TEST(AnalysisWorker, InstancesComingAndGoingOnSeveralThreadsLeaveNoWorker)
{
    PhaseSessionCoordinator coordinator(fastTiming());
    constexpr int threadsAtOnce = 4;
    std::vector<std::thread> threads;
    for (int t = 0; t < threadsAtOnce; ++t)
        threads.emplace_back([&coordinator, t] {
            // Each round takes away the instances this thread has added. When the other threads
            // have none either, the worker stops and the next registration has to start it.
            for (int round = 0; round < 60; ++round)
            {
                auto reference = coordinator.registerInstance();
                auto other = coordinator.registerInstance();
                for (auto* state : { reference.get(), other.get() })
                {
                    state->groupId.store(t);
                    // At 1000 Hz the 30 s buffer is 30,000 samples, which keeps the rounds short.
                    prepareInstance(*state, 1000.0, 1);
                }
                reference->isReference.store(true);
                // Even rounds ask for a job just before the instances leave, odd ones do not. The
                // answer is ignored, since what counts is that no job outlives its instances.
                if (round % 2 == 0)
                    coordinator.requestAnalysis(t, true, captureSeconds);
                coordinator.unregisterInstance(other);
                coordinator.unregisterInstance(reference);
            }
        });
    for (auto& thread : threads)
        thread.join();

    EXPECT_FALSE(coordinator.isWorkerRunning());
    for (int g = 0; g < threadsAtOnce; ++g)
        EXPECT_FALSE(coordinator.isGroupBusy(g)) << "group " << g;

    DrumGroup group(coordinator);
    ASSERT_EQ(coordinator.requestAnalysis(0, true, captureSeconds), started());
    group.playWholeCapture();
    ASSERT_TRUE(jobEnded(coordinator, 0));
    EXPECT_EQ(group.kick->status.load(), AnalysisStatus::complete);
}

// Registered before the process-wide coordinator is made, so it runs after its destructor.
void exitUnlessTheWorkerWasLeftAlone()
{
    // One thread left means the destructor joined the worker, and code 3 fails the test. Where
    // threads cannot be listed, the empty optional is not equal to 1 and the message is printed.
    // _Exit is used because calling exit again from an exit handler is undefined.
    if (threadCount() == std::optional<std::size_t>(1))
        std::_Exit(3); // the worker was waited for
    std::fputs("the worker was left running\n", stderr);
}

// An instance that is never unregistered leaves the process-wide worker running, here in
// the middle of a job, when the static destructors run: they neither wait for the thread
// nor destroy what it still uses, and the process ends normally.
TEST(AnalysisWorkerDeathTest, AnInstanceLeftAtExitDoesNotHoldUpTheProcess)
{
    // The threadsafe style starts the test program afresh for the child instead of carrying on
    // from a fork, so the child has no coordinator or threads from earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // std::exit does not destroy locals, so the two instances stay registered while the static
    // destructors run. Code 1 marks a request that did not start; the test passes with code 0 and
    // the handler's message on stderr.
    EXPECT_EXIT(
        {
            std::atexit(exitUnlessTheWorkerWasLeftAlone);
            auto& coordinator = PhaseSessionCoordinator::instance();
            FakeHost host(coordinator, rate, 1000);
            host.addTrack({ .name = "A", .reference = true });
            host.addTrack({ .name = "B" });
            if (coordinator.requestAnalysis(0, true, captureSeconds) != started())
                std::_Exit(1);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "the worker was left running");
}

} // namespace
} // namespace phasewell
