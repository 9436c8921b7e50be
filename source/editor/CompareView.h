#pragma once

#include "engine/PhaseGroupMemberSnapshot.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>
#include <vector>

// The compare card without its painting: which two members it compares, its sentences,
// fact rows and curves.
namespace phasewell::compare
{
using Members = std::vector<PhaseGroupMemberSnapshot>;

constexpr int curvePoints = 400;
using Curve = std::array<float, curvePoints>;

struct Fact
{
    juce::String label;
    juce::String value;
    juce::Colour colour;
};

struct CompareModel
{
    juce::String title;
    bool comparing = false;
    juce::String emptySentence;                  // shown instead of the comparison
    const PhaseGroupMemberSnapshot* reference = nullptr; // into the member list
    const PhaseGroupMemberSnapshot* track = nullptr;
    double sampleRate = 48000.0;                 // time axis of all three curves
    double alignedOffset = 0.0;                  // samples: the aligned curve's shift
    float alignedGain = 1.0f;
    std::array<Fact, 4> facts;
    bool leftChannelNote = false;
};

// `compareTrackId` is the member the list selected; `timeOn` is the alignTime option.
CompareModel describeCompare (const Members& members, std::uint32_t compareTrackId, bool timeOn);

// The member's channel-0 excerpt read at 400 points from 5 ms before to 15 ms after the
// reference's peak, shifted by `offset` samples and scaled by `gain`; outside the
// excerpt, and where a sample is not finite, it reads 0. The values are always finite.
void readCurve (const PhaseGroupMemberSnapshot& member, double offset, float gain, double sampleRate, Curve& out);

// The name the card uses for a member.
juce::String compareName (const PhaseGroupMemberSnapshot& member);
} // namespace phasewell::compare
