#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace phasewell
{

// One channel's capture of the passage that all members of a group record together.
//
// The audio thread fills it (push and its helpers), the message thread arms and cancels it,
// the analysis worker claims, reads and releases it. No operation takes a lock: the state
// byte and the cancel flag carry every hand-over, and ownership of `samples` moves with the
// state. The feed writes the samples only while `capturing`; the worker reads them only
// between a successful `claim` and `release`; `prepare` touches them only when neither can
// happen.
class PhaseCaptureBuffer
{
public:
    enum class State : std::uint8_t
    {
        idle = 0,             // nothing requested; samples may be stale
        armed = 1,            // the feed starts capturing at the next playing block
        capturing = 2,        // the feed is writing samples
        complete = 3,         // captureLimit samples were written without a break
        jumped = 4,           // the playhead jumped by exactly the latency, or time overflowed
        cycled = 5,           // the playhead looped back near the capture start or last restart
        overflow = 6,         // reserved; never entered
        claimed = 7,          // the worker is reading the samples
        claimedCancelled = 8, // claimed, and cancel() arrived meanwhile
        configuring = 9       // prepare or arm is setting the buffer up; nobody else touches it
    };

    // A backward jump landing within this many samples of the capture start or of the last
    // restart means the host loops over a stretch shorter than the capture.
    static constexpr std::int64_t cycleWindowSamples = 4096;

    PhaseCaptureBuffer() = default;
    PhaseCaptureBuffer(const PhaseCaptureBuffer&) = delete;
    PhaseCaptureBuffer& operator=(const PhaseCaptureBuffer&) = delete;

    // Host thread, while the audio callback is not running. Sizes the buffer to `sampleCount`
    // zeros and resets it to idle. Refuses (false) a zero size and a buffer that is capturing
    // or claimed; nothing changes then. May run at the same time as arm (hosts prepare off
    // the message thread): whichever takes the state byte first wins, and a prepare that
    // comes second undoes the arm.
    bool prepare(std::size_t sampleCount);

    // As prepare, but an armed buffer that already holds `sampleCount` samples stays armed
    // (true): the capture it waits for goes on at the next playing block.
    bool prepareKeepingArmed(std::size_t sampleCount);

    // Any thread, also while the feed runs. Prepares only a buffer that the feed and the
    // worker leave alone (idle or finished); false otherwise.
    bool prepareIfUnused(std::size_t sampleCount);

    // Any thread. Returns the buffer to idle, or asks the feed (capturing), the worker
    // (claimed) or a running prepare or arm (configuring) to let it go.
    void cancel();

    // Message thread. Requests a capture of `target` samples (0: the whole buffer). Fails
    // when the buffer is not idle or too small.
    bool arm(std::size_t target);

    // Worker. Takes a complete buffer for reading.
    bool claim();

    // Worker. The captured samples while claimed, otherwise empty.
    std::span<const float> claimedSamples() const;

    // Worker. Gives a claimed buffer back (it becomes idle).
    void release();

    // ---- Audio-thread feed --------------------------------------------------------------

    // Adopts the group's capture epoch; a change while capturing makes the next push restart.
    void syncEpoch(std::uint32_t groupEpoch);

    // The transport is not playing this block. A capture whose cancel is pending becomes idle.
    void noteStopped();

    // Restarts the capture bookkeeping at `time` (no state change); the capture has not
    // advanced yet.
    void restart(std::int64_t time, std::size_t count);

    // Leaves `capturing` for `terminal`; a cancel that arrived meanwhile makes it idle.
    void finish(State terminal);

    // One block of one channel at host timeline position `time`. Never allocates or locks.
    void push(std::int64_t time, const float* data, std::size_t count);

    State currentState() const noexcept { return state.load(std::memory_order_acquire); }

    // ---- Fields -------------------------------------------------------------------------

    std::vector<float> samples;                 // capacity of the capture; sized by prepare only
    std::size_t captureLimit = 0;               // samples to write before the capture completes
    std::atomic<std::size_t> targetLength { 0 }; // equal to captureLimit; read by progress display
    std::atomic<State> state { State::idle };
    std::atomic<bool> cancelPending { false };  // a cancel arrived while capturing or configuring
    std::atomic<std::size_t> samplesWritten { 0 };
    std::int64_t startTime = 0;                 // timeline position of the first captured sample

    // Feed-only bookkeeping (audio thread), except latencySamples which prepareToPlay sets.
    std::int64_t blockSize = 0;                 // host block length when the capture (re)started
    std::int64_t expectedTime = 0;              // timeline position expected for the next block
    bool transportStopped = false;
    bool epochChanged = false;
    bool restarted = false;                     // restarted in this block; the group follows
    bool advanced = false;                      // a block followed on in place since the last (re)start
    std::uint32_t epoch = 0;
    std::int64_t latencySamples = -1;
    std::int64_t lastRestartTime = std::numeric_limits<std::int64_t>::min();

private:
    bool transition(State from, State to);
    bool takeForConfiguring(bool feedMayRun);
    bool prepareSized(std::size_t sampleCount, bool feedMayRun);
    void reset(std::size_t sampleCount);
    void endConfiguring(State next);
    bool repeatsTheStart(std::int64_t time) const;
    bool isNearCaptureOrigin(std::int64_t time) const;
};

} // namespace phasewell
