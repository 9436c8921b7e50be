/*
 * Picks the one sentence, with its level and progress, that tells the user where a phase group
 * stands. chooseGuide tests the states in a fixed order and returns at the first match, so a
 * sentence's place in that function is its priority. The helpers keep no state: they work out
 * their answer from the member snapshots at every call, mainly by comparing tokens with the
 * reference's. resultsOutdated gates analysedReferenceToken, which in turn decides who counts as
 * joined, left or corrected.
 */
#include "editor/GuideLine.h"

#include "editor/EditorClock.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace phasewell::guide
{
namespace
{
using Snapshot = PhaseGroupMemberSnapshot;

// The result points into `members`, so it is valid only while that vector stays unchanged. If
// several members are marked, the first one wins.
const Snapshot* firstReference (const Members& members)
{
    for (const auto& m : members)
        if (m.isReference)
            return &m;
    return nullptr;
}

bool hasReference (const Members& members)
{
    return firstReference (members) != nullptr;
}

// `many` is appended straight to the number and must bring its own leading space: 3 with " tracks"
// gives "3 tracks". A count of 1 returns `one` as it stands.
juce::String countedTracks (int count, const char* one, const char* many)
{
    return count == 1 ? juce::String (one) : juce::String (count) + many;
}

bool nameSuggestsKick (const std::string& trackName)
{
    const auto name = juce::String::fromUTF8 (trackName.c_str()).toLowerCase();
    // Two letters can turn up inside unrelated names, so "bd" counts only as the whole name or its
    // first word: "BD In" matches, "Subdrop" doesn't.
    return name.contains ("kick") || name.contains ("bumbo") || name == "bd" || name.startsWith ("bd ");
}

juce::String stepTwoSentence (const Members& members, int& level)
{
    for (const auto& m : members)
        if (m.isReference && nameSuggestsKick (m.trackName))
        {
            level = warning;
            return "Step 2 of 2. Press ANALYZE & ALIGN. Tip: an overhead is usually a more accurate reference than a kick mic.";
        }

    level = info;
    return "Step 2 of 2. Press ANALYZE & ALIGN, then play a full part of the song.";
}

std::optional<juce::String> stereoModeChangeSentence (const Members& members)
{
    for (const auto& m : members)
    {
        // Leaves out tracks whose stereo mode has nothing to apply: mono or identical sides, the
        // reference, and tracks without an analysis (token 0). Of the rest, the first whose mode
        // differs from the analysed one is named.
        if (m.channels < 2 || m.identicalStereo || m.isReference || m.token == 0 || m.stereoSplit == m.analysedStereoSplit)
            continue;

        const auto name = m.trackName.empty() ? juce::String ("This stereo track") : juce::String::fromUTF8 (m.trackName.c_str());
        return name + (m.stereoSplit ? " will align left and right separately." : " will move as a stereo pair.")
               + " Analyze again to apply it.";
    }
    return std::nullopt;
}

// Saved states may carry any finite number: keep the seconds in a range that rounds safely.
long long wholeSeconds (double seconds)
{
    // The upper limit fits a long long with room to spare, so llround can't overflow. 12.6 gives
    // 13, and a negative value gives 0.
    return std::llround (std::clamp (seconds, 0.0, 1.0e12));
}

juce::String captureSentence (const GuideInputs& in)
{
    return "Capturing. Keep playing.  " + juce::String ((double) in.captureProgress * in.captureSeconds, 1) + " of "
           + juce::String (in.captureSeconds) + " s";
}
} // namespace

bool resultsOutdated (const Members& members)
{
    const auto* reference = firstReference (members);
    if (reference == nullptr)
        return false;

    // The reference alone doesn't count: without another analysed track there is no result that
    // could be out of date.
    const bool anyAnalysed = std::any_of (members.begin(), members.end(),
                                          [] (const Snapshot& m) { return ! m.isReference && m.token != 0; });
    if (! anyAnalysed)
        return false;

    // The current reference took part in the last analysis as an ordinary track, or not at all, so
    // the other tracks were aligned to something else.
    if (! reference->wasReference || reference->token == 0)
        return true;

    // One track sharing the reference's token is enough. With the reference at 7, others at 7 and
    // 5 are current, while others at 5 and 0 are outdated.
    return std::none_of (members.begin(), members.end(), [reference] (const Snapshot& m)
                         { return ! m.isReference && m.token == reference->token; });
}

std::uint32_t analysedReferenceToken (const Members& members)
{
    // Outdated results must give 0 here, or callers would compare members with a reference they
    // were not aligned to.
    if (resultsOutdated (members))
        return 0;

    for (const auto& m : members)
        if (m.isReference && m.wasReference && m.status == AnalysisStatus::complete)
            return m.token;

    return 0;
}

bool joinedAfter (std::uint32_t analysedToken, const PhaseGroupMemberSnapshot& member)
{
    // Token 0 means there is no analysis to compare with, so nobody counts as a late joiner.
    return ! member.isReference && analysedToken != 0 && member.token != analysedToken;
}

bool joinedAfterAnalysis (const Members& members, const PhaseGroupMemberSnapshot& member)
{
    return ! member.isReference && joinedAfter (analysedReferenceToken (members), member);
}

std::optional<juce::String> groupChangeSentence (const Members& members, const juce::String& groupName)
{
    const auto token = analysedReferenceToken (members);
    if (token == 0)
        return std::nullopt;

    // `analysed` includes the reference itself, as does the stored size it is compared with.
    // Example: the reference stores 5 members, 4 members carry its token and one carries 0. That
    // gives joined 1 and left 5 - 4 = 1, so the combined sentence is used.
    int joined = 0, analysed = 0, analysedCount = 0;
    for (const auto& m : members)
    {
        if (! m.isReference && m.token != token)
            ++joined;
        if (m.token == token)
            ++analysed;
        if (m.isReference)
            analysedCount = m.members;
    }
    // The analysed member count comes from a saved state and may be any integer.
    const auto left = (int) std::clamp ((long long) analysedCount - analysed, 0LL, (long long) std::numeric_limits<int>::max());

    if (joined == 0 && left == 0)
        return std::nullopt;

    juce::String text;
    if (joined > 0 && left > 0)
        text = "Tracks joined and left " + groupName + " after the analysis.";
    else if (left > 0)
        text = countedTracks (left, "A track", " tracks") + " left " + groupName + " after the analysis.";
    else
        text = countedTracks (joined, "A track", " tracks") + " joined " + groupName + " after the analysis.";

    return text + " The old correction stays on until you analyze again.";
}

juce::String doneSentence (const Members& members, bool timeTrimOn)
{
    const auto analysedToken = analysedReferenceToken (members);
    int others = 0, corrected = 0;
    for (const auto& m : members)
    {
        if (m.isReference)
            continue;
        ++others;
        // A late joiner may still carry autoApplied from an earlier analysis, so its token is
        // checked as well. It stays in `others`, which gives texts such as "2 of 3".
        if (m.autoApplied && ! m.correctionBypass && ! joinedAfter (analysedToken, m))
            ++corrected;
    }

    auto text = "Done. " + juce::String (corrected) + " of " + juce::String (others) + " tracks corrected";

    for (const auto& m : members)
    {
        if (! m.isReference || m.channels <= 0)
            continue;

        const double lowEnd = timeTrimOn ? m.groupGain[0] : m.groupGainNoTime[0];
        // Smaller values would print as 0.0 with one decimal, so they are left out. Only the plus
        // sign is added by hand, as a negative number prints its own minus.
        if (std::abs (lowEnd) >= 0.05)
            text << ", group low end " << (lowEnd > 0.0 ? "+" : "") << juce::String (lowEnd, 1) << " dB";
        if (m.fittedSeconds[0] >= 1.0)
            text << " from " << juce::String (wholeSeconds (m.fittedSeconds[0])) << " s of the song";
    }

    return text + ". Switch to ORIGINAL to compare.";
}

GuideChoice chooseGuide (const Members& members, const GuideInputs& in)
{
    GuideChoice out;
    // Set before the first return, so every sentence carries the right button state, including
    // errors and busy texts.
    out.canAnalyze = members.size() >= 2 && hasReference (members);

    // Returns a copy of `out`, so canAnalyze, progress and errorExpired must be set before the
    // call to reach the caller.
    const auto say = [&out] (juce::String text, int level)
    {
        out.text = std::move (text);
        out.level = level;
        return out;
    };

    // A refused request outranks everything else until its time is up; a messageUntilMs of 0 means
    // no message is pending.
    if (in.messageUntilMs != 0 && editorclock::isBefore (in.nowMs, in.messageUntilMs) && in.errorMessage.isNotEmpty())
        return say (in.errorMessage + ".", error);
    out.errorExpired = true;

    const auto status = static_cast<AnalysisStatus> (in.ownStatus);
    switch (status)
    {
        case AnalysisStatus::armed:
            return say ("Press play in your DAW. The capture starts with the audio.", busy);
        case AnalysisStatus::capturing:
            out.progress = in.captureProgress;
            return say (captureSentence (in), busy);
        case AnalysisStatus::analyzing:
            return say ("Analyzing " + juce::String ((int) members.size()) + " tracks. This takes a few seconds.", busy);
        default:
            break;
    }

    if (members.size() < 2)
        return say ("Add Phasewell to the other mics of this source and pick " + in.groupName + " on each one.", info);

    if (! hasReference (members))
        return say ("Step 1 of 2. Click the star on the track the others should line up to. An overhead usually works best.", info);

    // The reference is counted too. This test comes before the failure text, so a track without
    // audio hides the reason an analysis stopped.
    const auto offline = (int) std::count_if (members.begin(), members.end(), [] (const Snapshot& m) { return ! m.captureReady; });
    if (offline >= 1)
        return say (countedTracks (offline, "1 track isn't", " tracks aren't") + " getting audio yet. Press play once, then analyze.", warning);

    if (status == AnalysisStatus::failed)
        return say ("Analysis stopped: " + in.failureSummary + ".", error);

    if (status == AnalysisStatus::complete)
    {
        // The order matters: a changed reference must be reported before the group check, because
        // that check finds token 0 for outdated results and stays silent.
        if (in.failureSummary.isNotEmpty())
            return say ("The new capture stopped: " + in.failureSummary + ". The previous correction is still on.", warning);
        if (resultsOutdated (members))
            return say ("The reference changed. The old correction stays on until you analyze again.", warning);
        if (auto changed = groupChangeSentence (members, in.groupName))
            return say (*changed, warning);
        if (auto stereo = stereoModeChangeSentence (members))
            return say (*stereo, warning);
        if (in.ownAutoCorrection)
            return say (doneSentence (members, in.timeTrimOn), success);
        return say ("Correction is off for this group. Press ANALYZE & ALIGN to turn it back on.", info);
    }

    // This instance may be ready while the reference already holds a finished analysis, so the
    // group change is reported before the step 2 advice.
    if (status == AnalysisStatus::ready)
        if (auto changed = groupChangeSentence (members, in.groupName))
            return say (*changed, warning);

    int level = info;
    auto text = stepTwoSentence (members, level);
    return say (text, level);
}
} // namespace phasewell::guide
