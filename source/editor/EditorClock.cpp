/*
 * Serves both editor clocks from one replaceable source and falls back to JUCE's counters while it
 * is empty. The source is a function-local static, so one replacement reaches all callers in the
 * process.
 */
#include "editor/EditorClock.h"

#include <cmath>

namespace phasewell::editorclock
{
namespace
{
std::function<double()>& testSource()
{
    static std::function<double()> source;
    return source;
}
} // namespace

std::uint32_t milliseconds()
{
    // The 64-bit steps make the value wrap: 4294967301.7 reads as 5, where a direct cast to 32
    // bits would be undefined.
    if (const auto& source = testSource())
        return static_cast<std::uint32_t> (static_cast<std::uint64_t> (static_cast<std::int64_t> (std::floor (source()))));

    return juce::Time::getMillisecondCounter();
}

double hiResMilliseconds()
{
    if (const auto& source = testSource())
        return source();

    return juce::Time::getMillisecondCounterHiRes();
}

void setSourceForTesting (std::function<double()> source)
{
    testSource() = std::move (source);
}
} // namespace phasewell::editorclock
