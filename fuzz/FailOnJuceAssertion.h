#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace phasewell::fuzzing
{

// Built with JUCE_LOG_ASSERTIONS, JUCE hands the text of every failed jassert to the
// current logger. This one aborts there, so libFuzzer keeps the input that led to it.
class FailOnJuceAssertion final : public juce::Logger
{
public:
    // Once the fuzz run is over, what JUCE still reports while the process ends is the
    // harness's, not an input's.
    std::atomic<bool> ignoreFromNowOn { false };

private:
    void logMessage (const juce::String& message) override
    {
        if (ignoreFromNowOn.load())
            return;

        std::fprintf (stderr, "%s\n", message.toRawUTF8());

        if (message.startsWith ("JUCE Assertion failure"))
            std::abort();
    }
};

// Installed for the rest of the process: the logger is never destroyed, so an assertion
// during static destruction still finds it.
inline FailOnJuceAssertion& failOnJuceAssertions()
{
    static auto* logger = new FailOnJuceAssertion();
    juce::Logger::setCurrentLogger (logger);
    return *logger;
}

} // namespace phasewell::fuzzing
