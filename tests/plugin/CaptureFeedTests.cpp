#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

using namespace phasewell;
using namespace phasewell::testing;

namespace
{
using State = PhaseCaptureBuffer::State;

// A prepared stereo processor on `group` with both capture buffers armed for `target`
// samples, driven by its own host timeline.
struct ArmedMember
{
    explicit ArmedMember (int group, size_t target = 48000, int numChannels = 2)
    {
        setParameter (processor, "groupId", (float) group);
        prepare (processor, 48000.0, 64, numChannels);
        processor.setPlayHead (&playHead);
        for (auto& capture : stateOf (processor).captures)
            EXPECT_TRUE (capture.arm (target));
    }

    ~ArmedMember()
    {
        processor.setPlayHead (nullptr);
        for (auto& capture : stateOf (processor).captures)
            capture.cancel();
    }

    PhaseCaptureBuffer& capture (int ch) { return stateOf (processor).captures[(size_t) ch]; }

    PhasewellProcessor processor;
    TestPlayHead playHead;
};
} // namespace

TEST (CaptureFeed, NothingIsCapturedWithoutAPlayingTimelinePosition)
{
    struct Case { const char* what; bool attached; bool hasPosition; bool playing; bool hasTime; };
    const Case cases[] {
        { "no play head", false, true, true, true },
        { "no position", true, false, true, true },
        { "transport stopped", true, true, false, true },
        { "playing without a time", true, true, true, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ArmedMember member (1);
        member.playHead.hasPosition = c.hasPosition;
        member.playHead.playing = c.playing;
        member.playHead.hasTime = c.hasTime;
        if (! c.attached)
            member.processor.setPlayHead (nullptr);

        BlockRunner runner (member.processor, { bandLimitedNoise (640, 1), bandLimitedNoise (640, 2) }, 64,
                            &member.playHead);
        runner.runToEnd();
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (member.capture (ch).currentState(), State::armed);
            EXPECT_EQ (member.capture (ch).samplesWritten.load(), 0u);
        }
    }
}

TEST (CaptureFeed, CapturesTheUnprocessedInputFromTheFirstPlayingBlock)
{
    ArmedMember member (1, 4000);
    // The correction changes the output, never what is captured.
    setParameter (member.processor, "polarityInverted", 1.0f);
    setParameter (member.processor, "timeAlignmentEnabled", 1.0f);
    setParameter (member.processor, "delayMilliseconds", 3.0f);
    member.playHead.time = 96000;

    const auto left = decayingBursts (6400, 1000, 48000.0, 3);
    const auto right = bandLimitedNoise (6400, 4);
    BlockRunner runner (member.processor, { left, right }, 64, &member.playHead);
    runner.runToEnd();

    for (int ch = 0; ch < 2; ++ch)
    {
        auto& capture = member.capture (ch);
        EXPECT_EQ (capture.currentState(), State::complete);
        EXPECT_EQ (capture.startTime, 96000);
        ASSERT_EQ (capture.samplesWritten.load(), 4000u);
        const auto& input = ch == 0 ? left : right;
        EXPECT_TRUE (std::equal (input.begin(), input.begin() + 4000, capture.samples.begin()));
    }
}

TEST (CaptureFeed, MonoMemberFeedsOnlyItsFirstBuffer)
{
    ArmedMember member (1, 48000, 1);
    BlockRunner runner (member.processor, { bandLimitedNoise (640, 5) }, 64, &member.playHead);
    runner.runToEnd();
    EXPECT_EQ (member.capture (0).currentState(), State::capturing);
    EXPECT_EQ (member.capture (0).samplesWritten.load(), 640u);
    EXPECT_EQ (member.capture (1).currentState(), State::armed);
}

TEST (CaptureFeed, TimelineMovesEndOrRestartTheCapture)
{
    struct Case { const char* what; int64_t jump; State expected; };
    const Case cases[] {
        { "jump by exactly the latency", 240, State::jumped },
        { "jump back by exactly the latency", -240, State::jumped },
        { "jump by latency + 1 restarts", 241, State::capturing },
        { "one sample of jitter is in place", 1, State::capturing },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ArmedMember member (2);
        member.playHead.time = 200000;
        BlockRunner runner (member.processor, { bandLimitedNoise (1280, 6), bandLimitedNoise (1280, 7) }, 64,
                            &member.playHead);
        runner.run (640);
        member.playHead.time += c.jump;
        runner.runToEnd();
        EXPECT_EQ (member.capture (0).currentState(), c.expected);
        EXPECT_EQ (member.capture (1).currentState(), c.expected);
    }
}

TEST (CaptureFeed, LoopShorterThanTheCaptureFailsAsCycled)
{
    ArmedMember member (2, 48000);
    member.playHead.time = 10000;
    member.playHead.loopStart = 10000;
    member.playHead.loopLength = 12000; // a quarter of a second, the capture wants one second
    BlockRunner runner (member.processor, { bandLimitedNoise (30000, 8), bandLimitedNoise (30000, 9) }, 64,
                        &member.playHead);
    runner.runToEnd();
    EXPECT_EQ (member.capture (0).currentState(), State::cycled);
}

TEST (CaptureFeed, AJumpRestartsEveryMemberOfTheGroupWithOneEpochRaise)
{
    auto& coordinator = PhaseSessionCoordinator::instance();
    ArmedMember first (3), second (3);
    const auto epochBefore = coordinator.captureEpoch (3);

    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    auto playCycle = [&] (int64_t time)
    {
        // One host cycle: every member processes the same timeline position in turn.
        for (auto* member : { &first, &second })
        {
            member->playHead.time = time;
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, bandLimitedNoise (64, (uint32_t) (time + ch)).data(), 64);
            member->processor.processBlock (buffer, midi);
        }
    };

    for (int64_t time = 0; time < 640; time += 64)
        playCycle (time);
    playCycle (50000); // the user clicks further along the timeline
    playCycle (50064);

    EXPECT_EQ (coordinator.captureEpoch (3), epochBefore + 1);
    for (auto* member : { &first, &second })
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (member->capture (ch).currentState(), State::capturing);
            EXPECT_EQ (member->capture (ch).startTime, 50000);
            EXPECT_EQ (member->capture (ch).samplesWritten.load(), 128u);
        }
}

TEST (CaptureFeed, BypassKeepsFeedingTheCapture)
{
    ArmedMember member (1, 2000);
    setParameter (member.processor, "pluginBypassed", 1.0f);
    BlockRunner runner (member.processor, { bandLimitedNoise (2048, 10), bandLimitedNoise (2048, 11) }, 64,
                        &member.playHead);
    runner.runToEnd();
    EXPECT_EQ (member.capture (0).currentState(), State::complete);
}
