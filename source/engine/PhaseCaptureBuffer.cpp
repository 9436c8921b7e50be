#include "engine/PhaseCaptureBuffer.h"

#include <algorithm>
#include <cmath>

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

bool PhaseCaptureBuffer::prepare(std::size_t sampleCount)
{
    if (sampleCount == 0)
        return false;

    // Take the buffer to idle first, so that the worker cannot claim a complete capture
    // while its samples are being replaced.
    for (State current = currentState(); current != State::idle; current = currentState())
    {
        if (current == State::claimed || current == State::claimedCancelled)
            return false;
        // prepare runs while the audio callback is stopped, so a capture that was already
        // cancelled will never be written again: let it go here instead of at the next
        // playing block, which may never come for this sample rate.
        if (current == State::capturing && ! cancelPending.load(std::memory_order_acquire))
            return false;
        transition(current, State::idle);
    }

    samples.assign(sampleCount, 0.0f);
    captureLimit = sampleCount;
    targetLength.store(sampleCount, std::memory_order_relaxed);
    samplesWritten.store(0, std::memory_order_relaxed);
    startTime = 0;
    expectedTime = 0;
    cancelPending.store(false, std::memory_order_relaxed);
    state.store(State::idle, std::memory_order_release);
    return true;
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
                cancelPending.store(true, std::memory_order_release);
                if (currentState() == State::capturing)
                    return; // the feed lets it go at its next block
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
    if (target == 0)
        target = samples.size();
    if (target == 0 || samples.size() < target)
        return false;
    if (currentState() != State::idle)
        return false;

    captureLimit = target;
    targetLength.store(target, std::memory_order_relaxed);
    return transition(State::idle, State::armed);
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
}

void PhaseCaptureBuffer::finish(State terminal)
{
    if (! transition(State::capturing, terminal))
        return;
    if (cancelPending.exchange(false, std::memory_order_acq_rel))
        transition(terminal, State::idle);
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

    if (cancelPending.exchange(false, std::memory_order_acq_rel))
    {
        transition(State::capturing, State::idle);
        transition(State::armed, State::idle);
        return;
    }

    State current = currentState();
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
        if (! inPlace)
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
