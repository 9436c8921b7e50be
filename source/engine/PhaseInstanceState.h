#pragma once

#include "engine/LaneCorrection.h"
#include "engine/PhaseCaptureBuffer.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace phasewell
{

// Status of an instance's last analysis.
enum class AnalysisStatus : std::int32_t
{
    ready = 0,     // nothing pending
    armed = 1,     // capture buffers armed, waiting for playback
    capturing = 2, // a buffer of this member is capturing
    analyzing = 3, // all captures complete, analysis running
    complete = 4,  // results published, restored, or kept after a failed job
    failed = 5     // the last job failed; failureReason says why
};

// A job holds the instance: armed, capturing or analyzing.
constexpr bool analysisIsRunning(AnalysisStatus status) noexcept
{
    return status == AnalysisStatus::armed || status == AnalysisStatus::capturing
           || status == AnalysisStatus::analyzing;
}

// Why the last analysis job failed.
enum class FailureReason : std::int32_t
{
    none = 0,
    trackLeft = 1,             // a member became inactive or unprepared while capturing
    trackBypassedOrJumped = 2, // a member's capture jumped by exactly the latency
    captureFull = 3,           // reserved
    missingAudio = 4,          // a buffer was idle while polling, or could not be armed
    playbackStopped = 5,       // captures did not complete within the job's time limit
    captureUnreadable = 6,     // a complete buffer could not be claimed
    referenceNotCaptured = 7,  // the group analysis returned no result
    analysisStopped = 8,       // the coordinator was destroyed while the job ran
    trackStalled = 9,          // a member stopped advancing while another had finished
    referenceSilent = 10,      // the reference's capture is silent, or nothing to analyse
    cancelled = 11,            // the user reset the group (never stays stored)
    cycleTooShort = 12         // the host loops over a stretch shorter than the capture
};

// CorrectionOptions in atomics, for readers on other threads. A value is stored only when
// it changes: automation may mirror the options from the audio thread on every block.
class MirroredCorrectionOptions
{
public:
    void store(const CorrectionOptions& options) noexcept
    {
        storeIfChanged(coherenceEnabled, options.coherenceEnabled);
        storeIfChanged(manualInvert, options.manualInvert);
        storeIfChanged(applyRecommendation, options.applyRecommendation);
        storeIfChanged(applyAnalysisTime, options.applyAnalysisTime);
        storeIfChanged(alignTime, options.alignTime);
        storeIfChanged(polarityMode, static_cast<std::int32_t>(options.polarityMode));
        storeIfChanged(baseDelay, options.baseDelay);
    }

    CorrectionOptions load() const noexcept
    {
        CorrectionOptions options;
        options.coherenceEnabled = coherenceEnabled.load();
        options.manualInvert = manualInvert.load();
        options.applyRecommendation = applyRecommendation.load();
        options.applyAnalysisTime = applyAnalysisTime.load();
        options.alignTime = alignTime.load();
        options.polarityMode = polarityMode.load();
        options.baseDelay = baseDelay.load();
        return options;
    }

private:
    template <typename T, typename V>
    static void storeIfChanged(std::atomic<T>& target, V value) noexcept
    {
        if (target.load() != value)
            target.store(value);
    }

    std::atomic<bool> coherenceEnabled { true };
    std::atomic<bool> manualInvert { false };
    std::atomic<bool> applyRecommendation { false };
    std::atomic<bool> applyAnalysisTime { false };
    std::atomic<bool> alignTime { true };
    std::atomic<std::int32_t> polarityMode { CorrectionOptions::polarityAuto };
    std::atomic<double> baseDelay { 0.0 };
};

// The part of one plug-in instance that other threads and other instances may see.
// Owned by the processor through a shared pointer; the coordinator's registry holds a weak
// pointer; a queued analysis job holds shared pointers of its members until it ends.
//
// Atomics are read without locks by the audio thread, the editor and the worker. The worker
// writes all result fields of a member before `status` (release); a reader that sees
// `complete` (acquire) sees the results of that job.
struct PhaseInstanceState
{
    static constexpr int overviewSlices = 192;
    using Overview = std::array<std::array<float, overviewSlices>, 2>;

    explicit PhaseInstanceState(std::uint32_t id) : instanceId(id) {}
    PhaseInstanceState(const PhaseInstanceState&) = delete;
    PhaseInstanceState& operator=(const PhaseInstanceState&) = delete;

    const std::uint32_t instanceId;
    std::atomic<std::int32_t> groupId { 0 };
    std::atomic<bool> isReference { false };
    std::atomic<bool> active { true };
    std::atomic<bool> captureReady { false };
    std::atomic<std::int32_t> numChannels { 0 };
    std::atomic<double> sampleRate { 0.0 };
    std::atomic<AnalysisStatus> status { AnalysisStatus::ready };
    std::atomic<FailureReason> failureReason { FailureReason::none };
    // Noted when a job is armed (under the coordinator mutex); read by the job's failure path.
    std::atomic<bool> hadResults { false };
    std::atomic<bool> savedAutoCorrection { false };
    std::atomic<bool> autoCorrection { false };
    std::atomic<bool> correctionBypass { false };
    std::atomic<bool> stereoSplit { false };
    std::atomic<bool> analysedStereoSplit { false };
    // The processor's correction parameters as its audio path reads them, mirrored whenever
    // it synchronises its group settings, so that snapshots can tell what it plays.
    MirroredCorrectionOptions correctionOptions;

    std::mutex stateMutex; // guards trackName and failureSubject
    std::string trackName;      // UTF-8, trimmed
    std::string failureSubject; // UTF-8: the member (with " L"/" R") that made the last job fail
    std::atomic<std::uint32_t> trackColour { 0 }; // ARGB, 0 = none
    std::atomic<bool> identicalSeen { false };
    std::atomic<bool> channelsDiffer { false };

    std::mutex callbackMutex; // guards the three callbacks and every call of them
    std::function<void(bool)> applyAutoCorrection;
    std::function<void(bool)> applyReference;
    std::function<void(const char* parameterId, float normalisedValue)> applyParameter;

    std::array<PhaseCaptureBuffer, 2> captures; // channel 0 (left or mono), channel 1 (right)

    // Serialises preparing and releasing the captures (prepareToPlay, releaseResources, and
    // the worker's retry of a prepare a running analysis refused) with the worker's check of
    // the member's rate as it publishes. Taken before resultsMutex, never with the
    // coordinator mutex.
    std::mutex captureMutex;
    std::size_t preparedCaptureSize = 0; // guarded by captureMutex: last prepareToPlay's size; 0 = released

    // Overview of the last captured passage, guarded by resultsMutex.
    Overview waveMin {};
    Overview waveMax {};
    std::array<std::atomic<bool>, 2> waveAvailable {};

    std::mutex resultsMutex; // guards the overview, the excerpts and the three values below
    std::array<std::vector<float>, 2> transient; // 2 x 75 ms around the reference's loudest sample
    std::int64_t transientStart = 0;
    std::int64_t transientAnchor = 0;
    std::uint32_t analysedReferenceId = 0;

    std::atomic<std::uint32_t> token { 0 }; // job that produced the results; 0 = none
    std::atomic<bool> wasReference { false };
    std::atomic<std::int32_t> members { 0 };
    std::atomic<std::uint64_t> key { 0 }; // odd random key of these results; 0 = none
    std::atomic<double> resultSampleRate { 0.0 };

    // Per channel.
    std::array<std::atomic<double>, 2> offset {};   // lag against the reference, samples
    std::array<std::atomic<double>, 2> match {};    // signed correlation with the reference
    std::array<std::atomic<std::int32_t>, 2> polarity {};       // +1/-1; 0 = no result
    std::array<std::atomic<std::int32_t>, 2> polarityNoTime {}; // without time correction
    std::array<std::atomic<double>, 2> fitBefore {};
    std::array<std::atomic<double>, 2> fitAfter {};
    std::array<std::atomic<double>, 2> groupGain {};       // dB, time and polarity
    std::array<std::atomic<double>, 2> groupGainNoTime {}; // dB, polarity only
    std::array<std::atomic<double>, 2> fittedSeconds {};
    std::array<std::atomic<double>, 2> delay {}; // correction delay, 0..2 x max delay samples
    std::array<std::atomic<bool>, 2> delayAvailable {};
    std::array<std::atomic<bool>, 2> autoPolarity {};
    std::array<std::atomic<bool>, 2> autoTime {};
};

} // namespace phasewell
