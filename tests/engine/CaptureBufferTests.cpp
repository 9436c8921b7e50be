/*
 * Drives PhaseCaptureBuffer by pushing blocks of samples stamped with timeline positions, and
 * checks what it stores, when it starts over and when it gives up. The usual route is prepare,
 * arm, push until a block completes or fails the capture, then claim and release; preparedBuffer
 * and bufferIn do the shared part of it. The CaptureBuffer tests cover state transitions, the
 * CaptureFeed tests cover how a block's time is judged against expectedTime, startTime and
 * lastRestartTime, and the HostStart tests replay the block patterns hosts send when playback
 * begins. Two tests feed buffers through a PhaseSessionCoordinator, to show that members of a
 * group restart together and that what they captured can be aligned.
 */
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

namespace phasewell
{
namespace
{
using State = PhaseCaptureBuffer::State;

// The sizes depend on each other: 20000 samples hold 78 whole blocks of 256, so the runs of up to
// 41 blocks below (10496 samples) never complete a capture armed for the full size.
constexpr std::size_t capacity = 20000;
constexpr std::int64_t latency = 240;
constexpr std::int64_t startAt = 100000;
constexpr std::size_t block = 256;

// Starts at 1 by default so that a stored sample can be told from the zeros prepare leaves, and
// rises by one so that a value names its index: ramp(600)[599] is 600.
std::vector<float> ramp(std::size_t count, float first = 1.0f)
{
    std::vector<float> data(count);
    for (std::size_t i = 0; i < count; ++i)
        data[i] = first + static_cast<float>(i);
    return data;
}

// A prepared buffer with the plug-in latency set, as prepareToPlay leaves it.
std::unique_ptr<PhaseCaptureBuffer> preparedBuffer(std::size_t size = capacity)
{
    auto buffer = std::make_unique<PhaseCaptureBuffer>();
    EXPECT_TRUE(buffer->prepare(size));
    // A new buffer holds -1 here and prepare leaves the field alone, so without this line the
    // tests that move the playhead by exactly the latency would have no latency to match.
    buffer->latencySamples = latency;
    return buffer;
}

// Pushes `blocks` contiguous blocks from `time`; returns the next expected time.
std::int64_t pushBlocks(PhaseCaptureBuffer& buffer, std::int64_t time, int blocks, std::size_t count = block)
{
    // The same ramp goes out for each block, so stored values repeat per block. Tests that need to
    // know which block a sample came from push their own data instead.
    const auto data = ramp(count);
    for (int b = 0; b < blocks; ++b, time += static_cast<std::int64_t>(count))
        buffer.push(time, data.data(), count);
    return time;
}

// A buffer driven into `state` through its own operations.
std::unique_ptr<PhaseCaptureBuffer> bufferIn(State state)
{
    auto buffer = preparedBuffer();
    if (state == State::idle)
        return buffer;
    // 0 arms for the whole buffer, which four blocks cannot fill. For complete and claimed the
    // limit is 256 * 4 = 1024 samples, so the four blocks pushed below fill it exactly.
    EXPECT_TRUE(buffer->arm(state == State::complete || state == State::claimed ? block * 4 : 0));
    if (state == State::armed)
        return buffer;
    const std::int64_t next = pushBlocks(*buffer, startAt, 4);
    // The capture expects `next`, so a block 240 samples later is off by exactly the latency,
    // which is the displacement that fails as jumped.
    if (state == State::jumped)
        pushBlocks(*buffer, next + latency, 1);
    // Ten samples after the capture start is close enough to count as a return to it. The block is
    // 1014 samples behind the expected time, so it cannot be mistaken for a latency jump.
    if (state == State::cycled)
        pushBlocks(*buffer, startAt + 10, 1);
    if (state == State::claimed)
    {
        EXPECT_TRUE(buffer->claim());
    }
    // Proves the route really ended in the wanted state, so a failure in a calling test is not
    // blamed on the wrong operation. The early returns above skip this check for idle and armed.
    EXPECT_EQ(buffer->currentState(), state);
    return buffer;
}

TEST(CaptureBuffer, NewBufferAndNewInstanceStartEmpty)
{
    PhaseCaptureBuffer buffer;
    EXPECT_TRUE(buffer.samples.empty());
    EXPECT_EQ(buffer.currentState(), State::idle);
    // -1 stands for a latency not set yet, and the smallest 64-bit value for no marked restart so
    // far. Zero would not do for either, since position 0 is a real place on the timeline.
    EXPECT_EQ(buffer.latencySamples, -1);
    EXPECT_EQ(buffer.lastRestartTime, std::numeric_limits<std::int64_t>::min());
    EXPECT_TRUE(buffer.claimedSamples().empty());

    PhaseInstanceState state(42);
    EXPECT_EQ(state.instanceId, 42u);
    EXPECT_TRUE(state.active.load());
    EXPECT_FALSE(state.captureReady.load());
    EXPECT_EQ(state.status.load(), AnalysisStatus::ready);
    EXPECT_EQ(state.token.load(), 0u);
    EXPECT_EQ(state.key.load(), 0u);
    EXPECT_FALSE(state.waveAvailable[0].load());
    EXPECT_FALSE(state.waveAvailable[1].load());
}

// A refused prepare must leave no trace: size, target length, contents and state are compared with
// what they were before the call.
TEST(CaptureBuffer, PrepareRefusesZeroSizeAndBusyBuffers)
{
    auto buffer = preparedBuffer(1000);
    ASSERT_TRUE(buffer->arm(0));
    EXPECT_FALSE(buffer->prepare(0));
    EXPECT_EQ(buffer->samples.size(), 1000u);
    EXPECT_EQ(buffer->targetLength.load(), 1000u);
    EXPECT_EQ(buffer->currentState(), State::armed);

    // These two states refuse a resize because someone is using the storage: a running capture
    // writes into it, and a claimed one is being read through claimedSamples.
    for (State busy : { State::capturing, State::claimed })
    {
        auto b = bufferIn(busy);
        // A full copy, not a reference, so that the comparison below also catches a prepare that
        // clears or resizes the samples before it returns false.
        const auto kept = b->samples;
        EXPECT_FALSE(b->prepare(500));
        EXPECT_EQ(b->samples, kept);
        EXPECT_EQ(b->currentState(), busy);
    }
}

// Four of the five states start from a limit or contents that differ from the new ones, so this
// shows that prepare replaces the size, zeroes old samples and rewinds the write count, whatever
// the capture had reached.
TEST(CaptureBuffer, PrepareResetsEveryOtherState)
{
    for (State state : { State::idle, State::armed, State::complete, State::jumped, State::cycled })
    {
        auto buffer = bufferIn(state);
        ASSERT_TRUE(buffer->prepare(3000)) << static_cast<int>(state);
        EXPECT_EQ(buffer->currentState(), State::idle);
        EXPECT_EQ(buffer->samples, std::vector<float>(3000, 0.0f));
        EXPECT_EQ(buffer->captureLimit, 3000u);
        EXPECT_EQ(buffer->targetLength.load(), 3000u);
        EXPECT_EQ(buffer->samplesWritten.load(), 0u);
        EXPECT_EQ(buffer->latencySamples, latency) << "the latency survives a prepare";
    }
}

TEST(CaptureBuffer, PrepareReleasesACaptureWhoseCancelIsStillPending)
{
    // releaseResources cancels a running capture; the feed never ran again before the next
    // prepareToPlay, which must still be able to size the buffer.
    auto buffer = bufferIn(State::capturing);
    buffer->cancel();
    ASSERT_EQ(buffer->currentState(), State::capturing);
    EXPECT_TRUE(buffer->prepare(4000));
    EXPECT_EQ(buffer->currentState(), State::idle);
    EXPECT_FALSE(buffer->cancelPending.load());
    EXPECT_TRUE(buffer->arm(0));
}

// Cancel acts at once except in two states. While capturing it only raises cancelPending, and the
// next non-empty block or a prepare carries it out; while claimed it moves to claimedCancelled, so
// that the reader keeps the samples until release.
TEST(CaptureBuffer, CancelFromEveryState)
{
    struct Case
    {
        State from;
        State to;
        bool pending;
    };
    const Case cases[] = {
        { State::idle, State::idle, false },
        { State::armed, State::idle, false },
        { State::capturing, State::capturing, true },
        { State::complete, State::idle, false },
        { State::jumped, State::idle, false },
        { State::cycled, State::idle, false },
        { State::claimed, State::claimedCancelled, false },
    };
    for (const auto& c : cases)
    {
        auto buffer = bufferIn(c.from);
        buffer->cancel();
        EXPECT_EQ(buffer->currentState(), c.to) << static_cast<int>(c.from);
        EXPECT_EQ(buffer->cancelPending.load(), c.pending) << static_cast<int>(c.from);
    }

    // A second cancel must not push claimedCancelled on to idle: that would let the buffer be
    // prepared or armed again while the claimed span is still being read. Only release ends the
    // claim.
    auto claimed = bufferIn(State::claimed);
    claimed->cancel();
    claimed->cancel();
    EXPECT_EQ(claimed->currentState(), State::claimedCancelled);
    EXPECT_FALSE(claimed->claimedSamples().empty());
    claimed->release();
    EXPECT_EQ(claimed->currentState(), State::idle);
}

TEST(CaptureBuffer, PendingCancelTakesEffectAtTheNextBlockWithoutCopying)
{
    auto buffer = bufferIn(State::capturing);
    // Four blocks are in, so this is 1024, which is also the index where the next block would be
    // stored.
    const std::size_t written = buffer->samplesWritten.load();
    buffer->cancel();

    const auto data = ramp(block, 1000.0f);
    buffer->push(startAt + 4 * block, data.data(), 0);
    EXPECT_EQ(buffer->currentState(), State::capturing) << "an empty block changes nothing";
    EXPECT_TRUE(buffer->cancelPending.load());

    buffer->push(startAt + 4 * block, data.data(), block);
    EXPECT_EQ(buffer->currentState(), State::idle);
    EXPECT_FALSE(buffer->cancelPending.load());
    EXPECT_EQ(buffer->samplesWritten.load(), written);
    // The pushed ramp begins at 1000, so finding that value at index 1024 would mean the block was
    // copied before the cancel was honoured.
    EXPECT_NE(buffer->samples[written], 1000.0f);
}

// A length of 0 means the whole buffer, here 5000, while 5001 is one sample too many. An arm that
// is refused keeps the earlier limit, so a second request cannot shorten a capture that is already
// waiting.
TEST(CaptureBuffer, ArmChecksSizeAndState)
{
    auto buffer = preparedBuffer(5000);
    EXPECT_FALSE(buffer->arm(5001));
    EXPECT_EQ(buffer->currentState(), State::idle);
    ASSERT_TRUE(buffer->arm(0));
    EXPECT_EQ(buffer->captureLimit, 5000u);
    EXPECT_EQ(buffer->targetLength.load(), 5000u);
    EXPECT_FALSE(buffer->arm(100)) << "already armed";
    EXPECT_EQ(buffer->captureLimit, 5000u);
    EXPECT_EQ(buffer->currentState(), State::armed);

    // With no storage, even a request for the whole buffer is refused. Otherwise an armed buffer
    // with a limit of 0 would have nowhere to put its first block.
    PhaseCaptureBuffer empty;
    EXPECT_FALSE(empty.arm(0));
    EXPECT_EQ(empty.currentState(), State::idle);
}

TEST(CaptureBuffer, ClaimedSamplesAreTheWrittenOnes)
{
    auto buffer = preparedBuffer(5000);
    ASSERT_TRUE(buffer->arm(1000));
    EXPECT_FALSE(buffer->claim()) << "only a complete buffer can be claimed";
    const auto data = ramp(600);
    buffer->push(startAt, data.data(), 600);
    // Only 400 of these 600 samples fit below the limit of 1000. Index 599 is therefore the last
    // of the first block, 600, and index 999 the 400th of the second, 400.
    buffer->push(startAt + 600, data.data(), 600);
    ASSERT_EQ(buffer->currentState(), State::complete);
    ASSERT_TRUE(buffer->claim());
    const auto span = buffer->claimedSamples();
    ASSERT_EQ(span.size(), 1000u);
    EXPECT_EQ(span[0], 1.0f);
    EXPECT_EQ(span[599], 600.0f);
    EXPECT_EQ(span[999], 400.0f);
    EXPECT_EQ(buffer->startTime, startAt);
    buffer->release();
    EXPECT_EQ(buffer->currentState(), State::idle);
    EXPECT_TRUE(buffer->claimedSamples().empty());
}

TEST(CaptureFeed, FirstPlayingBlockStartsTheCapture)
{
    auto buffer = preparedBuffer();
    ASSERT_TRUE(buffer->arm(0));
    buffer->noteStopped();
    EXPECT_EQ(buffer->currentState(), State::armed) << "a stopped transport captures nothing";

    const auto data = ramp(block);
    buffer->push(startAt, data.data(), block);
    EXPECT_EQ(buffer->currentState(), State::capturing);
    EXPECT_EQ(buffer->startTime, startAt);
    EXPECT_EQ(buffer->blockSize, static_cast<std::int64_t>(block));
    EXPECT_EQ(buffer->samplesWritten.load(), block);
    EXPECT_EQ(buffer->expectedTime, startAt + static_cast<std::int64_t>(block));
}

// A block is judged by its distance from the expected time and from the capture start. Off by one
// sample is jitter and accepted; off by exactly the latency, either way, fails as jumped; within
// 4096 samples of the start fails as cycled; any other move restarts the capture at the new
// position.
TEST(CaptureFeed, PlayheadMovesAreClassified)
{
    // 40 blocks from startAt; the capture expects the next block at startAt + 10240.
    constexpr std::int64_t blocks = 40;
    // 100000 + 40 * 256 = 110240. The start is thus 10240 samples behind, well beyond the 4096
    // window, so a case near the expected time cannot also count as a return to the start.
    constexpr std::int64_t expected = startAt + blocks * static_cast<std::int64_t>(block);
    struct Case
    {
        const char* name;
        std::int64_t time;
        State state;
        bool restarted;
    };
    // The cases sit on both sides of each limit. A shift of 240 to 110480 fails but 241 to 110481
    // restarts, and 104096 is still a return to the start while 104097 is a restart.
    const Case cases[] = {
        { "in place", expected, State::capturing, false },
        { "one sample late", expected + 1, State::capturing, false },
        { "one sample early", expected - 1, State::capturing, false },
        { "forward by the latency", expected + latency, State::jumped, false },
        { "back by the latency", expected - latency, State::jumped, false },
        { "forward by latency + 1", expected + latency + 1, State::capturing, true },
        { "back to 4096 after the start", startAt + 4096, State::cycled, false },
        { "back to 4096 before the start", startAt - 4096, State::cycled, false },
        { "back to 4097 after the start", startAt + 4097, State::capturing, true },
        { "far forward", expected + 1000000, State::capturing, true },
    };
    for (const auto& c : cases)
    {
        auto buffer = preparedBuffer();
        ASSERT_TRUE(buffer->arm(0));
        // Also checks the arithmetic of the table: if pushBlocks ended anywhere else, the times in
        // the cases would no longer mean what their names say.
        ASSERT_EQ(pushBlocks(*buffer, startAt, blocks), expected);
        pushBlocks(*buffer, c.time, 1);
        EXPECT_EQ(buffer->currentState(), c.state) << c.name;
        EXPECT_EQ(buffer->restarted, c.restarted) << c.name;
        if (c.state != State::capturing)
            continue;
        if (c.restarted)
        {
            EXPECT_EQ(buffer->samplesWritten.load(), block) << c.name;
            EXPECT_EQ(buffer->startTime, c.time) << c.name;
            EXPECT_EQ(buffer->lastRestartTime, c.time) << c.name;
        }
        else
        {
            EXPECT_EQ(buffer->samplesWritten.load(), (blocks + 1) * block) << c.name;
            // After a block one sample late, the next is still expected at 110240 + 256 = 110496,
            // not 110497. Following the jitter would let small errors add up until the stored
            // samples drifted from the timeline.
            EXPECT_EQ(buffer->expectedTime, expected + static_cast<std::int64_t>(block))
                << c.name << ": jitter does not move the expected time";
        }
    }
}

// A return is measured against lastRestartTime as well as startTime. Here the wrap lands 5056
// samples before the capture start, outside its 4096 window, but 64 samples after the last marked
// restart.
TEST(CaptureFeed, LoopBackToTheLastRestartCycles)
{
    // A marked restart at the loop start, then an unmarked one (another member restarted)
    // that moves the capture start away: the next wrap still lands on the loop start.
    auto buffer = preparedBuffer();
    ASSERT_TRUE(buffer->arm(0));
    const std::int64_t loopStart = 500000;
    pushBlocks(*buffer, startAt, 20);
    std::int64_t next = pushBlocks(*buffer, loopStart, 20);
    ASSERT_TRUE(buffer->restarted);
    // The flag stays set through contiguous blocks until someone clears it. The test clears it as
    // the consumer of the flag would, before raising the epoch.
    buffer->restarted = false;
    // A changed epoch makes the next block start the capture over, at 500000 + 20 * 256 = 505120.
    // That moves startTime but leaves lastRestartTime at the loop start, which is what the final
    // push relies on.
    buffer->syncEpoch(buffer->epoch + 1);
    pushBlocks(*buffer, next, 20);
    ASSERT_EQ(buffer->startTime, next);
    ASSERT_EQ(buffer->lastRestartTime, loopStart);

    pushBlocks(*buffer, loopStart + 64, 1);
    EXPECT_EQ(buffer->currentState(), State::cycled);
}

// After a stop the playhead may have moved for any reason, so the first block is not judged as a
// jump. Where it continues in place the capture goes on; elsewhere it starts over quietly, without
// setting restarted or lastRestartTime.
TEST(CaptureFeed, StoppedTransportResumesInPlaceOrRestartsUnmarked)
{
    for (const bool resumeInPlace : { true, false })
    {
        auto buffer = preparedBuffer();
        ASSERT_TRUE(buffer->arm(0));
        const std::int64_t next = pushBlocks(*buffer, startAt, 10);
        buffer->noteStopped();
        // An offset of exactly the latency is the hardest case: without the stop before it, the
        // same block would fail the capture as jumped.
        const std::int64_t resumeAt = resumeInPlace ? next : next + latency;
        pushBlocks(*buffer, resumeAt, 1);
        EXPECT_EQ(buffer->currentState(), State::capturing);
        EXPECT_FALSE(buffer->restarted) << "a resume is no marked restart";
        EXPECT_EQ(buffer->lastRestartTime, std::numeric_limits<std::int64_t>::min());
        EXPECT_EQ(buffer->samplesWritten.load(), resumeInPlace ? 11 * block : block);
        EXPECT_EQ(buffer->startTime, resumeInPlace ? startAt : resumeAt);
    }
}

// The block is contiguous, so only the epoch can cause the restart. It stays unmarked because it
// follows a restart made elsewhere; marking it would announce the same move to the group again.
TEST(CaptureFeed, EpochChangeRestartsInPlaceWithoutMarking)
{
    auto buffer = preparedBuffer();
    ASSERT_TRUE(buffer->arm(0));
    const std::int64_t next = pushBlocks(*buffer, startAt, 10);
    buffer->syncEpoch(buffer->epoch);
    EXPECT_FALSE(buffer->epochChanged);
    buffer->syncEpoch(buffer->epoch + 1);
    pushBlocks(*buffer, next, 1);
    EXPECT_EQ(buffer->samplesWritten.load(), block);
    EXPECT_EQ(buffer->startTime, next);
    EXPECT_FALSE(buffer->restarted);
}

TEST(CaptureFeed, ABlockLongerThanTheRoomCompletesTheCapture)
{
    auto buffer = preparedBuffer();
    ASSERT_TRUE(buffer->arm(1000));
    // Three blocks of 300 leave room for 100 samples. The next block starts at 5000, so its 100th
    // sample, 5099, lands at index 999 and the other 200 are dropped.
    pushBlocks(*buffer, startAt, 3, 300);
    EXPECT_EQ(buffer->currentState(), State::capturing);
    const auto data = ramp(300, 5000.0f);
    buffer->push(startAt + 900, data.data(), 300);
    EXPECT_EQ(buffer->currentState(), State::complete);
    EXPECT_EQ(buffer->samplesWritten.load(), 1000u);
    EXPECT_EQ(buffer->samples[999], 5099.0f);
    // The buffer is larger than the limit, so a write past the limit would corrupt nothing in
    // memory and show up only as a value other than zero here.
    EXPECT_EQ(buffer->samples[1000], 0.0f);
}

// NaN and infinity become 0 while their finite neighbours keep their values and places, so one bad
// sample neither shifts the capture nor spreads through later sums.
TEST(CaptureFeed, NonFiniteSamplesAreStoredAsSilence)
{
    auto buffer = preparedBuffer();
    ASSERT_TRUE(buffer->arm(0));
    const float data[4] = { 0.5f, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(), -0.25f };
    buffer->push(startAt, data, 4);
    EXPECT_EQ(buffer->samples[0], 0.5f);
    EXPECT_EQ(buffer->samples[1], 0.0f);
    EXPECT_EQ(buffer->samples[2], 0.0f);
    EXPECT_EQ(buffer->samples[3], -0.25f);
}

TEST(CaptureFeed, TimelineOverflowFailsAsJumped)
{
    const auto data = ramp(64);
    auto buffer = preparedBuffer();
    ASSERT_TRUE(buffer->arm(0));
    const std::int64_t nearEnd = std::numeric_limits<std::int64_t>::max() - 100;
    // The first block ends 36 samples before the largest 64-bit time and is accepted. The second
    // would end 28 samples beyond it, so its expected time cannot be represented and the capture
    // fails instead of wrapping.
    buffer->push(nearEnd, data.data(), 64);
    EXPECT_EQ(buffer->currentState(), State::capturing);
    buffer->push(nearEnd + 64, data.data(), 64);
    EXPECT_EQ(buffer->currentState(), State::jumped);

    auto early = preparedBuffer();
    ASSERT_TRUE(early->arm(0));
    // The lower end has a limit too: a first block 10 samples above the smallest time is refused,
    // while the one 100 above it further down starts a capture.
    early->push(std::numeric_limits<std::int64_t>::min() + 10, data.data(), 64);
    EXPECT_EQ(early->currentState(), State::jumped);

    // A jump that spans nearly the whole range is measured without overflowing.
    auto far = preparedBuffer();
    ASSERT_TRUE(far->arm(0));
    far->push(std::numeric_limits<std::int64_t>::min() + 100, data.data(), 64);
    // The distance between the two positions is larger than a signed 64-bit value can hold, so a
    // plain subtraction would overflow. The move must still come out as an ordinary far jump with
    // a marked restart.
    far->push(nearEnd - 1000, data.data(), 64);
    EXPECT_EQ(far->currentState(), State::capturing);
    EXPECT_TRUE(far->restarted);
}

TEST(CaptureFeed, CancelArrivingAsTheCaptureEndsLeavesItIdle)
{
    auto buffer = preparedBuffer();
    ASSERT_TRUE(buffer->arm(0));
    pushBlocks(*buffer, startAt, 2);
    buffer->cancelPending.store(true); // as if cancel() raced the block that finishes it
    // finish has to look at the pending flag itself. No further block would come to act on it
    // after completion, so the cancelled capture would otherwise be offered for claiming, with the
    // flag left to hit the next capture.
    buffer->finish(State::complete);
    EXPECT_EQ(buffer->currentState(), State::idle);
    EXPECT_FALSE(buffer->cancelPending.load());
}

// The per-block feed of a processor: two members of one group on one timeline.
TEST(CaptureFeed, AJumpRestartsEveryMemberOfTheGroupOnce)
{
    PhaseSessionCoordinator coordinator(enginetest::fastTiming());
    constexpr double rate = 8000.0;
    enginetest::FakeHost host(coordinator, rate, 200000, 256);
    auto first = host.addTrack({ .name = "Kick", .channels = 2 });
    auto second = host.addTrack({ .name = "Snare", .channels = 1 });
    for (auto& state : { first, second })
        ASSERT_TRUE(state->captures[0].arm(0));
    ASSERT_TRUE(first->captures[1].arm(0));

    host.play(1000, 1000 + 256 * 10);
    const std::uint32_t epochBefore = coordinator.captureEpoch(0);

    const std::int64_t jumpTo = 80000;
    host.playBlock(jumpTo, 256); // first restarts and raises the epoch; second follows it
    EXPECT_EQ(coordinator.captureEpoch(0), epochBefore + 1);
    for (auto& state : { first, second })
    {
        EXPECT_EQ(state->captures[0].startTime, jumpTo);
        EXPECT_EQ(state->captures[0].samplesWritten.load(), 256u);
        EXPECT_EQ(state->captures[0].epoch, epochBefore + 1);
    }
    EXPECT_EQ(first->captures[1].startTime, jumpTo);
    EXPECT_EQ(second->captures[1].currentState(), State::idle) << "a mono member feeds one buffer";

    // Three more contiguous blocks bring both members to 4 * 256 = 1024 samples. Equal counts show
    // that they started over on the same block, and the unchanged epoch that the follower did not
    // raise it again.
    host.play(jumpTo + 256, jumpTo + 256 * 4);
    EXPECT_EQ(coordinator.captureEpoch(0), epochBefore + 1) << "nobody restarts twice";
    EXPECT_EQ(first->captures[0].samplesWritten.load(), 256u * 4);
    EXPECT_EQ(second->captures[0].samplesWritten.load(), 256u * 4);
}

// ---- How hosts start playback ------------------------------------------------------------
//
// Block positions measured from real hosts at the start of playback, and the same shapes at
// other rates and block sizes. The audio at timeline position t is `timelineValue(t)`, so a
// capture can be checked sample for sample against the stretch it claims to hold.
namespace hoststart
{
struct Block
{
    std::int64_t time;
    std::size_t count;
};

float timelineValue(std::int64_t t)
{
    // The remainder of a negative number is negative in C++, so it is shifted and reduced again: t
    // = -1 gives 9972 and the value 9973. Adding 1 keeps 0 out of the range, so an unwritten
    // sample can never pass for audio, and values this small are exact in a float.
    return static_cast<float>(((t % 9973) + 9973) % 9973) + 1.0f;
}

void pushTimeline(PhaseCaptureBuffer& buffer, const Block& b)
{
    std::vector<float> data(b.count);
    for (std::size_t i = 0; i < b.count; ++i)
        data[i] = timelineValue(b.time + static_cast<std::int64_t>(i));
    buffer.push(b.time, data.data(), b.count);
}

// A latency pre-roll from 0 (Ardour with latent plug-ins): one cycle at 0 split at the
// latency, the cycle at 0 again, then on.
std::vector<Block> latencyPrerollFromZero(std::size_t cycle, std::size_t latencySamples)
{
    // The latency must not exceed the cycle, because the subtraction is unsigned and would wrap to
    // a huge count. For 1024 and 240 the counts are 784, 240 and 1024, each at position 0.
    return { { 0, cycle - latencySamples }, { 0, latencySamples }, { 0, cycle } };
}

// The same host rolling from `from`: the pre-roll plays the cycle before it, contiguously.
std::vector<Block> latencyPrerollFrom(std::int64_t from, std::size_t cycle, std::size_t latencySamples)
{
    const auto c = static_cast<std::int64_t>(cycle);
    return { { from - c, cycle - latencySamples }, { from - static_cast<std::int64_t>(latencySamples), latencySamples },
             { from, cycle } };
}

// Playback from before the song start as a wrapper that clamps negative positions passes it
// on: 0 while the true position is below 0, then the true positions.
std::vector<Block> clampedCountIn(double sampleRate, std::size_t cycle, double seconds)
{
    std::vector<Block> blocks;
    const auto c = static_cast<std::int64_t>(cycle);
    // Running while t is below one cycle gives exactly one block with a true position from 0 up to
    // the cycle length, and it comes last. At 48 kHz with 512-sample blocks the true times are
    // -2400, -1888, -1376, -864, -352 and 160; the first five are passed on as 0.
    for (std::int64_t t = -static_cast<std::int64_t>(std::llround(seconds * sampleRate)); t < c; t += c)
        blocks.push_back({ std::max<std::int64_t>(t, 0), cycle });
    return blocks;
}

// A host that holds its position while it pre-rolls.
std::vector<Block> heldPosition(std::int64_t at, int repeats, std::size_t cycle)
{
    return std::vector<Block>(static_cast<std::size_t>(repeats), Block { at, cycle });
}

// Where the pattern leaves the playhead: the end of its last block.
std::int64_t endOf(const std::vector<Block>& blocks)
{
    return blocks.back().time + static_cast<std::int64_t>(blocks.back().count);
}
} // namespace hoststart

TEST(HostStart, MeasuredPatternsHaveTheirMeasuredShape)
{
    using namespace hoststart;
    const auto times = [](const std::vector<Block>& blocks) {
        std::vector<std::int64_t> t;
        for (const auto& b : blocks)
            t.push_back(b.time);
        return t;
    };
    const auto ardour = latencyPrerollFromZero(1024, 240);
    EXPECT_EQ(times(ardour), (std::vector<std::int64_t> { 0, 0, 0 }));
    EXPECT_EQ(ardour[0].count, 784u);
    EXPECT_EQ(ardour[1].count, 240u);
    EXPECT_EQ(times(latencyPrerollFrom(47104, 1024, 240)), (std::vector<std::int64_t> { 46080, 46864, 47104 }));
    const auto countIn = clampedCountIn(48000.0, 512, 0.05);
    EXPECT_EQ(times(countIn), (std::vector<std::int64_t> { 0, 0, 0, 0, 0, 160 }));
    EXPECT_EQ(endOf(countIn), 672);
}

TEST(HostStart, StartPatternsCaptureTheAudioAfterThePreroll)
{
    using namespace hoststart;
    // One start pattern at one rate and block size. Patterns that repeat their first position must
    // yield a capture that begins at the last repeat, and contiguous ones a capture that begins
    // with their first block.
    struct Case
    {
        std::string name;
        double rate;
        std::size_t cycle;
        std::vector<Block> start;
        std::int64_t captureStart; // where the capture must begin
    };
    std::vector<Case> cases;
    for (const double rate : { 48000.0, 44100.0 })
    {
        // 5 ms comes to 240 samples at 48 kHz and 221 at 44.1 kHz, the same rounding used for
        // latencySamples below, so the pre-roll is split at exactly the latency the buffer knows.
        const auto lat = static_cast<std::size_t>(std::lround(0.005 * rate));
        const std::string at = rate == 48000.0 ? " at 48 kHz" : " at 44.1 kHz";
        for (const std::size_t cycle : { 512u, 1024u, 2048u })
        {
            const std::string shape = at + ", " + std::to_string(cycle) + "-sample blocks";
            cases.push_back({ "latency pre-roll from 0" + shape, rate, cycle, latencyPrerollFromZero(cycle, lat), 0 });
            // This pre-roll is contiguous, so nothing tells it from normal play, and the capture
            // begins one cycle before 47104.
            cases.push_back({ "latency pre-roll from 47104" + shape, rate, cycle, latencyPrerollFrom(47104, cycle, lat),
                              47104 - static_cast<std::int64_t>(cycle) });
            const auto countIn = clampedCountIn(rate, cycle, 0.05);
            cases.push_back({ "count-in clamped at 0" + shape, rate, cycle, countIn, countIn.back().time });
            cases.push_back({ "held position" + shape, rate, cycle, heldPosition(11936, 5, cycle), 11936 });
            // Starts 2400 samples before 0 at 48 kHz and plays straight on. Position 0 has no
            // special meaning to the buffer, so crossing it must not restart or fail the capture.
            const auto from = -static_cast<std::int64_t>(std::llround(0.05 * rate));
            cases.push_back({ "negative positions across 0" + shape, rate, cycle, { { from, cycle } }, from });
        }
        cases.push_back({ "count-in clamped at 0, 64-sample blocks" + at, rate, 64, clampedCountIn(rate, 64, 0.05),
                          clampedCountIn(rate, 64, 0.05).back().time });
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto target = static_cast<std::size_t>(c.rate); // one second
        auto buffer = preparedBuffer(2 * target);
        buffer->latencySamples = std::lround(0.005 * c.rate);
        ASSERT_TRUE(buffer->arm(target));

        bool anyRestarted = false;
        for (const auto& b : c.start)
        {
            pushTimeline(*buffer, b);
            anyRestarted = anyRestarted || buffer->restarted;
            // Cleared after each block because the flag is sticky; left set, it would make the
            // check in the contiguous loop below report a restart that belongs to the start
            // pattern.
            buffer->restarted = false;
            ASSERT_EQ(buffer->currentState(), State::capturing) << "block at " << b.time;
        }
        // Ends because the armed length is finite: the block that reaches the target completes the
        // capture, and any excess in that block is not stored.
        for (std::int64_t t = endOf(c.start); buffer->currentState() == State::capturing; t += static_cast<std::int64_t>(c.cycle))
        {
            pushTimeline(*buffer, { t, c.cycle });
            EXPECT_FALSE(buffer->restarted) << "contiguous play at " << t << " restarted the capture";
        }

        ASSERT_EQ(buffer->currentState(), State::complete);
        EXPECT_EQ(buffer->startTime, c.captureStart);
        EXPECT_EQ(buffer->lastRestartTime, std::numeric_limits<std::int64_t>::min()) << "a pre-roll is no jump";
        ASSERT_EQ(buffer->samplesWritten.load(), target);
        for (std::size_t i = 0; i < target; ++i)
            ASSERT_EQ(buffer->samples[i], timelineValue(c.captureStart + static_cast<std::int64_t>(i))) << "sample " << i;
        // True when the second block begins before the first has ended. A pre-roll from 0 gives 0
        // < 784; one from 47104 with 1024-sample blocks gives 46864 against 46864, which is
        // contiguous and so no repeat.
        const bool repeatsItsStart = c.start.size() > 1 && c.start[1].time < endOf({ c.start[0] });
        EXPECT_EQ(anyRestarted, repeatsItsStart) << "a repeated start restarts the group with it";
    }
}

// Tolerance for a repeated start must not outlast the start. Once a block has followed in place,
// returning to the capture start is a loop again and a shift by the latency is a jump again.
TEST(HostStart, LoopsAndLatencyJumpsAfterThePrerollStillFail)
{
    using namespace hoststart;
    struct Case
    {
        const char* name;
        double rate;
        std::vector<Block> start;
        double secondsPlayed;   // contiguous play after the start pattern
        std::int64_t jumpBy;    // then a block this far from where the capture expects it...
        bool toCaptureStart;    // ...or back at the capture's start
        State state;
    };
    const auto lat48 = std::int64_t { 240 };
    const auto lat44 = std::int64_t { 221 };
    const Case cases[] = {
        { "loop back to 0 after 3 s at 48 kHz", 48000.0, latencyPrerollFromZero(1024, 240), 3.0, 0, true, State::cycled },
        { "loop back to 0 after 3 s at 44.1 kHz", 44100.0, latencyPrerollFromZero(1024, 221), 3.0, 0, true, State::cycled },
        { "loop back to the count-in's end after 2 s", 48000.0, clampedCountIn(48000.0, 512, 0.05), 2.0, 0, true,
          State::cycled },
        { "loop back to a held position after 2 s", 44100.0, heldPosition(11936, 5, 512), 2.0, 0, true, State::cycled },
        { "forward by the latency at 48 kHz", 48000.0, latencyPrerollFromZero(1024, 240), 1.0, lat48, false, State::jumped },
        { "back by the latency at 44.1 kHz", 44100.0, clampedCountIn(44100.0, 512, 0.05), 1.0, -lat44, false,
          State::jumped },
        { "back by the latency after one block in place", 48000.0, heldPosition(11936, 5, 512), 0.0, -lat48, false,
          State::jumped },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        constexpr std::size_t cycle = 512;
        auto buffer = preparedBuffer(static_cast<std::size_t>(c.rate * 10));
        buffer->latencySamples = std::lround(0.005 * c.rate);
        ASSERT_TRUE(buffer->arm(0));
        for (const auto& b : c.start)
            pushTimeline(*buffer, b);
        // Read after the pattern because the repeats may have moved it: the clamped count-in, for
        // instance, starts at 0 but leaves the capture at 160.
        const std::int64_t captureStart = buffer->startTime;

        // At least one block in place, then the rest of the contiguous play.
        std::int64_t t = endOf(c.start);
        // Whole blocks, rounded down: 3 s at 48 kHz is 144000 / 512 = 281 blocks. The case with
        // 0.0 seconds still plays one, which is just enough to end the starting phase.
        const auto played = std::max<std::int64_t>(1, std::llround(c.secondsPlayed * c.rate) / cycle);
        for (std::int64_t b = 0; b < played; ++b, t += cycle)
            pushTimeline(*buffer, { t, cycle });
        ASSERT_EQ(buffer->currentState(), State::capturing);
        const std::size_t written = buffer->samplesWritten.load();

        pushTimeline(*buffer, { c.toCaptureStart ? captureStart : t + c.jumpBy, cycle });
        EXPECT_EQ(buffer->currentState(), c.state);
        EXPECT_EQ(buffer->startTime, captureStart);
        EXPECT_EQ(buffer->samplesWritten.load(), written) << "the failing block is not captured";
        // A sample every 97 positions is enough to find a shifted or overwritten stretch, since
        // neighbouring timeline values differ, and it keeps the longer captures quick to check.
        for (std::size_t i = 0; i < written; i += 97)
            ASSERT_EQ(buffer->samples[i], timelineValue(captureStart + static_cast<std::int64_t>(i))) << "sample " << i;
    }
}

// Permission to repeat the first block must be renewed by both arm and a restart. If a restart did
// not renew it, the second held block at the new place would lie on the capture start and fail as
// cycled.
TEST(HostStart, EveryNewStartMayRepeatItsFirstBlock)
{
    using namespace hoststart;
    // A second capture of the same buffer, and a capture that restarts where the user moved
    // the playhead while playing: both start with the host's pre-roll again.
    auto buffer = preparedBuffer(48000);
    buffer->latencySamples = 240;
    ASSERT_TRUE(buffer->arm(24000));
    for (const auto& b : latencyPrerollFromZero(1024, 240))
        pushTimeline(*buffer, b);
    for (std::int64_t t = 1024; buffer->currentState() == State::capturing; t += 1024)
        pushTimeline(*buffer, { t, 1024 });
    ASSERT_EQ(buffer->currentState(), State::complete);
    ASSERT_TRUE(buffer->claim());
    buffer->release();

    ASSERT_TRUE(buffer->arm(24000));
    for (const auto& b : heldPosition(11936, 5, 512))
        pushTimeline(*buffer, b);
    // 12448 is 11936 + 512, the first block in place after the hold. The five held blocks count as
    // one, so 1024 samples are stored and the starting phase of this capture is over.
    pushTimeline(*buffer, { 12448, 512 });
    ASSERT_EQ(buffer->currentState(), State::capturing);
    EXPECT_EQ(buffer->startTime, 11936);
    EXPECT_EQ(buffer->samplesWritten.load(), 1024u);

    const std::int64_t locate = 500000;
    for (const auto& b : heldPosition(locate, 3, 512))
        pushTimeline(*buffer, b);
    for (std::int64_t t = locate + 512; buffer->currentState() == State::capturing; t += 512)
        pushTimeline(*buffer, { t, 512 });
    ASSERT_EQ(buffer->currentState(), State::complete);
    EXPECT_EQ(buffer->startTime, locate);
    // The jump to 500000 is a marked restart and sets this field; the held repeats after it are
    // not jumps and leave it there.
    EXPECT_EQ(buffer->lastRestartTime, locate);
    for (std::size_t i = 0; i < 24000; ++i)
        ASSERT_EQ(buffer->samples[i], timelineValue(locate + static_cast<std::int64_t>(i))) << "sample " << i;
}

// The whole road for a group: armed while the transport stands, then the host starts with
// its pre-roll; the worker analyses what the members captured together.
TEST(HostStart, AGroupArmedWhileStoppedAlignsAfterThePreroll)
{
    using namespace hoststart;
    constexpr double rate = 48000.0;
    constexpr int seconds = 15;
    struct Case
    {
        const char* name;
        std::size_t cycle;
        std::vector<Block> start;
        std::int64_t captureStart;
    };
    const Case cases[] = {
        { "latency pre-roll from 0", 1024, latencyPrerollFromZero(1024, 240), 0 },
        { "count-in clamped at 0", 512, clampedCountIn(rate, 512, 0.05), 160 },
        { "held position", 512, heldPosition(11936, 5, 512), 11936 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PhaseSessionCoordinator coordinator(enginetest::fastTiming());
        // The signal is one second longer than the capture. The latest case ends at 11936 + 720000
        // + 4096 = 736032, still inside the 768000 samples available.
        enginetest::FakeHost host(coordinator, rate, static_cast<std::size_t>(rate * (seconds + 1)), c.cycle);
        auto kick = host.addTrack({ .name = "Kick", .reference = true });
        auto snare = host.addTrack({ .name = "Snare", .delay = { 36, 0 } });
        auto room = host.addTrack({ .name = "Room", .channels = 2, .delay = { -24, -24 }, .polarity = { -1.0f, -1.0f } });
        ASSERT_EQ(coordinator.requestAnalysis(0, true, seconds), enginetest::started());
        // The request comes before any playback, so the members wait through a stopped block and
        // must all take their start from the first pattern that plays.
        host.stopBlock();

        for (const auto& b : c.start)
            host.playBlock(b.time, b.count);
        // Plays 4096 samples more than the capture needs, so that the last block completes it even
        // though the end does not fall on a block boundary.
        host.play(endOf(c.start), c.captureStart + static_cast<std::int64_t>(rate) * seconds + 4096);
        ASSERT_TRUE(enginetest::jobEnded(coordinator, 0));

        // The pointers are borrowed from kick, snare and room, which outlive the loop. Each
        // expected offset equals the delay given to the track, with the reference at 0.
        const std::pair<PhaseInstanceState*, double> expected[] = { { kick.get(), 0.0 }, { snare.get(), 36.0 },
                                                                    { room.get(), -24.0 } };
        for (const auto& [member, offset] : expected)
        {
            SCOPED_TRACE(member->instanceId);
            ASSERT_EQ(member->status.load(), AnalysisStatus::complete);
            EXPECT_EQ(member->captures[0].startTime, c.captureStart);
            // Half a sample of tolerance still picks out the right whole-sample delay. Members
            // that began their captures on different pre-roll blocks would be wrong by far more
            // than that.
            EXPECT_NEAR(member->offset[0].load(), offset, 0.5);
            EXPECT_EQ(member->polarity[0].load(), member == room.get() ? -1 : 1);
            EXPECT_TRUE(member->delayAvailable[0].load());
        }
    }
}

} // namespace
} // namespace phasewell
