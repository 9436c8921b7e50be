#include "editor/CompareView.h"

#include "editor/Theme.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace phasewell::compare
{
namespace
{
using Snapshot = PhaseGroupMemberSnapshot;

// What the member's audio path plays on channel 0 while the group listens ALIGNED.
ChannelCorrection playedOnChannel0 (const Snapshot& m)
{
    ChannelResults results;
    results.delay = m.delay[0];
    results.delayAvailable = m.delayAvailable[0];
    results.polarity = m.polarity[0];
    results.polarityNoTime = m.polarityNoTime[0];
    results.autoPolarity = m.autoPolarity[0];
    results.autoTime = m.autoTime[0];
    return correctionInForce (m.correctionOptions, m.autoCorrection && ! m.correctionBypass, results);
}

bool hasExcerpt (const Snapshot& m)
{
    return m.status == AnalysisStatus::complete && ! m.transient[0].empty();
}

juce::String fixed (double v, int decimals)
{
    return juce::String (v == 0.0 ? 0.0 : v, decimals); // no "-0.00"
}

juce::String withSign (double v, int decimals)
{
    return v >= 0.0 ? "+" + fixed (v, decimals) : fixed (v, decimals);
}

juce::String emptySentenceFor (const Snapshot* r, const Snapshot* t)
{
    if (t == nullptr)
        return "Add a second track to this group to compare it with the reference.";

    if (r != nullptr && hasExcerpt (*r) && hasExcerpt (*t) && (t->token != r->token || ! r->wasReference))
        return "The reference changed. Analyze again to compare with " + compareName (*r) + ".";

    return "Analyze the group to see this track against the reference.";
}

std::array<Fact, 4> factsFor (const Snapshot& t, double rate, bool timeOn)
{
    const double ms = t.offset[0] * 1000.0 / rate;
    const int polarity = timeOn ? t.polarity[0] : t.polarityNoTime[0];
    const double gain = timeOn ? t.groupGain[0] : t.groupGainNoTime[0];
    const bool inverted = polarity == -1;

    return { {
        { "ARRIVES", fixed (std::abs (ms), 2) + " ms " + (ms >= 0.0 ? "late" : "early"), theme::white },
        { "POLARITY", inverted ? "Invert" : "Normal", inverted ? theme::warning : theme::white },
        { "GROUP FIT", withSign (t.fitBefore[0], 2) + "  >  " + withSign (t.fitAfter[0], 2),
          t.fitAfter[0] > t.fitBefore[0] ? theme::teal : theme::warning },
        { "GROUP LOW END", withSign (gain, 1) + " dB", gain > 0.05 ? theme::teal : theme::midGrey },
    } };
}
} // namespace

juce::String compareName (const PhaseGroupMemberSnapshot& m)
{
    if (! m.trackName.empty())
        return juce::String::fromUTF8 (m.trackName.c_str());
    return "Track " + juce::String (m.instanceId).paddedLeft ('0', 2);
}

CompareModel describeCompare (const Members& members, std::uint32_t compareTrackId, bool timeOn)
{
    CompareModel model;
    for (const auto& m : members)
    {
        if (model.reference == nullptr && m.isReference)
            model.reference = &m;
        if (model.track == nullptr && m.instanceId == compareTrackId)
            model.track = &m;
    }

    const auto* r = model.reference;
    const auto* t = model.track;
    model.title = r != nullptr && t != nullptr ? "Compare  /  " + compareName (*t) + " vs " + compareName (*r) : juce::String ("Compare");

    model.comparing = r != nullptr && t != nullptr && hasExcerpt (*r) && hasExcerpt (*t) && t->token == r->token
                      && r->wasReference && t->transientAnchor == r->transientAnchor;
    if (! model.comparing)
    {
        model.emptySentence = emptySentenceFor (r, t);
        return model;
    }

    model.sampleRate = t->sampleRate > 0.0 ? t->sampleRate : 48000.0;
    // The track as it sounds against the reference, each with the delay and polarity its own
    // audio path applies. The reference's curve stays in place, so its correction shows in
    // the aligned curve, shifted and flipped against it.
    const auto played = playedOnChannel0 (*t);
    const auto playedReference = playedOnChannel0 (*r);
    model.alignedOffset = playedReference.delay - played.delay;
    model.alignedGain = played.gain * playedReference.gain;
    model.facts = factsFor (*t, model.sampleRate, timeOn);
    model.leftChannelNote = t->channels >= 2 && t->stereoSplit;
    return model;
}

void readCurve (const PhaseGroupMemberSnapshot& m, double offset, float gain, double sampleRate, Curve& out)
{
    const auto& x = m.transient[0];
    const auto n = (double) x.size();
    // Excerpt positions and samples come from saved states too. Positions are combined in
    // double and only those inside the excerpt become indices; samples are interpolated in
    // double, since two neighbours near the float limit overflow a float difference, and a
    // sample that is not finite reads as 0.
    const double base = (double) m.transientAnchor - (double) m.transientStart;
    const auto at = [&x, n] (double k)
    {
        const float sample = k >= 0.0 && k < n ? x[(size_t) k] : 0.0f;
        return std::isfinite (sample) ? (double) sample : 0.0;
    };
    constexpr double largest = std::numeric_limits<float>::max();

    for (int i = 0; i < curvePoints; ++i)
    {
        const double pos = base + ((double) i * 0.02 / 399.0 - 0.005) * sampleRate + offset;
        const double k = std::floor (pos);
        const double f = pos - k;
        const double a = at (k);
        const double b = at (k + 1.0);
        const double v = (f * (b - a) + a) * (double) gain;
        out[(size_t) i] = std::isfinite (pos) && std::isfinite (v) ? (float) std::clamp (v, -largest, largest) : 0.0f;
    }
}
} // namespace phasewell::compare
