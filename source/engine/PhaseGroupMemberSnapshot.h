#pragma once

#include "engine/PhaseInstanceState.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace phasewell
{

// A plain copy of one group member's state for the editor. It holds no pointer into the
// member, so it stays valid after that instance is gone. Per-channel values are copied only
// for channels below `channels`; the others stay zero.
struct PhaseGroupMemberSnapshot
{
    std::uint32_t instanceId = 0;
    bool isReference = false;
    bool captureReady = false;
    std::int32_t channels = 0; // numChannels clamped to 0..2
    bool identicalStereo = false; // a stereo track carrying the same signal on both sides
    double sampleRate = 0.0;
    AnalysisStatus status = AnalysisStatus::ready;
    bool autoCorrection = false;
    bool correctionBypass = false;
    bool stereoSplit = false;
    bool analysedStereoSplit = false;
    bool autoApplied = false; // some channel may have its polarity or delay applied by auto mode
    std::string trackName;
    std::uint32_t trackColour = 0;
    std::array<double, 2> offset {};
    std::array<double, 2> match {};
    std::array<std::int32_t, 2> polarity {};
    std::array<std::int32_t, 2> polarityNoTime {};
    std::array<double, 2> fitBefore {};
    std::array<double, 2> fitAfter {};
    std::array<double, 2> groupGain {};
    std::array<double, 2> groupGainNoTime {};
    std::array<double, 2> fittedSeconds {};
    std::array<bool, 2> resultValid {}; // complete, and the channel has a polarity
    PhaseInstanceState::Overview waveMin {};
    PhaseInstanceState::Overview waveMax {};
    std::array<bool, 2> waveAvailable {};
    std::array<double, 2> delay {};
    std::array<bool, 2> delayAvailable {};
    std::array<bool, 2> autoPolarity {};
    std::array<bool, 2> autoTime {};
    CorrectionOptions correctionOptions; // the member's parameters that choose what it plays
    std::array<std::vector<float>, 2> transient;
    std::int64_t transientStart = 0;
    std::int64_t transientAnchor = 0;
    std::uint32_t analysedReferenceId = 0;
    std::uint32_t token = 0;
    bool wasReference = false;
    std::int32_t members = 0;
};

} // namespace phasewell
