#pragma once

// Group member snapshots built by hand, for the tables over the guide line and the
// tracks list: each case states only the fields it is about.

#include "engine/PhaseGroupMemberSnapshot.h"

#include <cstdint>
#include <string>
#include <vector>

namespace phasewell::testing
{
using Snapshot = PhaseGroupMemberSnapshot;
using Snapshots = std::vector<PhaseGroupMemberSnapshot>;

// A prepared, never analysed stereo track at 48 kHz.
inline Snapshot trackMember (std::uint32_t id, const std::string& name = {}, int channels = 2)
{
    Snapshot m;
    m.instanceId = id;
    m.captureReady = true;
    m.channels = channels;
    m.sampleRate = 48000.0;
    m.trackName = name;
    return m;
}

inline Snapshot referenceMember (std::uint32_t id, const std::string& name = {}, int channels = 2)
{
    auto m = trackMember (id, name, channels);
    m.isReference = true;
    return m;
}

// The member as the job `token` of `memberCount` tracks left it: complete, auto mode on,
// a well-fitting correction applied on every channel.
inline Snapshot analysed (Snapshot m, std::uint32_t token, int memberCount)
{
    m.status = AnalysisStatus::complete;
    m.token = token;
    m.members = memberCount;
    m.wasReference = m.isReference;
    m.autoCorrection = true;
    m.autoApplied = ! m.isReference;
    for (int c = 0; c < 2; ++c)
    {
        m.polarity[(size_t) c] = 1;
        m.polarityNoTime[(size_t) c] = 1;
        m.fitAfter[(size_t) c] = m.isReference ? 1.0 : 0.9;
    }
    return m;
}

// A reference and `others` tracks, all analysed together by the job `token`.
inline Snapshots analysedGroup (int others, std::uint32_t token = 0x51)
{
    Snapshots members { analysed (referenceMember (1, "OH"), token, others + 1) };
    for (int i = 0; i < others; ++i)
        members.push_back (analysed (trackMember ((std::uint32_t) (2 + i)), token, others + 1));
    return members;
}
} // namespace phasewell::testing
