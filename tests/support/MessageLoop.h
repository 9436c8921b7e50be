#pragma once

// Runs the message loop of the test thread (JUCE's message thread) for a while, as a
// host's message thread would run between two calls: timers fire and posted messages
// are delivered. The plug-in is built without JUCE's modal loops, so the tests cannot
// use MessageManager::runDispatchLoopUntil; this is the same loop.

#include <juce_events/juce_events.h>

#if JUCE_MAJOR_VERSION >= 8
namespace juce::detail
#else
namespace juce
#endif
{
// One step of JUCE's message loop on Linux and Windows, declared as JUCE's message
// manager declares it for its own loop.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace phasewell::testing
{

inline void runMessageLoopFor (int milliseconds)
{
#if JUCE_MAJOR_VERSION >= 8
    using juce::detail::dispatchNextMessageOnSystemQueue;
#else
    using juce::dispatchNextMessageOnSystemQueue;
#endif

    const auto end = juce::Time::currentTimeMillis() + milliseconds;

    while (juce::Time::currentTimeMillis() < end)
        if (! dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

} // namespace phasewell::testing
