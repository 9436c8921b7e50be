/*
 * Checks whether a group can be analysed, arms its captures and hands the job to the worker's
 * queue. Refusals before the arming step write nothing to the members; once arming has begun, a
 * failure is undone through failArming. The locks are taken in the order workerMutex, mutex,
 * queueMutex. The group's busy flag is set here and cleared by the worker when the job ends.
 */
#include "engine/PhaseSessionCoordinator.h"

#include <algorithm>
#include <cmath>
#include <system_error>

namespace phasewell
{

namespace
{
using State = PhaseCaptureBuffer::State;
using Members = std::vector<std::shared_ptr<PhaseInstanceState>>;

constexpr int minCaptureSeconds = 15;
constexpr int maxCaptureSeconds = 30;
constexpr double sampleRateTolerance = 0.5;

int code(AnalysisRequestResult result)
{
    return static_cast<int>(result);
}

bool hasTwoChannels(const PhaseInstanceState& member)
{
    return member.numChannels.load(std::memory_order_acquire) >= 2;
}

// The second capture of a mono member is not consulted, as it is not armed either.
bool capturesAreIdle(const PhaseInstanceState& member)
{
    if (member.captures[0].currentState() != State::idle)
        return false;
    return ! hasTwoChannels(member) || member.captures[1].currentState() == State::idle;
}

// The status changes before the buffers are armed, so a false return leaves the member marked as
// armed and the caller has to run failArming.
bool armMember(PhaseInstanceState& member, std::size_t target)
{
    member.failureReason.store(FailureReason::none, std::memory_order_release);
    member.status.store(AnalysisStatus::armed, std::memory_order_release);
    if (! member.captures[0].arm(target))
        return false;
    return ! hasTwoChannels(member) || member.captures[1].arm(target);
}

// Undoes a partly armed job: every member fails with missingAudio, except that a member
// that had results keeps them and its earlier auto mode.
void failArming(const Members& members)
{
    // Captures are cancelled on both channels of each member, including those that arming did not
    // reach, before any status reports the end.
    for (const auto& member : members)
        for (auto& capture : member->captures)
            capture.cancel();

    for (const auto& member : members)
    {
        member->failureReason.store(FailureReason::missingAudio, std::memory_order_release);
        if (member->hadResults.load(std::memory_order_acquire))
        {
            member->autoCorrection.store(member->savedAutoCorrection.load(std::memory_order_acquire),
                                         std::memory_order_release);
            member->status.store(AnalysisStatus::complete, std::memory_order_release);
        }
        else
        {
            member->status.store(AnalysisStatus::failed, std::memory_order_release);
        }
    }
}

// Samples in `seconds` at `sampleRate`, or 0 when the rate is unusable (arming then fails).
std::size_t captureTarget(int seconds, double sampleRate)
{
    // Rounded up, so a fractional rate does not shorten the passage; 15 s at 44100 Hz need 661500
    // samples. The range is tested before the cast because converting a double that does not fit
    // is undefined.
    const double samples = std::ceil(static_cast<double>(seconds) * sampleRate);
    if (! std::isfinite(samples) || samples < 1.0 || samples > 1.0e15)
        return 0;
    return static_cast<std::size_t>(samples);
}
} // namespace

int PhaseSessionCoordinator::requestAnalysis(int group, bool enableAutoCorrection, int captureSeconds)
{
    if (! isValidGroup(group))
        return code(AnalysisRequestResult::noGroup);

    // Held to the end, so that the worker cannot stop between the check of the members and
    // the queueing of their job.
    std::lock_guard<std::mutex> workerLock(workerMutex);
    std::lock_guard<std::mutex> lock(mutex);
    const auto g = static_cast<std::size_t>(group);
    // Checked and later set under the same lock, so two requests for one group cannot both pass.
    if (groupBusy[g])
        return code(AnalysisRequestResult::groupBusy);

    Job job;
    job.group = group;
    job.captureSeconds = std::clamp(captureSeconds, minCaptureSeconds, maxCaptureSeconds);

    bool rateMismatch = false;
    int referenceCount = 0;
    for (auto& member : collectMembersLocked(group, true))
    {
        if (! member->captureReady.load(std::memory_order_acquire))
            continue;

        const double rate = member->sampleRate.load(std::memory_order_acquire);
        // The first ready member sets the job's rate and the others are compared with it; 0 stands
        // for not yet set.
        if (job.sampleRate == 0.0)
            job.sampleRate = rate;
        else if (std::abs(rate - job.sampleRate) > sampleRateTolerance)
            rateMismatch = true;

        if (member->isReference.load(std::memory_order_acquire))
        {
            job.referenceId = member->instanceId;
            ++referenceCount;
        }
        // One member in auto mode is enough to request it for the whole group, since finishMembers
        // gives every member the same setting.
        if (member->autoCorrection.load(std::memory_order_acquire))
            job.autoRequested = true;
        // The pointer is moved out, so member is empty from here on.
        job.members.push_back(std::move(member));
    }

    // From here the order decides which refusal is reported: a rate mismatch comes before too few
    // tracks, and those before a missing or doubled reference.
    if (rateMismatch)
        return code(AnalysisRequestResult::sampleRateMismatch);
    if (job.members.empty())
        return code(AnalysisRequestResult::noReadyTrack);
    if (job.members.size() == 1)
        return code(AnalysisRequestResult::singleTrack);
    if (referenceCount != 1)
        return code(AnalysisRequestResult::noSingleReference);

    if (enableAutoCorrection)
        job.autoRequested = true;

    if (! std::all_of(job.members.begin(), job.members.end(),
                      [](const auto& member) { return capturesAreIdle(*member); }))
        return code(AnalysisRequestResult::captureBusy);

    // Active members keep the worker running; should it be stopped all the same, the job
    // starts it, and a worker that cannot be started refuses the job with nothing changed.
    try
    {
        startWorkerLocked();
    }
    catch (const std::system_error&)
    {
        return code(AnalysisRequestResult::captureBusy);
    }

    // Has to come before arming, which overwrites the status that hadResults is derived from.
    // failArming and the worker's failJob restore members from these two values.
    for (const auto& member : job.members)
    {
        member->hadResults.store(member->status.load(std::memory_order_acquire) == AnalysisStatus::complete
                                     && member->token.load(std::memory_order_acquire) != 0,
                                 std::memory_order_release);
        member->savedAutoCorrection.store(member->autoCorrection.load(std::memory_order_acquire),
                                          std::memory_order_release);
    }

    const std::size_t target = captureTarget(job.captureSeconds, job.sampleRate);
    // A target of 0 arms nothing, and all_of stops at the first refusal, so the members may be
    // armed only in part.
    const bool allArmed = target != 0
                          && std::all_of(job.members.begin(), job.members.end(),
                                         [target](const auto& member) { return armMember(*member, target); });
    if (! allArmed)
    {
        failArming(job.members);
        return code(AnalysisRequestResult::captureBusy);
    }

    // A cancel left over from an earlier job would otherwise end this one at the worker's first
    // look. It is cleared before the job becomes visible in the queue.
    cancelRequested[g].store(false, std::memory_order_release);
    groupBusy[g] = true;
    {
        std::lock_guard<std::mutex> queueLock(queueMutex);
        jobs.push_back(std::move(job));
    }
    queueCondition.notify_one();
    return code(AnalysisRequestResult::started);
}

} // namespace phasewell
