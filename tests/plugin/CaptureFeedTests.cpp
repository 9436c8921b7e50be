/*
 * Plays noise through processors whose capture buffers are armed and checks what the buffers
 * recorded and how they ended. Audio arrives in 64-sample blocks while a test play head supplies
 * the timeline position, and the buffers' state, start time and stored samples are then compared
 * with the raw input. The tests cover when a capture starts, what a jump or loop of the timeline
 * does to it, and which prepares leave it waiting. Members of one group also interact through the
 * shared session coordinator, so the checks there are relative to its earlier state.
 */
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
    // The order matters: arming comes last, because a prepare that changes the rate or block size
    // drops an armed capture. Both buffers are armed even with one channel, which lets the mono
    // test see the second one stay untouched.
    explicit ArmedMember (int group, size_t target = 48000, int numChannels = 2, double sampleRate = 48000.0)
    {
        setParameter (processor, "groupId", (float) group);
        prepare (processor, sampleRate, 64, numChannels);
        processor.setPlayHead (&playHead);
        for (auto& capture : stateOf (processor).captures)
            EXPECT_TRUE (capture.arm (target));
    }

    // Members are destroyed in reverse order, so the play head goes before the processor.
    // Detaching it here keeps the processor from holding a pointer to a dead object.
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

// The capture began at `startTime` and holds exactly input[from, from + count).
void expectCaptured (const PhaseCaptureBuffer& capture, const std::vector<float>& input, size_t from, size_t count,
                     int64_t startTime)
{
    // The asserts return from this helper alone, not from the calling test. They stand before
    // std::equal so that it neither reads past the end of the input nor compares samples that were
    // never written; the sample storage may be longer than the count.
    EXPECT_EQ (capture.startTime, startTime);
    ASSERT_EQ (capture.samplesWritten.load(), count);
    ASSERT_LE (from + count, input.size());
    EXPECT_TRUE (std::equal (input.begin() + (long) from, input.begin() + (long) (from + count), capture.samples.begin()));
}
} // namespace

TEST (CaptureFeed, NothingIsCapturedWithoutAPlayingTimelinePosition)
{
    // Each row takes away one of the conditions for a capture to start and leaves the others in
    // place, so a row that starts capturing points at the condition that was ignored.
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
        // The runner still gets the play head's address below, so time moves on as in the other
        // rows; the processor just has nothing to ask for it.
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
    // 4000 samples are 62.5 blocks, so the capture fills up in the middle of the 63rd block: 62 *
    // 64 = 3968, then 32 more. The rest of that block and the remaining input must not be stored.
    ArmedMember member (1, 4000);
    // The correction changes the output, never what is captured.
    setParameter (member.processor, "polarityInverted", 1.0f);
    setParameter (member.processor, "timeAlignmentEnabled", 1.0f);
    // 3 ms are 144 samples at 48 kHz, so with the inversion the output differs clearly from the
    // input, and a capture taken after the correction would fail the comparison.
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
    // The target is far beyond the 640 samples played, so the first buffer is still capturing at
    // the end and its count shows exactly what was fed.
    ArmedMember member (1, 48000, 1);
    member.playHead.time = 5000;
    BlockRunner runner (member.processor, { bandLimitedNoise (640, 5) }, 64, &member.playHead);
    runner.runToEnd();
    EXPECT_EQ (member.capture (0).currentState(), State::capturing);
    expectCaptured (member.capture (0), runner.inputs[0], 0, 640, 5000);
    EXPECT_EQ (member.capture (1).currentState(), State::armed);
    EXPECT_EQ (member.capture (1).samplesWritten.load(), 0u);
}

