/*
 * Builds the editor's view of a group by copying its active members, one by one, into plain
 * snapshots. For each member the atomics come first, then the fields that need the member's own
 * locks; the second step uses the channel count and wave flags copied by the first. The registry
 * mutex is held for the whole walk, and sorting follows.
 */
#include "engine/PhaseSessionCoordinator.h"

#include <algorithm>

namespace phasewell
{

namespace
{
constexpr auto acquire = std::memory_order_acquire;

void copyPlainFields(const PhaseInstanceState& member, PhaseGroupMemberSnapshot& snapshot)
{
    // Loaded once so that the clamped count and the stereo test below agree: 6 channels give
    // channels = 2 and still count as stereo.
    const int numChannels = member.numChannels.load(acquire);
    snapshot.instanceId = member.instanceId;
    snapshot.isReference = member.isReference.load(acquire);
    snapshot.captureReady = member.captureReady.load(acquire);
    snapshot.channels = std::clamp(numChannels, 0, 2);
    snapshot.identicalStereo = numChannels >= 2 && member.identicalSeen.load(acquire)
                               && ! member.channelsDiffer.load(acquire);
    snapshot.sampleRate = member.sampleRate.load(acquire);
    // Must be read before the per-channel results: the worker stores status last, so a complete
    // seen here makes that job's results visible to the loads below.
    snapshot.status = member.status.load(acquire);
    snapshot.autoCorrection = member.autoCorrection.load(acquire);
    snapshot.correctionBypass = member.correctionBypass.load(acquire);
    snapshot.stereoSplit = member.stereoSplit.load(acquire);
    snapshot.analysedStereoSplit = member.analysedStereoSplit.load(acquire);
    snapshot.trackColour = member.trackColour.load(acquire);
    snapshot.correctionOptions = member.correctionOptions.load();

    // Looks at both channels whatever the channel count, unlike the loop below.
    for (std::size_t c = 0; c < 2; ++c)
        if (member.autoPolarity[c].load(acquire) || member.autoTime[c].load(acquire))
            snapshot.autoApplied = true;

    const bool complete = snapshot.status == AnalysisStatus::complete;
    for (std::size_t c = 0; c < static_cast<std::size_t>(snapshot.channels); ++c)
    {
        snapshot.offset[c] = member.offset[c].load(acquire);
        snapshot.match[c] = member.match[c].load(acquire);
        snapshot.polarity[c] = member.polarity[c].load(acquire);
        snapshot.polarityNoTime[c] = member.polarityNoTime[c].load(acquire);
        snapshot.fitBefore[c] = member.fitBefore[c].load(acquire);
        snapshot.fitAfter[c] = member.fitAfter[c].load(acquire);
        snapshot.groupGain[c] = member.groupGain[c].load(acquire);
        snapshot.groupGainNoTime[c] = member.groupGainNoTime[c].load(acquire);
        snapshot.fittedSeconds[c] = member.fittedSeconds[c].load(acquire);
        // Polarity 0 means no result: a complete member with polarity -1 is valid, one with 0 is
        // not.
        snapshot.resultValid[c] = complete && snapshot.polarity[c] != 0;
        snapshot.waveAvailable[c] = member.waveAvailable[c].load(acquire);
        snapshot.delay[c] = member.delay[c].load(acquire);
        snapshot.delayAvailable[c] = member.delayAvailable[c].load(acquire);
        snapshot.autoPolarity[c] = member.autoPolarity[c].load(acquire);
        snapshot.autoTime[c] = member.autoTime[c].load(acquire);
    }
}

void copyLockedFields(PhaseInstanceState& member, PhaseGroupMemberSnapshot& snapshot)
{
    {
        // The inner scope ends this lock before resultsMutex is taken, so the two are never held
        // together here.
        std::lock_guard<std::mutex> lock(member.stateMutex);
        snapshot.trackName = member.trackName;
    }

    std::lock_guard<std::mutex> lock(member.resultsMutex);
    for (std::size_t c = 0; c < static_cast<std::size_t>(snapshot.channels); ++c)
    {
        if (snapshot.waveAvailable[c])
        {
            snapshot.waveMin[c] = member.waveMin[c];
            snapshot.waveMax[c] = member.waveMax[c];
        }
        snapshot.transient[c] = member.transient[c];
    }
    snapshot.transientStart = member.transientStart;
    snapshot.transientAnchor = member.transientAnchor;
    snapshot.analysedReferenceId = member.analysedReferenceId;
    snapshot.token = member.token.load(acquire);
    snapshot.wasReference = member.wasReference.load(acquire);
    snapshot.members = member.members.load(acquire);
}
} // namespace

std::vector<PhaseGroupMemberSnapshot> PhaseSessionCoordinator::snapshotGroup(int group) const
{
    std::vector<PhaseGroupMemberSnapshot> snapshots;
    if (! isValidGroup(group))
        return snapshots;

    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& entry : instances)
    {
        // The shared pointer keeps the member alive while it is copied, even if its owner lets go
        // meanwhile.
        const auto member = entry.lock();
        if (member == nullptr || ! member->active.load(acquire) || member->groupId.load(acquire) != group)
            continue;
        PhaseGroupMemberSnapshot snapshot;
        copyPlainFields(*member, snapshot);
        copyLockedFields(*member, snapshot);
        snapshots.push_back(std::move(snapshot));
    }

    // References lead, then ascending ids: ids 3, 5 and 7 with 7 as reference come out as 7, 3, 5.
    std::sort(snapshots.begin(), snapshots.end(), [](const auto& a, const auto& b) {
        if (a.isReference != b.isReference)
            return a.isReference;
        return a.instanceId < b.instanceId;
    });
    return snapshots;
}

} // namespace phasewell
