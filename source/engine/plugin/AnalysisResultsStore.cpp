#include "engine/plugin/AnalysisResultsStore.h"

#include "engine/PhaseInstanceState.h"
#include "engine/PhaseSessionCoordinator.h"
#include "engine/plugin/StateValues.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace phasewell
{
namespace
{

constexpr int resultsVersion = 1;
constexpr double maxCorrectionMilliseconds = 5.0;

const juce::Identifier channelTag { "Channel" };

// Raw little-endian IEEE-754 floats, in JUCE's MemoryBlock base64 text form.
juce::String encodeFloats (const float* values, size_t count)
{
    juce::MemoryBlock block (count * sizeof (float));
    auto* bytes = static_cast<char*> (block.getData());

    for (size_t i = 0; i < count; ++i)
    {
        std::uint32_t bits = 0;
        std::memcpy (&bits, values + i, sizeof (bits));
        bits = juce::ByteOrder::swapIfBigEndian (bits);
        std::memcpy (bytes + i * sizeof (bits), &bits, sizeof (bits));
    }

    return block.toBase64Encoding();
}

std::vector<float> decodeFloats (const juce::String& text)
{
    if (text.isEmpty() || ! base64SizeIsPlausible (text))
        return {};

    juce::MemoryBlock block;

    if (! block.fromBase64Encoding (text))
        return {};

    const auto count = block.getSize() / sizeof (float);
    std::vector<float> values (count);
    const auto* bytes = static_cast<const char*> (block.getData());

    for (size_t i = 0; i < count; ++i)
    {
        std::uint32_t bits = 0;
        std::memcpy (&bits, bytes + i * sizeof (bits), sizeof (bits));
        bits = juce::ByteOrder::swapIfBigEndian (bits);

        float value = 0.0f;
        std::memcpy (&value, &bits, sizeof (value));
        values[i] = std::isfinite (value) ? value : 0.0f;
    }

    return values;
}

double number (const juce::ValueTree& tree, const char* key, double fallback)
{
    const auto* value = tree.getPropertyPointer (juce::Identifier (key));

    if (value == nullptr)
        return fallback;

    const auto converted = (double) *value;
    return std::isfinite (converted) ? converted : fallback;
}

int signOf (int value) noexcept
{
    return (value > 0) - (value < 0);
}

// The correction delay spans 0 to twice the 5 ms maximum at the given rate.
double maxCorrectionDelaySamples (double sampleRate) noexcept
{
    return std::round (maxCorrectionMilliseconds * sampleRate * 0.001);
}

// A timeline position scaled to another rate, kept inside the 64-bit range.
std::int64_t scalePosition (std::int64_t position, double ratio) noexcept
{
    constexpr double limit = 9.2e18;
    const auto scaled = (double) position * ratio;

    if (! std::isfinite (scaled))
        return 0;

    return (std::int64_t) std::llround (std::clamp (scaled, -limit, limit));
}

// The channel a "Channel" child fills: an index below 1 is channel 0, any other channel 1.
size_t channelOf (const juce::ValueTree& channel)
{
    return (int) channel.getProperty ("index", 0) < 1 ? 0 : 1;
}

// Marks both channels as without result. A channel the loaded tree has no child for goes
// back to what a new instance holds, so it stops playing an earlier result: the audio
// path reads polarityNoTime whenever no analysed delay is in use. A channel about to be
// loaded keeps its values until loadChannel replaces them, so the audio thread meets no
// passing zero delay.
void clearChannelResults (PhaseInstanceState& state, const std::array<bool, 2>& willLoad)
{
    for (size_t ch = 0; ch < 2; ++ch)
    {
        state.polarity[ch].store (0);
        state.autoPolarity[ch].store (false);
        state.autoTime[ch].store (false);
        state.delayAvailable[ch].store (false);
        state.waveAvailable[ch].store (false);

        if (willLoad[ch])
            continue;

        state.polarityNoTime[ch].store (0);
        state.offset[ch].store (0.0);
        state.match[ch].store (0.0);
        state.fitBefore[ch].store (0.0);
        state.fitAfter[ch].store (0.0);
        state.groupGain[ch].store (0.0);
        state.groupGainNoTime[ch].store (0.0);
        state.fittedSeconds[ch].store (0.0);
        state.delay[ch].store (0.0);
    }
}

void appendChannel (juce::ValueTree& root, PhaseInstanceState& state, size_t ch,
                    const PhaseInstanceState::Overview& waveMin, const PhaseInstanceState::Overview& waveMax)
{
    juce::ValueTree channel { channelTag };
    channel.setProperty ("index", (int) ch, nullptr);
    channel.setProperty ("offset", state.offset[ch].load(), nullptr);
    channel.setProperty ("match", state.match[ch].load(), nullptr);
    channel.setProperty ("polarity", (int) state.polarity[ch].load(), nullptr);
    channel.setProperty ("polarityNoTime", (int) state.polarityNoTime[ch].load(), nullptr);
    channel.setProperty ("fitBefore", state.fitBefore[ch].load(), nullptr);
    channel.setProperty ("fitAfter", state.fitAfter[ch].load(), nullptr);
    channel.setProperty ("groupGain", state.groupGain[ch].load(), nullptr);
    channel.setProperty ("groupGainNoTime", state.groupGainNoTime[ch].load(), nullptr);
    channel.setProperty ("fittedSeconds", state.fittedSeconds[ch].load(), nullptr);
    channel.setProperty ("delay", state.delay[ch].load(), nullptr);
    channel.setProperty ("delayAvailable", state.delayAvailable[ch].load(), nullptr);
    channel.setProperty ("autoPolarity", state.autoPolarity[ch].load(), nullptr);
    channel.setProperty ("autoTime", state.autoTime[ch].load(), nullptr);

    if (state.waveAvailable[ch].load())
    {
        channel.setProperty ("waveMin", encodeFloats (waveMin[ch].data(), waveMin[ch].size()), nullptr);
        channel.setProperty ("waveMax", encodeFloats (waveMax[ch].data(), waveMax[ch].size()), nullptr);
    }

    root.appendChild (channel, nullptr);
}

// One "Channel" child into the channel its index names. The polarity, which marks the
// channel's result as present, is stored after everything else.
void loadChannel (PhaseInstanceState& state, const juce::ValueTree& channel, double resultRate)
{
    const size_t ch = channelOf (channel);

    state.offset[ch].store (number (channel, "offset", 0.0));
    state.match[ch].store (number (channel, "match", 0.0));
    state.polarityNoTime[ch].store (signOf ((int) channel.getProperty ("polarityNoTime", 1)));
    state.fitBefore[ch].store (number (channel, "fitBefore", 0.0));
    state.fitAfter[ch].store (number (channel, "fitAfter", 0.0));
    state.groupGain[ch].store (number (channel, "groupGain", 0.0));
    state.groupGainNoTime[ch].store (number (channel, "groupGainNoTime", 0.0));
    state.fittedSeconds[ch].store (number (channel, "fittedSeconds", 0.0));

    // The delay feeds the audio path's delay-line read; keep it inside the correction
    // range of the rate the results were computed at.
    const auto delay = number (channel, "delay", 0.0);
    state.delay[ch].store (delay > 0.0 ? std::min (delay, 2.0 * maxCorrectionDelaySamples (resultRate)) : 0.0);

    state.delayAvailable[ch].store ((bool) channel.getProperty ("delayAvailable", false));
    state.autoPolarity[ch].store ((bool) channel.getProperty ("autoPolarity", false));
    state.autoTime[ch].store ((bool) channel.getProperty ("autoTime", false));

    const auto waveMin = decodeFloats (channel.getProperty ("waveMin").toString());
    const auto waveMax = decodeFloats (channel.getProperty ("waveMax").toString());

    if (waveMin.size() == PhaseInstanceState::overviewSlices && waveMax.size() == PhaseInstanceState::overviewSlices)
    {
        {
            const std::lock_guard<std::mutex> lock (state.resultsMutex);
            std::copy (waveMin.begin(), waveMin.end(), state.waveMin[ch].begin());
            std::copy (waveMax.begin(), waveMax.end(), state.waveMax[ch].begin());
        }
        state.waveAvailable[ch].store (true);
    }

    state.polarity[ch].store (signOf ((int) channel.getProperty ("polarity", 0)));
}

} // namespace

bool hasResultsToSave (const PhaseInstanceState& state)
{
    if (state.token.load() == 0)
        return false;

    const auto status = state.status.load();
    return status == AnalysisStatus::complete || (analysisIsRunning (status) && state.hadResults.load());
}

juce::ValueTree saveAnalysisResults (PhaseInstanceState& state)
{
    juce::ValueTree root { analysisResultsTag };

    if (! hasResultsToSave (state))
        return root;

    root.setProperty ("version", resultsVersion, nullptr);
    root.setProperty ("token", (juce::int64) state.token.load(), nullptr);
    root.setProperty ("wasReference", state.wasReference.load(), nullptr);
    root.setProperty ("members", (int) state.members.load(), nullptr);
    root.setProperty ("key", toLowerHex (state.key.load()), nullptr);
    root.setProperty ("sampleRate", state.resultSampleRate.load(), nullptr);
    // Channel 0's gain is saved with its channel only when the channel has a result, and a
    // reload reads it from there: without one, the summary reads 0 too, so saving the
    // reloaded project writes the same bytes again.
    root.setProperty ("groupGainDb0", state.polarity[0].load() != 0 ? state.groupGain[0].load() : 0.0, nullptr);

    PhaseInstanceState::Overview waveMin {};
    PhaseInstanceState::Overview waveMax {};
    std::array<std::vector<float>, 2> transient;
    std::int64_t transientStart = 0;
    std::int64_t transientAnchor = 0;
    {
        const std::lock_guard<std::mutex> lock (state.resultsMutex);
        transientStart = state.transientStart;
        transientAnchor = state.transientAnchor;
        transient = state.transient;
        waveMin = state.waveMin;
        waveMax = state.waveMax;
    }

    root.setProperty ("transientStart", (juce::int64) transientStart, nullptr);
    root.setProperty ("transientAnchor", (juce::int64) transientAnchor, nullptr);

    for (size_t ch = 0; ch < 2; ++ch)
        if (! transient[ch].empty())
            root.setProperty ("transient" + juce::String ((int) ch),
                              encodeFloats (transient[ch].data(), transient[ch].size()), nullptr);

    for (size_t ch = 0; ch < 2; ++ch)
        if (state.polarity[ch].load() != 0)
            appendChannel (root, state, ch, waveMin, waveMax);

    return root;
}

void loadAnalysisResults (PhaseInstanceState& state, const juce::ValueTree& results)
{
    if (! results.isValid() || ! results.hasType (analysisResultsTag))
        return;

    if ((int) results.getProperty ("version", 0) != resultsVersion)
        return;

    const auto token = (std::uint32_t) (std::uint64_t) (juce::int64) results.getProperty ("token", (juce::int64) 0);

    if (token == 0)
        return;

    const auto resultRate = number (results, "sampleRate", 0.0);

    if (! (resultRate > 0.0))
        return;

    const auto key = (std::uint64_t) results.getProperty ("key", "0").toString().getHexValue64();

    if (analysisIsRunning (state.status.load()))
        return;

    // Of several instances restored from one saved state only the first keeps the results.
    // The key is taken in the same step as the test, so restores running side by side on
    // different threads cannot both find it free.
    if (! PhaseSessionCoordinator::instance().claimResultKey (state, key))
        return;

    std::array<bool, 2> willLoad {};

    for (const auto& child : results)
        if (child.hasType (channelTag))
            willLoad[channelOf (child)] = true;

    clearChannelResults (state, willLoad);

    for (const auto& child : results)
        if (child.hasType (channelTag))
            loadChannel (state, child, resultRate);

    std::array<std::vector<float>, 2> transient {
        decodeFloats (results.getProperty ("transient0").toString()),
        decodeFloats (results.getProperty ("transient1").toString())
    };

    {
        const std::lock_guard<std::mutex> lock (state.resultsMutex);
        state.transientStart = (juce::int64) results.getProperty ("transientStart", (juce::int64) 0);
        state.transientAnchor = (juce::int64) results.getProperty ("transientAnchor", (juce::int64) 0);
        state.transient[0] = std::move (transient[0]);
        state.transient[1] = std::move (transient[1]);
        state.analysedReferenceId = 0;
    }

    state.wasReference.store ((bool) results.getProperty ("wasReference", false));
    state.members.store ((int) results.getProperty ("members", 0));
    state.resultSampleRate.store (resultRate);
    state.token.store (token);
    state.failureReason.store (FailureReason::none);
    state.status.store (AnalysisStatus::complete, std::memory_order_release);

    const auto currentRate = state.sampleRate.load();

    if (currentRate > 0.0)
        adaptAnalysisResultsToSampleRate (state, currentRate);
}

void adaptAnalysisResultsToSampleRate (PhaseInstanceState& state, double newRate)
{
    const auto oldRate = state.resultSampleRate.load();

    if (! (newRate > 0.0) || ! (oldRate > 0.0) || std::abs (newRate - oldRate) < 0.5)
        return;

    const auto ratio = newRate / oldRate;
    const auto maxDelay = (double) std::lround (maxCorrectionMilliseconds * newRate * 0.001);

    for (size_t ch = 0; ch < 2; ++ch)
    {
        // Results from a wildly different rate can overflow; a lost offset reads as 0.
        auto offset = state.offset[ch].load() * ratio;

        if (! std::isfinite (offset))
            offset = 0.0;

        state.offset[ch].store (offset);
        state.delay[ch].store (state.delayAvailable[ch].load()
                                   ? std::clamp (maxDelay - offset, 0.0, 2.0 * maxDelay)
                                   : maxDelay);
    }

    {
        const std::lock_guard<std::mutex> lock (state.resultsMutex);
        state.transient[0].clear();
        state.transient[1].clear();
        state.transientStart = scalePosition (state.transientStart, ratio);
        state.transientAnchor = scalePosition (state.transientAnchor, ratio);
    }

    state.resultSampleRate.store (newRate);
}

} // namespace phasewell
