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

constexpr std::size_t capacity = 20000;
constexpr std::int64_t latency = 240;
constexpr std::int64_t startAt = 100000;
constexpr std::size_t block = 256;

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
    buffer->latencySamples = latency;
    return buffer;
}

// Pushes `blocks` contiguous blocks from `time`; returns the next expected time.
std::int64_t pushBlocks(PhaseCaptureBuffer& buffer, std::int64_t time, int blocks, std::size_t count = block)
{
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
    EXPECT_TRUE(buffer->arm(state == State::complete || state == State::claimed ? block * 4 : 0));
    if (state == State::armed)
        return buffer;
    const std::int64_t next = pushBlocks(*buffer, startAt, 4);
    if (state == State::jumped)
        pushBlocks(*buffer, next + latency, 1);
    if (state == State::cycled)
        pushBlocks(*buffer, startAt + 10, 1);
    if (state == State::claimed)
    {
        EXPECT_TRUE(buffer->claim());
    }
    EXPECT_EQ(buffer->currentState(), state);
    return buffer;
}

TEST(CaptureBuffer, NewBufferAndNewInstanceStartEmpty)
{
    PhaseCaptureBuffer buffer;
    EXPECT_TRUE(buffer.samples.empty());
    EXPECT_EQ(buffer.currentState(), State::idle);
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

TEST(CaptureBuffer, PrepareRefusesZeroSizeAndBusyBuffers)
{
    auto buffer = preparedBuffer(1000);
    ASSERT_TRUE(buffer->arm(0));
    EXPECT_FALSE(buffer->prepare(0));
    EXPECT_EQ(buffer->samples.size(), 1000u);
    EXPECT_EQ(buffer->targetLength.load(), 1000u);
    EXPECT_EQ(buffer->currentState(), State::armed);

    for (State busy : { State::capturing, State::claimed })
    {
        auto b = bufferIn(busy);
        const auto kept = b->samples;
        EXPECT_FALSE(b->prepare(500));
        EXPECT_EQ(b->samples, kept);
        EXPECT_EQ(b->currentState(), busy);
    }
}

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
    EXPECT_NE(buffer->samples[written], 1000.0f);
}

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

TEST(CaptureFeed, PlayheadMovesAreClassified)
{
    // 40 blocks from startAt; the capture expects the next block at startAt + 10240.
    constexpr std::int64_t blocks = 40;
    constexpr std::int64_t expected = startAt + blocks * static_cast<std::int64_t>(block);
    struct Case
    {
        const char* name;
        std::int64_t time;
        State state;
        bool restarted;
    };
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
            EXPECT_EQ(buffer->expectedTime, expected + static_cast<std::int64_t>(block))
                << c.name << ": jitter does not move the expected time";
        }
    }
}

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
    buffer->restarted = false;
    buffer->syncEpoch(buffer->epoch + 1);
    pushBlocks(*buffer, next, 20);
    ASSERT_EQ(buffer->startTime, next);
    ASSERT_EQ(buffer->lastRestartTime, loopStart);

    pushBlocks(*buffer, loopStart + 64, 1);
    EXPECT_EQ(buffer->currentState(), State::cycled);
}

TEST(CaptureFeed, StoppedTransportResumesInPlaceOrRestartsUnmarked)
{
    for (const bool resumeInPlace : { true, false })
    {
        auto buffer = preparedBuffer();
        ASSERT_TRUE(buffer->arm(0));
        const std::int64_t next = pushBlocks(*buffer, startAt, 10);
        buffer->noteStopped();
        const std::int64_t resumeAt = resumeInPlace ? next : next + latency;
        pushBlocks(*buffer, resumeAt, 1);
        EXPECT_EQ(buffer->currentState(), State::capturing);
        EXPECT_FALSE(buffer->restarted) << "a resume is no marked restart";
        EXPECT_EQ(buffer->lastRestartTime, std::numeric_limits<std::int64_t>::min());
        EXPECT_EQ(buffer->samplesWritten.load(), resumeInPlace ? 11 * block : block);
        EXPECT_EQ(buffer->startTime, resumeInPlace ? startAt : resumeAt);
    }
}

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
    pushBlocks(*buffer, startAt, 3, 300);
    EXPECT_EQ(buffer->currentState(), State::capturing);
    const auto data = ramp(300, 5000.0f);
    buffer->push(startAt + 900, data.data(), 300);
    EXPECT_EQ(buffer->currentState(), State::complete);
    EXPECT_EQ(buffer->samplesWritten.load(), 1000u);
    EXPECT_EQ(buffer->samples[999], 5099.0f);
    EXPECT_EQ(buffer->samples[1000], 0.0f);
}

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
    buffer->push(nearEnd, data.data(), 64);
    EXPECT_EQ(buffer->currentState(), State::capturing);
    buffer->push(nearEnd + 64, data.data(), 64);
    EXPECT_EQ(buffer->currentState(), State::jumped);

    auto early = preparedBuffer();
    ASSERT_TRUE(early->arm(0));
    early->push(std::numeric_limits<std::int64_t>::min() + 10, data.data(), 64);
    EXPECT_EQ(early->currentState(), State::jumped);

    // A jump that spans nearly the whole range is measured without overflowing.
    auto far = preparedBuffer();
    ASSERT_TRUE(far->arm(0));
    far->push(std::numeric_limits<std::int64_t>::min() + 100, data.data(), 64);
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

    host.play(jumpTo + 256, jumpTo + 256 * 4);
    EXPECT_EQ(coordinator.captureEpoch(0), epochBefore + 1) << "nobody restarts twice";
    EXPECT_EQ(first->captures[0].samplesWritten.load(), 256u * 4);
    EXPECT_EQ(second->captures[0].samplesWritten.load(), 256u * 4);
}

} // namespace
} // namespace phasewell
