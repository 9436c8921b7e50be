/*
 * Checks what requestAnalysis answers and what it leaves in the members: refusals, arming, length
 * limits, a busy buffer and a race with prepare. The tests build a coordinator, register members
 * with addMember and call requestAnalysis without any host playing audio. Most of them use
 * patientTiming, so a started job is still armed when the assertions read it. The race test uses
 * fastTiming, because it waits for the job of each round to end before the next one begins.
 */
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace phasewell
{
namespace
{
using namespace enginetest;
using State = PhaseCaptureBuffer::State;
using Result = AnalysisRequestResult;

int code(Result result)
{
    return static_cast<int>(result);
}

struct MemberSetup
{
    // An empty {} is thus a prepared mono member at 8000 Hz that is not the reference. The cases
    // name fields with designated initialisers, which must follow the order of declaration, so
    // moving a field breaks them.
    double sampleRate = 8000.0;
    bool prepared = true;
    bool reference = false;
    int channels = 1;
};

// A worker that never gets far on its own during these tests: nothing plays.
PhaseSessionCoordinator::WorkerTiming patientTiming()
{
    PhaseSessionCoordinator::WorkerTiming timing;
    timing.jobTimeout = std::chrono::minutes(10);
    timing.stallTimeout = std::chrono::minutes(10);
    timing.pollInterval = std::chrono::milliseconds(5);
    return timing;
}

std::shared_ptr<PhaseInstanceState> addMember(PhaseSessionCoordinator& coordinator, const MemberSetup& setup, int group = 0)
{
    auto state = coordinator.registerInstance();
    state->groupId.store(group);
    state->isReference.store(setup.reference);
    prepareInstance(*state, setup.sampleRate, setup.channels);
    // captureReady is cleared after prepareInstance has run, so the member differs from a prepared
    // one by this flag and still has its buffers.
    if (! setup.prepared)
        state->captureReady.store(false);
    return state;
}

TEST(AnalysisRequest, RefusalsComeInTheirOrderOfPrecedence)
{
    struct Case
    {
        const char* name;
        std::vector<MemberSetup> members;
        Result expected;
    };
    // Several cases break two rules at once to show which answer wins: two rates and no reference
    // give sampleRateMismatch. Unprepared members are left out before the rules apply, so a lone
    // prepared reference is a singleTrack, and two prepared members beside an unprepared reference
    // have no reference. Rates 0.4 Hz apart still count as equal.
    const Case cases[] = {
        { "empty group", {}, Result::noReadyTrack },
        { "nobody prepared", { { .prepared = false, .reference = true }, { .prepared = false } }, Result::noReadyTrack },
        { "rates apart, and no reference", { { .sampleRate = 48000.0 }, { .sampleRate = 44100.0 } }, Result::sampleRateMismatch },
        { "rates apart, with a reference", { { .sampleRate = 48000.0, .reference = true }, { .sampleRate = 44100.0, .prepared = false }, { .sampleRate = 44100.0 } }, Result::sampleRateMismatch },
        { "one prepared member", { { .reference = true }, { .prepared = false } }, Result::singleTrack },
        { "only reference unprepared", { { .prepared = false, .reference = true }, {}, {} }, Result::noSingleReference },
        { "two references", { { .reference = true }, { .reference = true } }, Result::noSingleReference },
        { "no reference", { {}, {} }, Result::noSingleReference },
        { "rates within half a hertz", { { .sampleRate = 48000.0, .reference = true }, { .sampleRate = 48000.4 } }, Result::started },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PhaseSessionCoordinator coordinator(patientTiming());
        std::vector<std::shared_ptr<PhaseInstanceState>> members;
        for (const auto& setup : c.members)
            members.push_back(addMember(coordinator, setup));
        // Were this reference in group 1 counted, the case of two plain members would find one
        // reference and start.
        auto elsewhere = addMember(coordinator, { .reference = true }, 1); // another group never counts

        EXPECT_EQ(coordinator.requestAnalysis(0, true, 20), code(c.expected));
        EXPECT_EQ(coordinator.isGroupBusy(0), c.expected == Result::started);
        // A refusal must come before the first change to a member, or some would stay armed for a
        // job that does not exist.
        if (c.expected != Result::started)
            for (const auto& member : members)
            {
                EXPECT_EQ(member->status.load(), AnalysisStatus::ready);
                EXPECT_EQ(member->captures[0].currentState(), State::idle);
            }
    }

    // With no members here, group 0 would answer noReadyTrack; noGroup shows that the number
    // itself is turned down, above and below the range.
    PhaseSessionCoordinator coordinator(patientTiming());
    EXPECT_EQ(coordinator.requestAnalysis(8, true, 20), code(Result::noGroup));
    EXPECT_EQ(coordinator.requestAnalysis(-1, true, 20), code(Result::noGroup));
}

TEST(AnalysisRequest, AnAcceptedRequestArmsEveryMemberAndBusiesTheGroup)
{
    PhaseSessionCoordinator coordinator(patientTiming());
    auto reference = addMember(coordinator, { .reference = true, .channels = 2 });
    auto mono = addMember(coordinator, {});
    auto unprepared = addMember(coordinator, { .prepared = false });
    // An old failure is planted so that the checks below see the request clear it, which a fresh
    // member could not show.
    mono->failureReason.store(FailureReason::trackStalled);
    mono->status.store(AnalysisStatus::failed);

    ASSERT_EQ(coordinator.requestAnalysis(0, true, 10), started());
    const auto target = static_cast<std::size_t>(15 * 8000); // 10 s is taken as 15 s
    for (const auto& member : { reference, mono })
    {
        EXPECT_EQ(member->status.load(), AnalysisStatus::armed);
        EXPECT_EQ(member->failureReason.load(), FailureReason::none);
        EXPECT_EQ(member->captures[0].currentState(), State::armed);
        EXPECT_EQ(member->captures[0].targetLength.load(), target);
        EXPECT_FALSE(member->hadResults.load());
    }
    EXPECT_EQ(reference->captures[1].currentState(), State::armed);
    EXPECT_EQ(mono->captures[1].currentState(), State::idle) << "a mono member arms channel 0 only";
    EXPECT_EQ(unprepared->status.load(), AnalysisStatus::ready);

    // The refused request asks for 20 s, or 160,000 samples; the running job must keep its
    // 120,000.
    EXPECT_EQ(coordinator.requestAnalysis(0, true, 20), code(Result::groupBusy));
    EXPECT_EQ(reference->captures[0].targetLength.load(), target);
}

TEST(AnalysisRequest, CaptureLengthIsClampedToThirtySeconds)
{
    PhaseSessionCoordinator coordinator(patientTiming());
    auto reference = addMember(coordinator, { .reference = true });
    auto other = addMember(coordinator, {});
    ASSERT_EQ(coordinator.requestAnalysis(0, true, 45), started());
    EXPECT_EQ(reference->captures[0].targetLength.load(), static_cast<std::size_t>(30 * 8000));
}

TEST(AnalysisRequest, ABufferStillInUseRefusesWithoutChangingAnything)
{
    PhaseSessionCoordinator coordinator(patientTiming());
    auto reference = addMember(coordinator, { .reference = true });
    auto other = addMember(coordinator, {});

    // A capture cancelled while running stays capturing until its feed runs again.
    auto& capture = other->captures[0];
    ASSERT_TRUE(capture.arm(0));
    const float block[64] = {};
    // The pushed block takes the buffer from armed to capturing, the state in which cancel cannot
    // free it at once.
    capture.push(1000, block, 64);
    capture.cancel();
    ASSERT_EQ(capture.currentState(), State::capturing);

    EXPECT_EQ(coordinator.requestAnalysis(0, true, 20), code(Result::captureBusy));
    EXPECT_FALSE(coordinator.isGroupBusy(0));
    EXPECT_EQ(reference->status.load(), AnalysisStatus::ready);
    EXPECT_EQ(reference->captures[0].currentState(), State::idle);
    EXPECT_EQ(other->status.load(), AnalysisStatus::ready);
}

TEST(AnalysisRequest, ArmingFailsWhenAMemberCannotHoldTheTarget)
{
    // 30 s at the first member's 48000 Hz is 1,440,000 samples; the other member's 30 s
    // buffer at 47999.6 Hz holds 1,439,988.
    PhaseSessionCoordinator coordinator(patientTiming());
    auto first = addMember(coordinator, { .sampleRate = 48000.0, .reference = true });
    // At 0.4 Hz below the first, this rate passes the rate check, so the request gets as far as
    // arming before it meets the short buffer.
    auto second = addMember(coordinator, { .sampleRate = 47999.6 });
    auto third = addMember(coordinator, { .sampleRate = 48000.0 });
    // Token, status and auto mode stand for an earlier job; the failed request has to put back
    // what it changed of them.
    third->token.store(9);
    third->status.store(AnalysisStatus::complete);
    third->autoCorrection.store(false);

    EXPECT_EQ(coordinator.requestAnalysis(0, true, 30), code(Result::captureBusy));
    EXPECT_FALSE(coordinator.isGroupBusy(0));
    for (const auto& member : { first, second, third })
    {
        EXPECT_EQ(member->failureReason.load(), FailureReason::missingAudio);
        EXPECT_EQ(member->captures[0].currentState(), State::idle) << "armed buffers are let go";
    }
    EXPECT_EQ(first->status.load(), AnalysisStatus::failed);
    EXPECT_EQ(second->status.load(), AnalysisStatus::failed);
    EXPECT_EQ(third->status.load(), AnalysisStatus::complete) << "a member with results keeps them";
    EXPECT_FALSE(third->autoCorrection.load()) << "and gets back its earlier auto mode";

    // The group is not stuck: a shorter capture fits everyone.
    EXPECT_EQ(coordinator.requestAnalysis(0, true, 20), started());
}

TEST(AnalysisRequest, APrepareOnAnotherThreadEitherUndoesTheArmOrWaitsForIt)
{
    // Hosts may prepare off the message thread. Each round a request and a prepare of the
    // member's buffers start together; the prepare alternates between a buffer that holds the
    // 15 s target and one that does not. Whichever comes first, the buffer ends either armed
    // for a target it holds, or idle, and a request whose arm was undone fails as a job
    // without audio.
    PhaseSessionCoordinator coordinator(fastTiming());
    auto reference = addMember(coordinator, { .reference = true });
    auto member = addMember(coordinator, {});
    auto& capture = member->captures[0];
    const std::size_t target = 15 * 8000;

    for (int round = 0; round < 150; ++round)
    {
        SCOPED_TRACE(round);
        // 30 s is 240,000 samples and holds the 120,000 of the target; 10 s is 80,000 and does
        // not.
        const std::size_t size = round % 2 == 0 ? 30 * 8000 : 10 * 8000;
        // Both threads spin on this flag, so that thread start-up does not decide which comes
        // first.
        std::atomic<bool> go { false };
        int result = -1;
        std::thread host([&] {
            while (! go.load())
                std::this_thread::yield();
            capture.prepare(size);
        });
        std::thread message([&] {
            while (! go.load())
                std::this_thread::yield();
            result = coordinator.requestAnalysis(0, true, 15);
        });
        go.store(true);
        // The joins make the message thread's result and the host thread's writes to the buffer
        // visible to the checks below.
        host.join();
        message.join();

        const State state = capture.currentState();
        ASSERT_TRUE(state == State::idle || state == State::armed) << static_cast<int>(state);
        if (state == State::armed)
        {
            EXPECT_EQ(result, started());
            EXPECT_EQ(capture.captureLimit, target);
            EXPECT_EQ(capture.targetLength.load(), target);
            EXPECT_GE(capture.samples.size(), target);
            // Nothing plays, so without the cancel the armed job would wait for its timeout.
            coordinator.cancelGroupAnalysis(0);
        }
        else
        {
            // An idle buffer has taken the prepare, whose size is then also its target.
            EXPECT_EQ(capture.samples.size(), size);
            EXPECT_EQ(capture.targetLength.load(), size);
        }
        ASSERT_TRUE(jobEnded(coordinator, 0));
        if (result == started() && state == State::idle)
        {
            EXPECT_EQ(member->failureReason.load(), FailureReason::missingAudio);
            EXPECT_EQ(reference->failureReason.load(), FailureReason::missingAudio);
        }

        // Odd rounds leave 80,000 samples, too few for the target; the next round must start from
        // a buffer that can be armed.
        capture.prepare(30 * 8000);
        EXPECT_EQ(reference->captures[0].currentState(), State::idle);
    }
}

} // namespace
} // namespace phasewell
