#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

// The editor's sense of time: deadlines on JUCE's 32-bit millisecond counter, and the
// high-resolution counter that drives the header pulse and the guide spinner. Tests
// replace the source to step time without waiting.
namespace phasewell::editorclock
{
// JUCE's millisecond counter (it wraps every 2^32 ms, about 49.7 days).
std::uint32_t milliseconds();

// The high-resolution millisecond counter.
double hiResMilliseconds();

// Replaces both counters by `source` (milliseconds as a double; the 32-bit counter reads
// it truncated modulo 2^32). An empty function restores JUCE's counters.
void setSourceForTesting (std::function<double()> source);

// True while `now` lies before `deadline`, also across the counter's wrap: the signed
// difference decides, so deadlines up to 24 days ahead compare correctly.
constexpr bool isBefore (std::uint32_t now, std::uint32_t deadline) noexcept
{
    return static_cast<std::int32_t> (now - deadline) < 0;
}

// True while `deadline` is set and lies ahead of `now`. A deadline that has passed is
// cleared to 0 here: left standing, it would read as ahead again 2^31 ms later.
constexpr bool stillPending (std::uint32_t& deadline, std::uint32_t now) noexcept
{
    if (deadline != 0 && ! isBefore (now, deadline))
        deadline = 0;
    return deadline != 0;
}

// A deadline `durationMs` after `now`; 0 is kept for "no deadline", so a sum that wraps
// onto 0 moves one millisecond on.
constexpr std::uint32_t deadlineAfter (std::uint32_t now, std::uint32_t durationMs) noexcept
{
    const std::uint32_t deadline = now + durationMs;
    return deadline == 0 ? 1u : deadline;
}
} // namespace phasewell::editorclock
