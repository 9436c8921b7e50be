#pragma once

#include "engine/PhaseGroupMemberSnapshot.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <vector>

// The guide line of the plug-in window: one sentence that tells the user the next step
// or what went wrong, chosen from a snapshot of the group and the own instance's state.
namespace phasewell::guide
{
using Members = std::vector<PhaseGroupMemberSnapshot>;

enum GuideLevel : int
{
    info = 0,    // the next step
    busy = 1,    // armed, capturing or analyzing
    warning = 2, // something needs the user's attention
    error = 3,   // a refused request or a failed analysis
    success = 4  // the analysis is applied in auto mode
};

// Everything the sentence depends on besides the member list.
struct GuideInputs
{
    int ownStatus = 0; // AnalysisStatus as int; values outside 0..5 read as ready
    bool ownAutoCorrection = false;
    juce::String groupName;
    juce::String failureSummary;
    float captureProgress = 0.0f; // 0..1 of the own capture
    double captureSeconds = 0.0;  // the own capture's target length
    bool timeTrimOn = true;       // alignTime is on
    juce::String errorMessage;    // the last refused request
    std::uint32_t messageUntilMs = 0;
    std::uint32_t nowMs = 0;
};

struct GuideChoice
{
    juce::String text;
    int level = info;
    float progress = -1.0f; // negative: no progress bar
    bool canAnalyze = false;
    bool errorExpired = false; // the caller clears its error message
};

GuideChoice chooseGuide (const Members& members, const GuideInputs& inputs);

// The reference changed since the group's last analysis.
bool resultsOutdated (const Members& members);

// The job token of the analysis the current reference belongs to, 0 when none.
std::uint32_t analysedReferenceToken (const Members& members);

// `member` was not part of the analysis the current reference belongs to.
bool joinedAfterAnalysis (const Members& members, const PhaseGroupMemberSnapshot& member);

// The same, given the analysed reference token already computed for the group.
bool joinedAfter (std::uint32_t analysedToken, const PhaseGroupMemberSnapshot& member);

// The warning for members that joined or left the group after its analysis, if any did.
std::optional<juce::String> groupChangeSentence (const Members& members, const juce::String& groupName);

// The success sentence once the group is corrected.
juce::String doneSentence (const Members& members, bool timeTrimOn);
} // namespace phasewell::guide
