/*
 * Turns the failure reason held in the shared instance state into a short English phrase for the
 * user, putting the failing track's name in front where the wording needs it.
 */
#include "engine/plugin/PhasewellProcessor.h"

#include "engine/PhaseInstanceState.h"

#include <cmath>
#include <mutex>
#include <string>

// An empty string means there is nothing to report: no instance state, no failure, or a capture
// that was cancelled.
juce::String PhasewellProcessor::failureSummary() const
{
    if (instanceState == nullptr)
        return {};

    std::string subjectText;
    {
        // The subject is a std::string that other threads may replace, so it is copied under
        // stateMutex. The lock ends before any text is built.
        const std::lock_guard<std::mutex> lock (instanceState->stateMutex);
        subjectText = instanceState->failureSubject;
    }

    // The name is stored as UTF-8 bytes. Reading it as such keeps accented track names intact, and
    // an unnamed track becomes "a track".
    const auto subject = subjectText.empty()
                             ? juce::String ("a track")
                             : juce::String::fromUTF8 (subjectText.data(), (int) subjectText.size());

    using Reason = phasewell::FailureReason;

    switch ((std::uint32_t) instanceState->failureReason.load())
    {
        case (std::uint32_t) Reason::none:
        case (std::uint32_t) Reason::cancelled:
            return {};
        case (std::uint32_t) Reason::trackLeft:
            return subject + " left the group or stopped";
        case (std::uint32_t) Reason::trackBypassedOrJumped:
            return subject + " was bypassed, or playback jumped";
        case (std::uint32_t) Reason::captureFull:
            return "the capture ran out of room";
        case (std::uint32_t) Reason::missingAudio:
            return "not every track got audio";
        case (std::uint32_t) Reason::playbackStopped:
            return "playback stopped before the capture finished";
        case (std::uint32_t) Reason::captureUnreadable:
            return "a capture couldn't be read";
        case (std::uint32_t) Reason::referenceNotCaptured:
            return "the reference track wasn't captured";
        case (std::uint32_t) Reason::analysisStopped:
            return "the analysis stopped unexpectedly";
        case (std::uint32_t) Reason::trackStalled:
            return subject + " stopped sending audio (bypassed or turned off)";
        case (std::uint32_t) Reason::referenceSilent:
            return "the reference was silent there. Analyze a part where it plays";
        case (std::uint32_t) Reason::cycleTooShort:
        {
            // The length the user has set now, not the one the failed capture used.
            const auto* captureLength = parameters.getRawParameterValue ("captureLengthSeconds");
            // Rounded to whole seconds for the sentence, so 20.0 gives "20 s". The same 20 stands
            // in if the parameter can't be found.
            const auto seconds = std::lround (captureLength != nullptr ? captureLength->load() : 20.0f);
            return "Cycle is shorter than the capture. Turn Cycle off or make it longer than "
                 + juce::String ((juce::int64) seconds) + " s";
        }
        default:
            return "something interrupted the capture";
    }
}
