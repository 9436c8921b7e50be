#include "engine/PhaseCaptureBuffer.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace phasewell
{

namespace
{
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();

// time == base + delta, where base + delta must lie within the int64 range to count.
bool isOffsetBy(std::int64_t time, std::int64_t base, std::int64_t delta)
{
    if (delta > 0 && base > int64Max - delta)
        return false;
    if (delta < 0 && base < int64Min - delta)
        return false;
    return time == base + delta;
}

// |a - b| <= distance, without overflowing on far-apart positions.
bool isWithin(std::int64_t a, std::int64_t b, std::uint64_t distance)
{
    const auto ua = static_cast<std::uint64_t>(a);
    const auto ub = static_cast<std::uint64_t>(b);
    const std::uint64_t difference = a >= b ? ua - ub : ub - ua;
    return difference <= distance;
}
} // namespace

bool PhaseCaptureBuffer::transition(State from, State to)
{
    return state.compare_exchange_strong(from, to, std::memory_order_acq_rel,
                                         std::memory_order_acquire);
}

// Moves the buffer into `configuring`, where no other operation reads or writes its fields.
// Refuses a buffer the feed may be writing or the worker reading. Another prepare or arm in
// progress is waited out: both only size and reset fields, and end quickly.
bool PhaseCaptureBuffer::takeForConfiguring(bool feedMayRun)
{
    for (State current = currentState();; current = currentState())
    {
        switch (current)
        {
            case State::claimed:
            case State::claimedCancelled:
                return false;
            case State::armed:
                if (feedMayRun)
                    return false; // the feed may be starting the capture right now
                break;
            case State::capturing:
                // Without the audio callback a cancelled capture is never written again: let it
                // go here instead of at the next playing block, which may never come for this
                // sample rate.
                if (feedMayRun || ! cancelPending.load(std::memory_order_seq_cst))
                    return false;
                break;
            case State::configuring:
                std::this_thread::yield();
                continue;
            case State::idle:
            case State::complete:
            case State::jumped:
            case State::cycled:
            case State::overflow:
                break;
        }
        if (transition(current, State::configuring))
            return true;
    }
}

void PhaseCaptureBuffer::reset(std::size_t sampleCount)
{
    samples.assign(sampleCount, 0.0f);
    captureLimit = sampleCount;
    targetLength.store(sampleCount, std::memory_order_relaxed);
    samplesWritten.store(0, std::memory_order_relaxed);
    startTime = 0;
    expectedTime = 0;
}

// Publishes the set-up fields with the new state. A cancel that arrived while configuring
// (it only sets the flag) is carried out now; the flag is read after the state changed, so a
// cancel either sees the new state or leaves its flag for this read.
void PhaseCaptureBuffer::endConfiguring(State next)
{
    state.store(next, std::memory_order_seq_cst);
    if (cancelPending.exchange(false, std::memory_order_seq_cst))
        cancel();
}

bool PhaseCaptureBuffer::prepareSized(std::size_t sampleCount, bool feedMayRun)
{
    if (sampleCount == 0 || ! takeForConfiguring(feedMayRun))
        return false;
    try
    {
        reset(sampleCount);
    }
    catch (...)
    {
        endConfiguring(State::idle);
        throw;
    }
    endConfiguring(State::idle);
    return true;
}

bool PhaseCaptureBuffer::prepare(std::size_t sampleCount)
{
    return prepareSized(sampleCount, false);
}

bool PhaseCaptureBuffer::prepareKeepingArmed(std::size_t sampleCount)
{
    // Nothing resizes an armed buffer but a prepare on this thread, so its size can be read.
    if (sampleCount != 0 && currentState() == State::armed && samples.size() == sampleCount)
        return true;
    return prepare(sampleCount);
}

bool PhaseCaptureBuffer::prepareIfUnused(std::size_t sampleCount)
{
    return prepareSized(sampleCount, true);
}

void PhaseCaptureBuffer::cancel()
{
    for (;;)
    {
        const State current = currentState();
        switch (current)
        {
            case State::idle:
            case State::claimedCancelled:
                return;

            case State::capturing:
            case State::configuring:
                // The feed, or the prepare or arm in progress, lets it go.
                cancelPending.store(true, std::memory_order_seq_cst);
                if (state.load(std::memory_order_seq_cst) == current)
                    return;
                break;

            case State::claimed:
                if (transition(State::claimed, State::claimedCancelled))
                    return;
                break;

            case State::armed:
            case State::complete:
            case State::jumped:
            case State::cycled:
            case State::overflow:
                if (transition(current, State::idle))
                {
                    cancelPending.store(false, std::memory_order_release);
                    return;
                }
                break;
        }
    }
}

bool PhaseCaptureBuffer::arm(std::size_t target)
{
    // Only an idle buffer is armed; owning it while the lengths are set keeps a prepare on
    // another thread from resizing the samples under the check.
    if (! transition(State::idle, State::configuring))
        return false;
    if (target == 0)
        target = samples.size();
    if (target == 0 || samples.size() < target)
    {
        endConfiguring(State::idle);
        return false;
    }
    captureLimit = target;
    targetLength.store(target, std::memory_order_relaxed);
    endConfiguring(State::armed); // a cancel meanwhile leaves it idle: the job sees no audio
    return true;
}

bool PhaseCaptureBuffer::claim()
{
    return transition(State::complete, State::claimed);
}

std::span<const float> PhaseCaptureBuffer::claimedSamples() const
{
    const State current = currentState();
    if (current != State::claimed && current != State::claimedCancelled)
        return {};
    const std::size_t count = std::min(samples.size(), samplesWritten.load(std::memory_order_acquire));
    return { samples.data(), count };
}

void PhaseCaptureBuffer::release()
{
    if (! transition(State::claimed, State::idle))
        transition(State::claimedCancelled, State::idle);
}

void PhaseCaptureBuffer::syncEpoch(std::uint32_t groupEpoch)
{
    if (groupEpoch == epoch)
        return;
    epoch = groupEpoch;
    if (currentState() == State::capturing)
        epochChanged = true;
}

void PhaseCaptureBuffer::noteStopped()
{
    if (currentState() != State::capturing)
        return;
    // A capture cancelled while the transport stands still is let go now rather than at the
    // next playing block, so that the group can be armed again without pressing play first.
    // Only the feed moves a buffer out of capturing while audio runs, so the transition holds.
    if (cancelPending.exchange(false, std::memory_order_acq_rel))
    {
        transition(State::capturing, State::idle);
        return;
    }
    transportStopped = true;
}

void PhaseCaptureBuffer::restart(std::int64_t time, std::size_t count)
{
    samplesWritten.store(0, std::memory_order_release);
    startTime = time;
    blockSize = static_cast<std::int64_t>(count);
    expectedTime = time;
    advanced = false;
}

void PhaseCaptureBuffer::finish(State terminal)
{
    if (! transition(State::capturing, terminal))
        return;
    if (cancelPending.exchange(false, std::memory_order_acq_rel))
        transition(terminal, State::idle);
}

bool PhaseCaptureBuffer::repeatsTheStart(std::int64_t time) const
{
    return ! advanced && time >= startTime && time < expectedTime;
}

bool PhaseCaptureBuffer::isNearCaptureOrigin(std::int64_t time) const
{
    const auto window = static_cast<std::uint64_t>(cycleWindowSamples);
    if (isWithin(time, startTime, window))
        return true;
    return lastRestartTime != int64Min && isWithin(time, lastRestartTime, window);
}

void PhaseCaptureBuffer::push(std::int64_t time, const float* data, std::size_t count)
{
    if (count == 0 || data == nullptr)
        return;

    // A pending cancel of a buffer being configured belongs to the prepare or arm doing it.
    State current = currentState();
    if ((current == State::capturing || current == State::armed)
        && cancelPending.exchange(false, std::memory_order_seq_cst))
    {
        transition(State::capturing, State::idle);
        transition(State::armed, State::idle);
        return;
    }

    if (current == State::armed)
    {
        restart(time, count);
        transportStopped = false;
        epochChanged = false;
        restarted = false;
        lastRestartTime = int64Min;
        if (! transition(State::armed, State::capturing))
            return;
    }
    else if (current != State::capturing)
    {
        return;
    }
    else if ((transportStopped && time != expectedTime) || epochChanged)
    {
        // Playback resumed elsewhere, or another member restarted: follow without marking.
        restart(time, count);
        transportStopped = false;
        epochChanged = false;
    }
    else
    {
        transportStopped = false;
        epochChanged = false;
        const bool inPlace = time == expectedTime || isOffsetBy(time, expectedTime, 1)
                             || isOffsetBy(time, expectedTime, -1);
        if (inPlace)
        {
            advanced = advanced || time != startTime;
        }
        else if (repeatsTheStart(time))
        {
            // Hosts start playback with a pre-roll or count-in that repeats the start position
            // (or overlaps it) for a few blocks: the capture begins again with this block, and
            // the rest of the group with it.
            restart(time, count);
            restarted = true;
        }
        else
        {
            if (latencySamples > 0
                && (isOffsetBy(time, expectedTime, latencySamples)
                    || isOffsetBy(time, expectedTime, -latencySamples)))
            {
                finish(State::jumped); // the host shifted its timeline by our latency
                return;
            }
            if (time < expectedTime && isNearCaptureOrigin(time))
            {
                finish(State::cycled); // a loop shorter than the capture
                return;
            }
            lastRestartTime = time;
            restart(time, count);
            restarted = true;
        }
    }

    const std::size_t written = samplesWritten.load(std::memory_order_relaxed);
    const std::size_t limit = std::min(captureLimit, samples.size());
    if (written >= limit)
    {
        finish(State::complete);
        return;
    }

    const std::size_t copied = std::min(count, limit - written);
    float* destination = samples.data() + written;
    for (std::size_t i = 0; i < copied; ++i)
        destination[i] = std::isfinite(data[i]) ? data[i] : 0.0f;
    samplesWritten.store(written + copied, std::memory_order_release);

    const auto advance = static_cast<std::int64_t>(copied);
    if (expectedTime > int64Max - advance || expectedTime < int64Min + advance)
    {
        finish(State::jumped);
        return;
    }
    expectedTime += advance;

    if (copied < count || written + copied == limit)
        finish(State::complete);
}

} // namespace phasewell