TEST (CaptureFeed, TimelineMovesEndOrRestartTheCapture)
{
    // After 640 samples from 200000 the playhead moves by `jump`. A restart captures from
    // the new position on; jitter keeps counting in place.
    enum class Then { fails, restarts, continues };
    // The limit is the latency of 5 ms at the running rate, rounded to whole samples: 240 at 48
    // kHz, 44100 * 0.005 = 220.5 so 221 at 44.1 kHz, and 441 at 88.2 kHz. That is why a jump of
    // 240 fails at 48 kHz but restarts at 44.1 kHz.
    struct Case { const char* what; double rate; int64_t jump; Then then; };
    const Case cases[] {
        { "jump by exactly the latency", 48000.0, 240, Then::fails },
        { "jump back by exactly the latency", 48000.0, -240, Then::fails },
        { "jump by latency + 1 restarts", 48000.0, 241, Then::restarts },
        { "one sample of jitter is in place", 48000.0, 1, Then::continues },
        { "one sample of jitter back is in place", 48000.0, -1, Then::continues },
        { "jump by exactly the latency at 44.1 kHz", 44100.0, 221, Then::fails },
        { "jump back by exactly the latency at 44.1 kHz", 44100.0, -221, Then::fails },
        { "jump by latency + 1 at 44.1 kHz restarts", 44100.0, 222, Then::restarts },
        { "the 48 kHz latency at 44.1 kHz restarts", 44100.0, 240, Then::restarts },
        { "jump back by exactly the latency at 88.2 kHz", 88200.0, -441, Then::fails },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ArmedMember member (2, 48000, 2, c.rate);
        member.playHead.time = 200000;
        BlockRunner runner (member.processor, { bandLimitedNoise (1280, 6), bandLimitedNoise (1280, 7) }, 64,
                            &member.playHead);
        runner.run (640);
        // Ten blocks have moved the play head to 200640, the position the capture expects next.
        // Adding 241, for example, makes the next block report 200881 instead.
        member.playHead.time += c.jump;
        runner.runToEnd();
        for (int ch = 0; ch < 2; ++ch)
        {
            SCOPED_TRACE (ch);
            const auto& capture = member.capture (ch);
            const auto& input = runner.inputs[(size_t) ch];
            switch (c.then)
            {
                case Then::fails:
                    EXPECT_EQ (capture.currentState(), State::jumped);
                    break;
                case Then::restarts:
                    EXPECT_EQ (capture.currentState(), State::capturing);
                    // Samples from before the jump are gone: with a jump of 241 the buffer starts
                    // at 200881 and holds the second 640 input samples, written from its
                    // beginning.
                    expectCaptured (capture, input, 640, 640, 200000 + 640 + c.jump);
                    break;
                case Then::continues:
                    EXPECT_EQ (capture.currentState(), State::capturing);
                    // The start time stays at 200000 and all 1280 samples follow one another,
                    // although the host's position was one sample off from the middle on.
                    expectCaptured (capture, input, 0, 1280, 200000);
                    break;
            }
        }
    }
}

TEST (CaptureFeed, LoopShorterThanTheCaptureFailsAsCycled)
{
    ArmedMember member (2, 48000);
    member.playHead.time = 10000;
    member.playHead.loopStart = 10000;
    // The loop ends at 22000, which is not a whole number of blocks from the start: 188 blocks
    // reach 22032 and wrap to 10032. That is 32 samples past the capture's start and still counts
    // as having come round to it.
    member.playHead.loopLength = 12000; // a quarter of a second, the capture wants one second
    BlockRunner runner (member.processor, { bandLimitedNoise (30000, 8), bandLimitedNoise (30000, 9) }, 64,
                        &member.playHead);
    runner.runToEnd();
    EXPECT_EQ (member.capture (0).currentState(), State::cycled);

    // A capture that began inside the loop restarts where the first wrap lands, and fails
    // when the second wrap returns there.
    ArmedMember inside (2, 48000);
    inside.playHead.time = 16000;
    inside.playHead.loopStart = 10000;
    inside.playHead.loopLength = 12000;
    BlockRunner looping (inside.processor, { bandLimitedNoise (30000, 10), bandLimitedNoise (30000, 11) }, 64,
                         &inside.playHead);
    const size_t firstWrap = 94 * 64; // 16000 + 6016 wraps to 10016
    // Stops ten blocks after the wrap, well before the next one, to look at the restarted capture
    // while it is running.
    looping.run (firstWrap + 640);
    for (int ch = 0; ch < 2; ++ch)
    {
        SCOPED_TRACE (ch);
        EXPECT_EQ (inside.capture (ch).currentState(), State::capturing);
        expectCaptured (inside.capture (ch), looping.inputs[(size_t) ch], firstWrap, 640, 10016);
    }
    // The restarted capture began at 10016. After 188 more blocks the position 22048 wraps to
    // 10048, again within 32 samples of the start, so this time the capture ends as cycled.
    looping.runToEnd();
    EXPECT_EQ (inside.capture (0).currentState(), State::cycled);
    EXPECT_EQ (inside.capture (1).currentState(), State::cycled);
}

