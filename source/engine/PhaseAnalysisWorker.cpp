/*
 * Takes queued jobs one at a time through waiting, claiming, analysing and publishing. Samples
 * come from the members' capture buffers, which stay claimed until the results are stored or the
 * job fails. What gets published is first built in a Publication, so that running out of memory
 * cannot leave members half updated. Members are read by other threads meanwhile: small values are
 * atomics, while names, pictures and buffer preparation have their own mutexes. A job for a valid
 * group ends in failJob or at the tail of processJob, and both free the group for the next
 * request.
 */
#include "engine/PhaseSessionCoordinator.h"

#include "engine/LaneCorrection.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <random>

namespace phasewell
{

namespace
{
using Clock = std::chrono::steady_clock;
using State = PhaseCaptureBuffer::State;
using MemberPtr = std::shared_ptr<PhaseInstanceState>;

constexpr auto acquire = std::memory_order_acquire;
constexpr auto release = std::memory_order_release;
// A peak of 0.0001 is 80 dB below full scale.
constexpr double silenceThreshold = 0.0001;
constexpr double maxLagSeconds = 0.05;
constexpr double transientHalfSeconds = 0.075;
// The same 5 ms as in maxCorrectionDelaySamples; if only one changed, the solver and the published
// delays would work with different ranges.
constexpr double maxCorrectionMs = 5.0;

// The last sample count seen for a member and the time since which it has not moved.
struct Progress
{
    std::size_t written = 0;
    Clock::time_point since;
};

// One claimed buffer. The shared pointer keeps the member alive until the claim is released, even
// if its instance goes away meanwhile.
struct Claim
{
    MemberPtr member;
    std::size_t channel = 0;
};

float finiteOrZero(float sample)
{
    return std::isfinite(sample) ? sample : 0.0f;
}

// The limits are tested by rearranged sums that cannot overflow themselves. Passing a negated
// second value makes it a saturating addition: the largest value minus -1 stays the largest value.
std::int64_t saturatingSubtract(std::int64_t a, std::int64_t b)
{
    constexpr auto maxValue = std::numeric_limits<std::int64_t>::max();
    constexpr auto minValue = std::numeric_limits<std::int64_t>::min();
    if (b < 0 && a > maxValue + b)
        return maxValue;
    if (b > 0 && a < minValue + b)
        return minValue;
    return a - b;
}

// Returns a copy, so the lock is not held while the name is used.
std::string trackNameOf(PhaseInstanceState& member)
{
    std::lock_guard<std::mutex> lock(member.stateMutex);
    return member.trackName;
}

// The subject goes to all members because the whole job fails, and each of them may be asked for
// the reason.
void setFailureSubject(const PhaseSessionCoordinator::Job& job, const std::string& subject)
{
    for (const auto& member : job.members)
    {
        std::lock_guard<std::mutex> lock(member->stateMutex);
        member->failureSubject = subject;
    }
}

bool hasTwoChannels(const PhaseInstanceState& member)
{
    return member.numChannels.load(acquire) >= 2;
}

std::size_t capturedChannelCount(const PhaseInstanceState& member)
{
    return hasTwoChannels(member) ? 2 : 1;
}

// Emptying the list makes a second call harmless, as when an exception arrives after the claims
// were already released.
void releaseClaims(std::vector<Claim>& claims)
{
    for (auto& claim : claims)
        claim.member->captures[claim.channel].release();
    claims.clear();
}

// Looks at both channels of the reference, so a signal on one side is enough. Without any lane of
// the reference the result is 0, which counts as silent.
float referencePeak(const std::vector<CapturedLane>& lanes, std::uint32_t referenceId)
{
    float peak = 0.0f;
    for (const auto& lane : lanes)
        if (lane.instanceId == referenceId)
            for (const float sample : lane.samples)
                peak = std::max(peak, std::abs(finiteOrZero(sample)));
    return peak;
}

// Minimum and maximum of each of the overview's equal slices; non-finite samples count as
// 0, slices beyond the end read 0.
void computeOverview(std::span<const float> samples,
                     std::array<float, PhaseInstanceState::overviewSlices>& minima,
                     std::array<float, PhaseInstanceState::overviewSlices>& maxima)
{
    constexpr std::size_t slices = PhaseInstanceState::overviewSlices;
    const std::size_t n = samples.size();
    for (std::size_t i = 0; i < slices; ++i)
    {
        // Integer bounds spread the remainder over the slices: 10 samples in 4 slices would start
        // at 0, 2, 5 and 7. With fewer samples than slices, the minimum of one sample per slice
        // makes neighbours repeat a sample instead of staying empty.
        const std::size_t begin = i * n / slices;
        const std::size_t end = std::min(n, std::max(begin + 1, (i + 1) * n / slices));
        float lo = std::numeric_limits<float>::infinity();
        float hi = -std::numeric_limits<float>::infinity();
        for (std::size_t s = begin; s < end; ++s)
        {
            const float value = finiteOrZero(samples[s]);
            lo = std::min(lo, value);
            hi = std::max(hi, value);
        }
        // The infinities survive only when there are no samples at all, since non-finite samples
        // have already become 0.
        if (! std::isfinite(lo) || ! std::isfinite(hi))
            lo = hi = 0.0f;
        minima[i] = lo;
        maxima[i] = hi;
    }
}

// Index of the first sample with the largest finite magnitude; 0 when all are 0.
std::size_t loudestSampleIndex(std::span<const float> samples)
{
    std::size_t index = 0;
    float loudest = 0.0f;
    for (std::size_t i = 0; i < samples.size(); ++i)
    {
        const float magnitude = std::abs(finiteOrZero(samples[i]));
        if (magnitude > loudest)
        {
            loudest = magnitude;
            index = i;
        }
    }
    return index;
}

// The caller has to make sure that the channel is 0 or 1. The polarity is stored last with release
// order, so a reader that acquires the new polarity also sees the values stored before it.
void publishLane(PhaseInstanceState& member, const LaneRecommendation& lane,
                 const GroupAnalysisResult& result, double maxDelay)
{
    const std::size_t c = lane.channel;
    const LaneCorrection correction = correctionForLane(lane, maxDelay);
    member.offset[c].store(correction.offset, release);
    member.match[c].store(correction.match, release);
    member.polarityNoTime[c].store(correction.polarityNoTime, release);
    member.fitBefore[c].store(lane.bus.fitBefore, release);
    member.fitAfter[c].store(lane.bus.fitAfter, release);
    member.groupGain[c].store(result.groupGain[c], release);
    member.groupGainNoTime[c].store(result.groupGainNoTime[c], release);
    member.fittedSeconds[c].store(result.fittedSeconds[c], release);
    member.autoPolarity[c].store(correction.autoPolarity, release);
    member.delayAvailable[c].store(correction.delayAvailable, release);
    member.delay[c].store(correction.delay, release);
    member.autoTime[c].store(correction.autoTime, release);
    member.polarity[c].store(correction.polarity, release); // marks the channel's result as present
}
} // namespace

std::uint32_t PhaseSessionCoordinator::jobToken(std::int32_t seed, std::int32_t counter)
{
    // The counter's low 16 bits, with 0 (which would leave the token 0 for a zero seed)
    // moved to the middle of the range, where it cannot meet its neighbours.
    auto low = static_cast<std::uint32_t>(counter) & 0xFFFFu;
    if (low == 0)
        low = 0x8000u;
    // Seed 1 with counter 7 gives 0x00010007; with counter 65536 the low half would be 0 and the
    // token becomes 0x00018000. A token is therefore nonzero, which leaves 0 free to mean no
    // results in finishMembers.
    return ((static_cast<std::uint32_t>(seed) & 0xFFFFu) << 16) | low;
}

void PhaseSessionCoordinator::workerLoop()
{
    for (;;)
    {
        Job job;
        {
            std::unique_lock<std::mutex> lock(queueMutex);
            // A stop does not discard waiting jobs. They are still taken, and awaitCaptures fails
            // them, so their members and busy flags do not stay stuck.
            queueCondition.wait(lock, [this] { return stopping.load(acquire) || ! jobs.empty(); });
            if (jobs.empty())
                return; // stopping, and nothing left to fail
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        // Runs without queueMutex, so requests for other groups can be queued during a long job.
        processJob(job);
    }
}

void PhaseSessionCoordinator::clearGroupBusy(int group)
{
    if (! isValidGroup(group))
        return;
    std::lock_guard<std::mutex> lock(mutex);
    groupBusy[static_cast<std::size_t>(group)] = false;
}

// Claims have to be released by the caller beforehand. The group is freed last, so that no new
// request can arm these captures while they are still being cancelled or prepared again.
void PhaseSessionCoordinator::failJob(Job& job, FailureReason reason)
{
    for (const auto& member : job.members)
        for (auto& capture : member->captures)
            capture.cancel();

    for (const auto& member : job.members)
    {
        // A member that has left keeps its last state; only its captures are cancelled.
        if (! member->active.load(acquire))
            continue;
        member->failureReason.store(reason, release);
        // A cancel wins over earlier results: the member returns to ready with auto mode off and
        // no failure shown.
        if (reason == FailureReason::cancelled)
        {
            member->failureReason.store(FailureReason::none, release);
            member->autoCorrection.store(false, release);
            member->status.store(AnalysisStatus::ready, release);
        }
        else if (member->hadResults.load(acquire))
        {
            // Old results stay in force with the auto mode saved at the request, while the failure
            // reason tells that the new attempt failed.
            member->autoCorrection.store(member->savedAutoCorrection.load(acquire), release);
            member->status.store(AnalysisStatus::complete, release);
        }
        else
        {
            member->status.store(AnalysisStatus::failed, release);
        }
    }
    prepareRefusedCaptures(job);
    clearGroupBusy(job.group);
}

// Phase 1: waits until every member has captured the passage. False when the job failed.
bool PhaseSessionCoordinator::awaitCaptures(Job& job)
{
    const auto g = static_cast<std::size_t>(job.group);
    const auto fail = [this, &job](FailureReason reason) {
        failJob(job, reason);
        return false;
    };
    // The timeout counts from the moment the worker takes up the job, not from the request, so
    // time spent behind another group's job is not charged.
    const auto jobStart = Clock::now();
    std::vector<Progress> progress(job.members.size(), Progress { 0, jobStart });
    for (;;)
    {
        if (Clock::now() - jobStart >= timing.jobTimeout)
            return fail(FailureReason::playbackStopped);
        if (stopping.load(acquire))
            return fail(FailureReason::analysisStopped);
        if (cancelRequested[g].load(acquire))
            return fail(FailureReason::cancelled);

        const auto now = Clock::now();
        // A standstill counts only after one member has finished, which shows that audio was
        // playing. Before that, members may simply be waiting for playback, and only the job
        // timeout limits the wait.
        const bool anyComplete = std::any_of(job.members.begin(), job.members.end(), [](const auto& member) {
            return member->captures[0].currentState() == State::complete;
        });

        for (std::size_t i = 0; i < job.members.size(); ++i)
        {
            const auto& capture = job.members[i]->captures[0];
            const std::size_t written = capture.samplesWritten.load(acquire);
            const State state = capture.currentState();
            const bool running = state == State::armed || state == State::capturing;
            // States other than armed and capturing restart the clock as well, so a member that
            // has finished is not taken for a stalled one.
            if (written != progress[i].written || ! running)
                progress[i] = { written, now };
            else if (anyComplete && now - progress[i].since > timing.stallTimeout)
            {
                setFailureSubject(job, trackNameOf(*job.members[i]));
                return fail(FailureReason::trackStalled);
            }
        }

        if (job.members.empty())
            return true;

        bool pending = false;
        for (const auto& member : job.members)
        {
            // Checked on each round, even for members whose capture is already complete, because a
            // member that leaves or loses its buffers spoils the job.
            if (! member->active.load(acquire) || ! member->captureReady.load(acquire))
            {
                setFailureSubject(job, trackNameOf(*member));
                return fail(FailureReason::trackLeft);
            }

            const bool stereo = hasTwoChannels(*member);
            for (std::size_t ch = 0; ch < capturedChannelCount(*member); ++ch)
            {
                switch (member->captures[ch].currentState())
                {
                    // An idle capture has nothing under way to wait for, so the job ends at once
                    // instead of running into the timeout.
                    case State::idle:
                        return fail(FailureReason::missingAudio);
                    case State::capturing:
                        member->status.store(AnalysisStatus::capturing, release);
                        pending = true;
                        break;
                    case State::armed:
                    case State::claimed:
                    case State::claimedCancelled:
                    case State::overflow:
                    // These states are waited out; should one persist, the job timeout ends the
                    // wait.
                    case State::configuring:
                        pending = true;
                        break;
                    case State::complete:
                        break;
                    case State::jumped:
                    {
                        std::string subject = trackNameOf(*member);
                        // Only a stereo track names the side, as in "Bass R" for a track called
                        // Bass.
                        if (stereo)
                            subject += ch == 0 ? " L" : " R";
                        setFailureSubject(job, subject);
                        return fail(FailureReason::trackBypassedOrJumped);
                    }
                    case State::cycled:
                        return fail(FailureReason::cycleTooShort);
                }
            }
        }
        if (! pending)
            return true;
        // Stop and cancel are flags read at the top of the loop, so this interval sets how quickly
        // they take effect during the wait.
        std::this_thread::sleep_for(timing.pollInterval);
    }
}

// Everything one job publishes, made before the first member changes: building it may throw
// (allocation, entropy), storing it does not, so a failure leaves every member as it was.
struct PhaseSessionCoordinator::Publication
{
    // One member's share. Channels whose flags stay false leave the member's earlier overview or
    // excerpt untouched.
    struct Member
    {
        std::array<bool, 2> hasOverview {};
        PhaseInstanceState::Overview waveMin {};
        PhaseInstanceState::Overview waveMax {};
        std::array<bool, 2> hasExcerpt {};
        std::array<std::vector<float>, 2> excerpts;
        // Stays 0 when the analysis did not succeed.
        std::uint64_t key = 0;
        bool split = false;
    };

    std::vector<Member> members; // job order
    std::int64_t transientStart = 0;
    std::int64_t transientAnchor = 0;
    std::uint32_t analysedReferenceId = 0;
    std::uint32_t token = 0;
    bool success = false;
};

namespace
{
// Position in the job of the first member with `instanceId`, or the member count.
std::size_t memberIndex(const PhaseSessionCoordinator::Job& job, std::uint32_t instanceId)
{
    for (std::size_t i = 0; i < job.members.size(); ++i)
        if (job.members[i]->instanceId == instanceId)
            return i;
    return job.members.size();
}

// The anchor lane points into the caller's lane list, so that list must outlive the window and not
// be resized. Without lanes the pointer is null and the length 0.
struct TransientWindow
{
    const CapturedLane* anchorLane = nullptr;
    std::int64_t anchor = 0;
    std::int64_t start = 0;
    std::size_t length = 0;
};

// 75 ms either side of the reference's loudest sample, so that the editor can draw all
// tracks over the same stretch of the timeline.
TransientWindow transientWindow(const PhaseSessionCoordinator::Job& job, const std::vector<CapturedLane>& lanes)
{
    TransientWindow window;
    if (lanes.empty())
        return window;
    const auto isReferenceLeft = [&job](const CapturedLane& lane) {
        return lane.instanceId == job.referenceId && lane.channel == 0;
    };
    const auto found = std::find_if(lanes.begin(), lanes.end(), isReferenceLeft);
    // If the reference has no left lane, the first lane serves as anchor, so the tracks still
    // share one window.
    window.anchorLane = found != lanes.end() ? &*found : &lanes.front();

    const auto loudest = static_cast<std::int64_t>(loudestSampleIndex(window.anchorLane->samples));
    // Subtracting the negated index adds it without overflow at the ends of the timeline. At 48000
    // Hz the half width is 3600 samples, so an anchor at 100000 gives a window of 7200 samples
    // from 96400.
    window.anchor = saturatingSubtract(window.anchorLane->startTime, -loudest);
    const auto halfWidth = static_cast<std::int64_t>(job.sampleRate * transientHalfSeconds);
    window.start = saturatingSubtract(window.anchor, halfWidth);
    window.length = static_cast<std::size_t>(std::max<std::int64_t>(0, halfWidth) * 2);
    return window;
}

void fillExcerpt(std::vector<float>& excerpt, const CapturedLane& lane, std::int64_t start)
{
    // Maps the window onto the lane's own samples; positions outside the capture become 0. For a
    // lane starting at 1000 and a window at 900, first is -100, so the excerpt opens with 100
    // zeros and sample 0 lands at position 100.
    const std::int64_t first = saturatingSubtract(start, lane.startTime);
    const auto count = static_cast<std::int64_t>(lane.samples.size());
    for (std::size_t k = 0; k < excerpt.size(); ++k)
    {
        const std::int64_t index = saturatingSubtract(first, -static_cast<std::int64_t>(k));
        excerpt[k] = index >= 0 && index < count ? finiteOrZero(lane.samples[static_cast<std::size_t>(index)]) : 0.0f;
    }
}

// Uses the same half-hertz tolerance as the request, so a difference accepted there does not fail
// the job here.
bool rateChanged(const PhaseInstanceState& member, double jobRate)
{
    return std::abs(member.sampleRate.load(acquire) - jobRate) > 0.5;
}
} // namespace

// Steps inside preparePublication are probed before any result is stored, so a standard exception
// raised there ends the job with the members' old results intact.
void PhaseSessionCoordinator::probe(PublishStep step) const
{
    if (publishProbe)
        publishProbe(step);
}

// A host that prepared a member while the job held its buffers was refused; now that the job
// let go, prepare them as it asked, so the track can join the next analysis.
void PhaseSessionCoordinator::prepareRefusedCaptures(Job& job)
{
    for (const auto& member : job.members)
    {
        // Each member has its own try block, so running out of memory for one does not keep the
        // others from being prepared.
        try
        {
            std::lock_guard<std::mutex> lock(member->captureMutex);
            const std::size_t size = member->preparedCaptureSize;
            // Skips members that have no size on record, are already prepared or have left.
            if (size == 0 || member->captureReady.load(acquire) || ! member->active.load(acquire))
                continue;
            // Two separate statements, so the second buffer is prepared even when the first is
            // refused; the member counts as ready only with both.
            const bool first = member->captures[0].prepareIfUnused(size);
            const bool second = member->captures[1].prepareIfUnused(size);
            member->captureReady.store(first && second, release);
        }
        catch (const std::exception&)
        {
            // Out of memory: the track stays out until the host prepares it again.
        }
    }
}

void PhaseSessionCoordinator::processJob(Job& job)
{
    // Keeps the index into the per-group arrays in range.
    if (! isValidGroup(job.group))
        return;
    const auto g = static_cast<std::size_t>(job.group);
    const auto cancelled = [this, g] { return cancelRequested[g].load(acquire); };

    // Declared outside the try block, so the handler can still release whatever was claimed.
    std::vector<Claim> claims;
    try
    {
        if (! awaitCaptures(job))
            return;

        // Phase 2: take the captures.
        for (const auto& member : job.members)
            member->status.store(AnalysisStatus::analyzing, release);

        std::vector<bool> splitBits;
        std::vector<CapturedLane> lanes;
        for (const auto& member : job.members)
        {
            // Read once per member: the analysis and the split flag published later then agree
            // even if the user switches the mode meanwhile.
            const bool split = member->stereoSplit.load(acquire);
            const bool stereo = hasTwoChannels(*member);
            splitBits.push_back(split);
            for (std::size_t ch = 0; ch < capturedChannelCount(*member); ++ch)
            {
                auto& capture = member->captures[ch];
                if (! capture.claim())
                {
                    releaseClaims(claims);
                    return failJob(job, FailureReason::captureUnreadable);
                }
                // Noted before the copying below, which may throw, so that the handler finds this
                // claim.
                claims.push_back({ member, ch });

                CapturedLane lane;
                lane.instanceId = member->instanceId;
                lane.channel = static_cast<std::uint8_t>(ch);
                lane.group = job.group;
                lane.startTime = capture.startTime;
                lane.samples = capture.claimedSamples();
                // Only a stereo member that is not split has its sides treated as linked.
                lane.linkedStereo = stereo && ! split;
                lane.blockSize = static_cast<std::uint64_t>(std::max<std::int64_t>(0, capture.blockSize));
                lanes.push_back(lane);
            }
        }

        // Phase 3: the reference must be audible; then analyse with the group's history. The
        // history is copied before the look at the cancel flag: a Reset after that look
        // clears the history after the copy, which then is not written back.
        GroupHistory history;
        std::uint32_t generation = 0;
        {
            std::lock_guard<std::mutex> lock(historyMutex);
            history = histories[g];
            generation = historyGeneration[g];
        }

        // A peak of 0.00005 counts as silence. When the group was also cancelled, the cancel is
        // reported, since it resets the members instead of showing an error.
        const bool silent = lanes.empty() || referencePeak(lanes, job.referenceId) < silenceThreshold;
        const bool reset = cancelled();
        if (silent || reset)
        {
            releaseClaims(claims);
            return failJob(job, reset ? FailureReason::cancelled : FailureReason::referenceSilent);
        }

        probe(PublishStep::analysis);
        const BusSolverSettings settings { maxCorrectionMs, 0.5, 3 };
        // At 48000 Hz the search spans 2400 samples, ten times the 240 that can be corrected.
        // Offsets between the two are still measured and published, but correctionForLane marks
        // their delay as unavailable.
        const auto maxLag = static_cast<std::size_t>(std::max(0.0, job.sampleRate * maxLagSeconds));
        const GroupAnalysisResult result =
            analyzeGroup(lanes, job.group, job.referenceId, job.sampleRate, maxLag, settings, &history);

        {
            std::lock_guard<std::mutex> lock(historyMutex);
            // An unchanged generation means that the history copied above is still the current
            // one; otherwise the updated copy is dropped.
            if (historyGeneration[g] == generation)
                histories[g] = std::move(history); // not reset meanwhile
        }

        if (cancelled())
        {
            releaseClaims(claims);
            return failJob(job, FailureReason::cancelled);
        }

        // Phase 4, whether or not the analysis succeeded: first everything that may throw,
        // then the stores, with no member's rate able to change meanwhile. A Reset's cancel
        // either comes before the last look at it, which then publishes nothing, or waits
        // until everything is published, so that the rest of the Reset overrides it.
        Publication publication = preparePublication(job, lanes, splitBits, result.success);
        std::vector<std::unique_lock<std::mutex>> rateLocks;
        // Reserved before any lock is taken, so the locking loop does not allocate.
        rateLocks.reserve(job.members.size());
        std::unique_lock<std::mutex> publicationLock(publicationMutex);
        if (cancelled())
        {
            // The mutex is given up before failJob, so that whoever waits for it is not held up by
            // the clean-up.
            publicationLock.unlock();
            releaseClaims(claims);
            return failJob(job, FailureReason::cancelled);
        }
        PhaseInstanceState* movedRate = nullptr;
        for (const auto& member : job.members)
        {
            // All members are locked even after a changed rate was found; the first one found is
            // named in the failure.
            rateLocks.emplace_back(member->captureMutex);
            if (movedRate == nullptr && rateChanged(*member, job.sampleRate))
                movedRate = member.get();
        }
        // The capture locks are dropped before failJob because it takes the same mutexes again in
        // prepareRefusedCaptures, and holding them here would deadlock.
        if (movedRate != nullptr)
        {
            // Measured at the job's rate, the member now plays at another: publish nothing, as
            // when a member is prepared again while capturing (a member that had results keeps
            // its own, which its prepare has rescaled).
            rateLocks.clear();
            publicationLock.unlock();
            releaseClaims(claims);
            setFailureSubject(job, trackNameOf(*movedRate));
            return failJob(job, FailureReason::trackLeft);
        }
        publishResults(job, result, publication);
        releaseClaims(claims); // the buffers are idle again before the members report the end
        finishMembers(job, publication);
    }
    catch (const std::exception&)
    {
        // Out of memory while waiting, analysing or preparing the results: end the job as
        // stopped rather than let the exception end the worker thread (and the host).
        releaseClaims(claims);
        // Leaving the try block has already unlocked the publication and capture mutexes, so
        // failJob can take the latter again.
        return failJob(job, FailureReason::analysisStopped);
    }
    // Runs after the try block for the same reason: the capture locks end with that scope. The
    // group is freed only afterwards.
    prepareRefusedCaptures(job);
    clearGroupBusy(job.group);
}

PhaseSessionCoordinator::Publication PhaseSessionCoordinator::preparePublication(
    const Job& job, const std::vector<CapturedLane>& lanes, const std::vector<bool>& splitBits, bool success)
{
    probe(PublishStep::records);
    Publication publication;
    publication.success = success;
    publication.members.resize(job.members.size());
    for (std::size_t i = 0; i < job.members.size(); ++i)
        publication.members[i].split = i < splitBits.size() && splitBits[i];

    const TransientWindow window = transientWindow(job, lanes);
    if (window.anchorLane != nullptr)
    {
        publication.transientStart = window.start;
        publication.transientAnchor = window.anchor;
        publication.analysedReferenceId = window.anchorLane->instanceId;
    }

    for (const auto& lane : lanes)
    {
        const std::size_t i = memberIndex(job, lane.instanceId);
        // Records have room for two channels of known members, so other lanes are skipped.
        if (i == job.members.size() || lane.channel > 1)
            continue;
        auto& member = publication.members[i];
        // A lane without samples gets no overview but still an excerpt, filled with zeros.
        if (! lane.samples.empty())
        {
            computeOverview(lane.samples, member.waveMin[lane.channel], member.waveMax[lane.channel]);
            member.hasOverview[lane.channel] = true;
        }
        probe(PublishStep::excerpt);
        member.excerpts[lane.channel].resize(window.length);
        fillExcerpt(member.excerpts[lane.channel], lane, window.start);
        member.hasExcerpt[lane.channel] = true;
    }

    probe(PublishStep::identity);
    // Drawn even for an unsuccessful analysis, in which case finishMembers stores 0 instead. Keys
    // are drawn only on success.
    publication.token = identity.nextToken();
    if (success)
        for (auto& member : publication.members)
            member.key = identity.nextKey();
    return publication;
}

void PhaseSessionCoordinator::publishResults(Job& job, const GroupAnalysisResult& result, Publication& publication)
{
    for (std::size_t i = 0; i < job.members.size(); ++i)
    {
        auto& member = *job.members[i];
        auto& record = publication.members[i];
        {
            // Covers the overviews and excerpts together, so a reader holding this lock sees
            // pictures from one analysis and not a mixture.
            std::lock_guard<std::mutex> lock(member.resultsMutex);
            for (std::size_t c = 0; c < 2; ++c)
            {
                if (record.hasOverview[c])
                {
                    member.waveMin[c] = record.waveMin[c];
                    member.waveMax[c] = record.waveMax[c];
                }
                if (record.hasExcerpt[c])
                {
                    // The samples are moved, so a Publication can be stored only once.
                    member.transient[c] = std::move(record.excerpts[c]);
                    member.transientStart = publication.transientStart;
                    member.transientAnchor = publication.transientAnchor;
                    member.analysedReferenceId = publication.analysedReferenceId;
                }
            }
        }
        // Raised after the overview is in place, so a reader that sees the flag finds data behind
        // it.
        for (std::size_t c = 0; c < 2; ++c)
            if (record.hasOverview[c])
                member.waveAvailable[c].store(true, release);
    }

    // Auto mode stays off while the per-channel values are replaced.
    for (const auto& member : job.members)
        member->autoCorrection.store(false, release);

    // Taken from the job's rate, which the capture locks keep in step with the members' own; 48000
    // Hz gives 240 samples.
    const double maxDelay = maxCorrectionDelaySamples(job.sampleRate);
    for (const auto& lane : result.lanes)
    {
        // Values of a channel that has no lane in the result are not touched.
        const std::size_t i = memberIndex(job, lane.instanceId);
        if (i < job.members.size() && lane.channel <= 1)
            publishLane(*job.members[i], lane, result, maxDelay);
    }
}

// Runs after publishResults. The status is stored last, so a reader that acquires the new complete
// status also sees the token, the rate and the channel values belonging to it.
void PhaseSessionCoordinator::finishMembers(Job& job, const Publication& publication)
{
    const bool success = publication.success;
    const auto memberCount = static_cast<std::int32_t>(job.members.size());
    for (std::size_t i = 0; i < job.members.size(); ++i)
    {
        auto& member = *job.members[i];
        member.members.store(memberCount, release);
        member.key.store(publication.members[i].key, release);
        member.analysedStereoSplit.store(publication.members[i].split, release);
        member.wasReference.store(member.instanceId == job.referenceId, release);
        member.resultSampleRate.store(job.sampleRate, release);
        // A token of 0 marks the member as having no results, which requestAnalysis checks when it
        // decides what a later failure may restore.
        member.token.store(success ? publication.token : 0u, release);
        // Switched back on only now that the new delays and polarities are complete, and for the
        // whole group alike; after a failed analysis it stays off.
        member.autoCorrection.store(job.autoRequested && success, release);
        member.failureReason.store(success ? FailureReason::none : FailureReason::referenceNotCaptured, release);
        member.status.store(success ? AnalysisStatus::complete : AnalysisStatus::failed, release);
    }
}

} // namespace phasewell