TEST (CaptureFeed, AJumpRestartsEveryMemberOfTheGroupWithOneEpochRaise)
{
    auto& coordinator = PhaseSessionCoordinator::instance();
    ArmedMember first (3), second (3);
    // The coordinator is one instance for the whole process and its counter may have moved before,
    // so the value is read after arming and the test looks at the difference.
    const auto epochBefore = coordinator.captureEpoch (3);

    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    auto playCycle = [&] (int64_t time)
    {
        // One host cycle: every member processes the same timeline position in turn.
        for (auto* member : { &first, &second })
        {
            member->playHead.time = time;
            // The buffer is refilled for each member because processBlock overwrites it; otherwise
            // the second member would be fed the first one's output. Seeding the noise with time +
            // ch lets the expected audio be generated again later without storing it.
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom (ch, 0, bandLimitedNoise (64, (uint32_t) (time + ch)).data(), 64);
            member->processor.processBlock (buffer, midi);
        }
    };

    for (int64_t time = 0; time < 640; time += 64)
        playCycle (time);
    playCycle (50000); // the user clicks further along the timeline
    playCycle (50064);

    // Both members meet the same jump from 640 to 50000 in the same cycle. If each raised the
    // epoch for itself, the difference would be 2, and the second raise could throw away what the
    // first member had just begun to record.
    EXPECT_EQ (coordinator.captureEpoch (3), epochBefore + 1);
    for (auto* member : { &first, &second })
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (member->capture (ch).currentState(), State::capturing);
            // Rebuilds the two blocks played after the jump from their seeds, 50000 + ch and 50064
            // + ch, giving the 128 samples each restarted capture must hold.
            auto played = bandLimitedNoise (64, (uint32_t) (50000 + ch));
            const auto next = bandLimitedNoise (64, (uint32_t) (50064 + ch));
            played.insert (played.end(), next.begin(), next.end());
            expectCaptured (member->capture (ch), played, 0, 128, 50000);
        }
}

TEST (CaptureFeed, BypassKeepsFeedingTheCapture)
{
    // 2000 samples need 31 full blocks and 16 samples of the 32nd, so the 2048 played are enough
    // to complete the capture while bypassed.
    ArmedMember member (1, 2000);
    setParameter (member.processor, "pluginBypassed", 1.0f);
    BlockRunner runner (member.processor, { bandLimitedNoise (2048, 10), bandLimitedNoise (2048, 11) }, 64,
                        &member.playHead);
    runner.runToEnd();
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_EQ (member.capture (ch).currentState(), State::complete);
        expectCaptured (member.capture (ch), runner.inputs[(size_t) ch], 0, 2000, 0);
    }
}

// Some hosts prepare their plug-ins again when playback starts, with nothing changed: an
// armed capture must still start at the first playing block. Any other prepare, or a
// release in between, lets it go as before.
TEST (CaptureFeed, PreparingAgainUnchangedKeepsAnArmedCaptureWaiting)
{
    struct Case { const char* what; bool releaseFirst; double rate; int block; bool staysArmed; };
    const Case cases[] {
        { "same rate and block size", false, 48000.0, 64, true },
        { "another block size", false, 48000.0, 128, false },
        { "another rate", false, 44100.0, 64, false },
        { "released, then prepared unchanged", true, 48000.0, 64, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ArmedMember member (1, 4800, 2, 48000.0);
        auto& state = stateOf (member.processor);
        if (c.releaseFirst)
            member.processor.releaseResources();
        prepare (member.processor, c.rate, c.block);
        // Holds for every row: dropping the armed capture does not leave the processor unprepared
        // for a new one.
        EXPECT_TRUE (state.captureReady.load());
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (member.capture (ch).currentState(), c.staysArmed ? State::armed : State::idle);
        if (! c.staysArmed)
            continue;

        member.playHead.time = 96000;
        // 4800 samples are exactly 75 blocks, so the capture completes with the very last sample
        // and would stay incomplete if the first playing block were missed.
        BlockRunner runner (member.processor, { bandLimitedNoise (4800, 6), bandLimitedNoise (4800, 7) }, 64,
                            &member.playHead);
        runner.runToEnd();
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (member.capture (ch).currentState(), State::complete);
            expectCaptured (member.capture (ch), runner.inputs[(size_t) ch], 0, 4800, 96000);
        }
    }
}
