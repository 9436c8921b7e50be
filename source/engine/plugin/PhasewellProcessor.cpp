/*
 * Delays and polarity-flips a track's audio according to its parameters and to analysis results
 * kept in a PhaseInstanceState shared with the group. In processBlock the raw input goes to the
 * captures first, then correctBlock sends it down two paths: a dry ring with just the reported
 * latency, and per-channel delay lines with the correction. bypassMix fades between them.
 * Parameters and results become one delay and one gain per channel through readCorrectionSettings
 * and channelTarget. prepareToPlay must size the lines before audio is corrected, and a 500 ms
 * timer handles group upkeep and host notifications.
 */
#include "engine/plugin/PhasewellProcessor.h"

#include "engine/LaneCorrection.h"
#include "engine/PhaseCaptureFeed.h"
#include "engine/PhaseInstanceState.h"
#include "engine/PhaseSessionCoordinator.h"
#include "engine/plugin/AnalysisResultsStore.h"
#include "editor/PhasewellEditor.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace
{
using phasewell::PhaseInstanceState;
using phasewell::PhaseSessionCoordinator;

// Length of the bypass, delay and polarity ramps: 960 samples at 48 kHz.
constexpr double rampSeconds = 0.02;
constexpr double captureCapacitySeconds = 30.0;

// The parameters that choose which delay and polarity the correction path plays.
constexpr const char* correctionOptionIds[] { "coherenceEnabled", "polarityInverted", "applyAnalysisRecommendation",
                                              "applyAnalysisTimeAlignment", "alignTime", "polarityMode",
                                              "timeAlignmentEnabled", "delayMilliseconds" };

// Raw value rules shared by every reader of the parameters.
bool isOn (float rawValue) noexcept { return rawValue > 0.5f; }

int groupFromRaw (float rawValue) noexcept
{
    // lround has no defined result for NaN or infinity, so those fall back to the first group.
    // Finite values are rounded and held to 0..7, matching the eight entries of the groupId
    // choice: 7.6 rounds to 8 and becomes 7.
    if (! std::isfinite (rawValue))
        return 0;
    return (int) std::clamp (std::lround (rawValue), 0L, 7L);
}

int choiceIndexFromRaw (float rawValue) noexcept
{
    if (! std::isfinite (rawValue))
        return 0;
    // Adding 0.5 before truncating rounds to the nearest index for the non-negative values a
    // choice holds: 1.6 becomes 2.
    return (int) (rawValue + 0.5f);
}

// Non-finite input is read as silence, so a NaN from the host never reaches the
// delay lines, the dry rings or the captures.
inline float finiteOrZero (float x) noexcept
{
    return (std::bit_cast<uint32_t> (x) & 0x7f800000u) == 0x7f800000u ? 0.0f : x;
}

void replaceNonFiniteInput (juce::AudioBuffer<float>& buffer, int numChannels)
{
    // The first pass only reads, and the block is rewritten only if that pass found something. The
    // largest finite exponent, 0x7f000000, becomes 0x7f800000 after the addition and leaves the
    // top bit clear, while 0x7f800000 becomes 0x80000000 and sets it.
    const int numSamples = buffer.getNumSamples();
    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* data = buffer.getWritePointer (ch);
        // A non-finite float has every exponent bit set; adding one to the exponent then
        // carries into the top bit, and only then. An OR over the block finds any such
        // sample in a loop the compiler turns into vector code.
        uint32_t carries = 0;
        for (int i = 0; i < numSamples; ++i)
            carries |= (std::bit_cast<uint32_t> (data[i]) & 0x7f800000u) + 0x00800000u;

        if ((carries & 0x80000000u) != 0)
            for (int i = 0; i < numSamples; ++i)
                data[i] = finiteOrZero (data[i]);
    }
}

// Gives every parameter the version hint 1. Some plug-in formats order parameters by this hint, so
// changing it for an existing id can disturb saved automation.
juce::ParameterID idOf (const char* parameterId) { return { parameterId, 1 }; }

std::unique_ptr<juce::AudioParameterBool> makeBool (const char* id, const char* name, bool defaultValue,
                                                    bool automatable = true)
{
    return std::make_unique<juce::AudioParameterBool> (
        idOf (id), name, defaultValue, juce::AudioParameterBoolAttributes().withAutomatable (automatable));
}

std::unique_ptr<juce::AudioParameterChoice> makeChoice (const char* id, const char* name,
                                                        const juce::StringArray& choices,
                                                        bool automatable = true)
{
    // The 0 is the default index, so the first entry of each list is the default.
    return std::make_unique<juce::AudioParameterChoice> (
        idOf (id), name, choices, 0, juce::AudioParameterChoiceAttributes().withAutomatable (automatable));
}

std::unique_ptr<juce::AudioParameterFloat> makeFloat (const char* id, const char* name, float minimum,
                                                      float maximum, float interval, float defaultValue,
                                                      const char* label, bool automatable = true)
{
    return std::make_unique<juce::AudioParameterFloat> (
        idOf (id), name, juce::NormalisableRange<float> (minimum, maximum, interval, 1.0f), defaultValue,
        juce::AudioParameterFloatAttributes().withLabel (label).withAutomatable (automatable));
}
} // namespace

// The parameters and flags the correction path reads once per block.
struct PhasewellProcessor::CorrectionSettings
{
    // The user's side of the correction, from readCorrectionOptions.
    phasewell::CorrectionOptions options;
    // Group correction is on and this track has not opted out through correctionBypass.
    bool autoActive;
    // Upper limit for a channel's delay in samples, one less than the line length. DelayTap relies
    // on it.
    double longestDelay;
};

// Where one channel's correction is headed: its delay (none while the analysed delay is
// not a number: the channel then keeps the one it has) and its polarity gain.
struct PhasewellProcessor::ChannelTarget
{
    std::optional<double> delay;
    float gain;
};

//==============================================================================
PhasewellProcessor::PhasewellProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "PHASEWELL_STATE", createParameterLayout())
{
    // The pointers are looked up once, so the audio thread reads plain atomics without searching
    // by name. They are dereferenced without a null test later, so each id here must also exist in
    // createParameterLayout.
    raw.groupId = parameters.getRawParameterValue ("groupId");
    raw.pluginBypassed = parameters.getRawParameterValue ("pluginBypassed");
    raw.phaseReference = parameters.getRawParameterValue ("phaseReference");
    raw.applyAnalysisRecommendation = parameters.getRawParameterValue ("applyAnalysisRecommendation");
    raw.coherenceEnabled = parameters.getRawParameterValue ("coherenceEnabled");
    raw.polarityInverted = parameters.getRawParameterValue ("polarityInverted");
    raw.timeAlignmentEnabled = parameters.getRawParameterValue ("timeAlignmentEnabled");
    raw.applyAnalysisTimeAlignment = parameters.getRawParameterValue ("applyAnalysisTimeAlignment");
    raw.delayMilliseconds = parameters.getRawParameterValue ("delayMilliseconds");
    raw.alignTime = parameters.getRawParameterValue ("alignTime");
    raw.polarityMode = parameters.getRawParameterValue ("polarityMode");

    // Must come before the calls below: installCallbacks and groupAppearanceDigest dereference the
    // state, and syncGroupSettings returns at once without it.
    instanceState = PhaseSessionCoordinator::instance().registerInstance();
    installCallbacks();
    // Takes the present appearance as the baseline, so the first timer tick doesn't report it to
    // the host as a change.
    lastNotifiedAppearance = groupAppearanceDigest();
    syncGroupSettings();
    for (const auto* id : correctionOptionIds)
        parameters.addParameterListener (id, this);
    // Listeners hear about changes only, so the starting values are mirrored by hand.
    mirrorCorrectionOptions();
    // Neither syncGroupSettings nor parameterChanged touches autoCorrection, so it gets its
    // starting value here.
    instanceState->autoCorrection.store (parameterIsOn ("autoCorrectionEnabled"));
    // Started last, because timerCallback uses the instance state without a null test.
    startTimer (500);
}

PhasewellProcessor::~PhasewellProcessor()
{
    // The timer and the listeners both reach instanceState, so they are stopped before it is
    // unregistered and released.
    stopTimer();
    for (const auto* id : correctionOptionIds)
        parameters.removeParameterListener (id, this);
    PhaseSessionCoordinator::instance().unregisterInstance (instanceState);
    instanceState.reset();
}

juce::AudioProcessorValueTreeState::ParameterLayout PhasewellProcessor::createParameterLayout()
{
    // Shown as "Group 1" to "Group 8", stored as indices 0 to 7.
    juce::StringArray groups;
    for (int group = 1; group <= 8; ++group)
        groups.add ("Group " + juce::String (group));

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // The ids are the keys under which values are saved and which the lookups in this class use,
    // so renaming one loses its saved value. A trailing false keeps a parameter out of host
    // automation.
    layout.add (makeChoice ("groupId", "Group", groups),
                makeBool ("pluginBypassed", "Bypass", false),
                makeBool ("phaseReference", "Phase Reference", false),
                makeBool ("autoCorrectionEnabled", "Automatic Group Correction", false, false),
                makeBool ("applyAnalysisRecommendation", "Apply Polarity Recommendation", false),
                makeBool ("coherenceEnabled", "Phase Coherence", true),
                makeBool ("polarityInverted", "Invert Polarity", false),
                makeBool ("timeAlignmentEnabled", "Time Alignment", false),
                makeBool ("applyAnalysisTimeAlignment", "Apply Analysis Time Alignment", false),
                makeFloat ("delayMilliseconds", "Delay", 0.0f, 50.0f, 0.01f, 0.0f, "ms"),
                makeFloat ("captureLengthSeconds", "Capture Length", 15.0f, 30.0f, 1.0f, 20.0f, "s", false),
                makeBool ("alignTime", "Time Alignment Result", true),
                makeChoice ("polarityMode", "Polarity Mode", { "Auto", "Normal", "Invert" }),
                makeChoice ("uiScale", "Window Size", { "Auto", "80%", "90%", "100%", "115%" }, false));
    return layout;
}

//==============================================================================
float PhasewellProcessor::rawParameter (const char* parameterId) const noexcept
{
    if (auto* value = parameters.getRawParameterValue (parameterId))
        return value->load();
    // An unknown id reads as 0, which parameterIsOn reports as off.
    return 0.0f;
}

bool PhasewellProcessor::parameterIsOn (const char* parameterId) const noexcept
{
    return isOn (rawParameter (parameterId));
}

void PhasewellProcessor::setParameterNotifyingHost (const char* parameterId, float normalisedValue)
{
    // Takes the value on the normalised 0..1 scale, not in the parameter's own unit. An unknown id
    // is ignored.
    if (auto* parameter = parameters.getParameter (parameterId))
        parameter->setValueNotifyingHost (normalisedValue);
}

void PhasewellProcessor::installCallbacks()
{
    // Held across all three assignments, so code that takes callbackMutex finds either none of
    // them or the full set. The callbacks capture this and must not be called once the processor
    // is gone.
    std::lock_guard<std::mutex> lock (instanceState->callbackMutex);

    instanceState->applyAutoCorrection = [this] (bool on)
    {
        setParameterNotifyingHost ("autoCorrectionEnabled", on ? 1.0f : 0.0f);
    };

    instanceState->applyReference = [this] (bool on)
    {
        setParameterNotifyingHost ("phaseReference", on ? 1.0f : 0.0f);
        // Updates isReference right away instead of at the next block or timer tick, so whoever
        // asked for the change can read it back from the shared state.
        syncGroupSettings();
    };

    instanceState->applyParameter = [this] (const char* parameterId, float normalisedValue)
    {
        if (parameterId == nullptr)
            return;
        if (auto* parameter = parameters.getParameter (parameterId))
            if (std::abs (parameter->getValue() - normalisedValue) > 1.0e-6f)
                parameter->setValueNotifyingHost (normalisedValue);
    };
}

void PhasewellProcessor::syncGroupSettings()
{
    // Runs from the audio thread, the timer and the applyReference callback, so it works on
    // atomics alone and takes no lock.
    if (instanceState == nullptr)
        return;

    // Written only when they change: this runs on every block, and each store of an atomic
    // in the default order is a locked instruction.
    const int group = groupFromRaw (raw.groupId->load());
    if (instanceState->groupId.load() != group)
        instanceState->groupId.store (group);

    const bool reference = isOn (raw.phaseReference->load());
    if (instanceState->isReference.load() != reference)
        instanceState->isReference.store (reference);
}

// Other instances' windows draw this track as it plays, from the shared state: the options
// are mirrored there when a parameter among them changes (on whichever thread changes it)
// and when the rate moves the base delay, not on every block. The timer mirrors them once
// more, should two threads have changed them at the same moment.
void PhasewellProcessor::parameterChanged (const juce::String&, float)
{
    mirrorCorrectionOptions();
}

void PhasewellProcessor::mirrorCorrectionOptions() noexcept
{
    // Stores the options as one value, so a reader gets a set that belongs together and not a
    // mixture of old and new fields.
    if (instanceState != nullptr)
        instanceState->correctionOptions.store (readCorrectionOptions());
}

float PhasewellProcessor::captureProgress (double& targetSeconds) const
{
    targetSeconds = 0.0;
    if (instanceState == nullptr)
        return 0.0f;

    // The first capture speaks for both channels. A target of 960000 samples at 48 kHz reports 20
    // s, and 240000 samples written then give a progress of 0.25.
    const auto& capture = instanceState->captures[0];
    const auto target = capture.targetLength.load();
    // The host may not have set a rate yet; 48 kHz then stands in so the division stays valid.
    const double rate = getSampleRate() > 0.0 ? getSampleRate() : 48000.0;
    targetSeconds = (double) target / rate;

    // No length has been set: this returns before the division by target below.
    if (target == 0)
        return 0.0f;

    const auto written = capture.samplesWritten.load();
    // Clamped, so that a count beyond the target still reads as 1.
    return std::clamp ((float) ((double) written / (double) target), 0.0f, 1.0f);
}

bool PhasewellProcessor::autoTimingActive() const
{
    if (instanceState == nullptr)
        return false;

    // Group correction must be on, the track not opted out and alignTime on. After that one
    // channel with a usable analysed delay is enough.
    const auto& state = *instanceState;
    if (! state.autoCorrection.load() || state.correctionBypass.load() || raw.alignTime->load() < 0.5f)
        return false;

    for (int ch = 0; ch < 2; ++ch)
        if (state.autoTime[ch].load() && state.delayAvailable[ch].load())
            return true;

    return false;
}

bool PhasewellProcessor::hasAutoRecommendation() const
{
    if (instanceState == nullptr)
        return false;

    // Unlike autoTimingActive, this ignores the switches and asks just whether the results
    // recommend anything, so it can be true while nothing is applied.
    for (int ch = 0; ch < 2; ++ch)
        if (instanceState->autoPolarity[ch].load() || instanceState->autoTime[ch].load())
            return true;

    return false;
}

//==============================================================================
void PhasewellProcessor::timerCallback()
{
    // Also done per block, but a host may stop calling processBlock, and group changes must still
    // reach the shared state.
    syncGroupSettings();
    mirrorCorrectionOptions();

    auto& state = *instanceState;
    // An instance that is not a reference leaves this to those that are, so the coordinator is
    // asked only where a duplicate can exist.
    if (state.isReference.load())
        PhaseSessionCoordinator::instance().resolveDuplicateReferences (state.groupId.load());

    bool stateChanged = false;
    const auto token = state.token.load();
    // A new token is noted only once the status is complete. Until then lastNotifiedToken keeps
    // its old value, so a later tick still catches the result.
    if (token != lastNotifiedToken && state.status.load() == phasewell::AnalysisStatus::complete)
    {
        lastNotifiedToken = token;
        stateChanged = true;
    }

    // Other instances' windows change these options too, so they are watched here.
    if (const auto options = trackOptionBits(); options != lastNotifiedTrackOptions.exchange (options))
        stateChanged = true;
    if (const auto appearance = groupAppearanceDigest(); appearance != lastNotifiedAppearance.exchange (appearance))
        stateChanged = true;

    // One notification covers whatever changed in this tick. It tells the host that saved state
    // outside the parameters has changed, which parameter notifications would not convey.
    if (stateChanged)
        updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));
}

std::uint64_t PhasewellProcessor::groupAppearanceDigest() const
{
    const auto appearance = PhaseSessionCoordinator::instance().groupAppearance (instanceState->groupId.load());
    // Folds name and colour into one number, used only to notice a change. The multiplier is odd,
    // so different colours keep different products in 64 bits. std::hash may give other values in
    // another run, so the digest must not be saved.
    return std::hash<std::string> {} (appearance.name) ^ ((std::uint64_t) appearance.colour * 0x9e3779b97f4a7c15ull);
}

std::uint8_t PhasewellProcessor::trackOptionBits() const noexcept
{
    // Bit 0 is correctionBypass and bit 1 is stereoSplit, so both on give 3.
    return (std::uint8_t) ((instanceState->correctionBypass.load() ? 1 : 0) | (instanceState->stereoSplit.load() ? 2 : 0));
}

void PhasewellProcessor::updateTrackProperties (const juce::AudioProcessor::TrackProperties& properties)
{
#if JUCE_MAJOR_VERSION >= 8
    // A host may leave out either property: a missing name becomes empty and a missing colour 0.
    const juce::String name = properties.name.has_value() ? properties.name->trim() : juce::String();
    const uint32_t colour = properties.colour.has_value() ? properties.colour->getARGB() : 0u;
#else
    // An unknown colour comes as transparent black, whose ARGB value is 0.
    const juce::String name = properties.name.trim();
    const uint32_t colour = properties.colour.getARGB();
#endif

    {
        // The name is a string and needs the lock; the colour fits in an atomic and is stored
        // outside it.
        std::lock_guard<std::mutex> lock (instanceState->stateMutex);
        instanceState->trackName = name.toStdString();
    }
    instanceState->trackColour.store (colour);
}

bool PhasewellProcessor::isBusesLayoutSupported (const juce::AudioProcessor::BusesLayout& layouts) const
{
    // Input and output must match, both mono or both stereo. Mono to stereo is refused.
    const auto in = layouts.getMainInputChannelSet();
    return in == layouts.getMainOutputChannelSet()
        && (in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo());
}

//==============================================================================
void PhasewellProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    // A rate that is zero, negative or not finite becomes 1, and the block size is at least 1, so
    // the sizes computed below stay valid.
    const double sr = std::isfinite (sampleRate) ? std::max (sampleRate, 1.0) : 1.0;
    const int blockSize = std::max (maximumExpectedSamplesPerBlock, 1);
    // Some hosts prepare again, unchanged, when playback starts: an armed capture waits on.
    const bool unchangedSetup = preparedBlockSize == blockSize && currentSampleRate == sr;
    // Must follow the comparison above, which needs the previous rate and block size.
    // releaseResources sets preparedBlockSize to 0, so preparing after a release counts as a new
    // setup.
    currentSampleRate = sr;
    preparedBlockSize = blockSize;
    const auto numOutputs = (size_t) std::max (getTotalNumOutputChannels(), 0);

    // Two channels whatever the layout, matching the mono and stereo layouts accepted. An
    // unchanged size avoids a new allocation.
    if (dryBuffer.getNumChannels() != 2 || dryBuffer.getNumSamples() != blockSize)
        dryBuffer.setSize (2, blockSize);

    // Listening to the group's original sound has the same effect as bypass: a mix of 1 is dry, 0
    // is corrected. The value is set without a ramp, so playback doesn't open with a fade.
    const bool listen = PhaseSessionCoordinator::instance().groupListenOriginal (groupFromRaw (raw.groupId->load()));
    bypassMix.reset (sr, rampSeconds);
    bypassMix.setCurrentAndTargetValue (isOn (raw.pluginBypassed->load()) || listen ? 1.0f : 0.0f);

    // Holds 65 ms, enough for 5 ms of latency plus the longest manual delay of 50 ms. At 48 kHz
    // this gives 3120 + 4 = 3124 samples, and so a longest delay of 3123.
    delayLineLength = (int32_t) std::ceil (sr * 65.0 * 0.001) + 4;
    delayLines.assign (numOutputs, std::vector<float> ((size_t) delayLineLength, 0.0f));
    writeIndices.assign (numOutputs, 0);

    // 5 ms, or 240 samples at 48 kHz. Hosts compensate for the reported latency, so a channel
    // delayed by less than this sounds earlier than its input was placed, and one delayed by more
    // sounds later.
    latencySamples = (int32_t) std::lround (5.0 * sr * 0.001);
    for (auto& capture : instanceState->captures)
        capture.latencySamples = latencySamples;
    setLatencySamples (latencySamples);

    // One slot more than the latency: with 241 slots, the slot after the write position was
    // written exactly 240 samples ago.
    dryDelayLines.assign (numOutputs, std::vector<float> ((size_t) latencySamples + 1, 0.0f));
    dryWriteIndex = 0;

    transitions.assign (numOutputs, FractionalDelayTransition());
    for (auto& transition : transitions)
    {
        transition.reset (sr, rampSeconds);
        // At rest on the bare latency. A channel whose analysed delay is not a number keeps this
        // value in startCorrectionAtCurrentTargets.
        transition.from = transition.to = (double) latencySamples;
    }

    for (auto& gain : polarityGains)
    {
        gain.reset (sr, rampSeconds);
        gain.setCurrentAndTargetValue (1.0f);
    }

    auto& state = *instanceState;
    // Held to the end of the function, so the calls below must not lock captureMutex again:
    // std::mutex is not recursive.
    const std::lock_guard<std::mutex> captureLock (state.captureMutex);
    // 30 s of audio, 1440000 samples at 48 kHz, which covers the longest captureLengthSeconds
    // setting.
    const auto captureSize = (size_t) std::ceil (sr * captureCapacitySeconds);
    const bool keepArmed = unchangedSetup && state.preparedCaptureSize == captureSize;
    if (! keepArmed)
        state.captureReady.store (false); // an armed member stays in its job throughout
    // What was learned about the two channels belongs to the previous setup, so the comparison in
    // updateStereoIdentity starts afresh.
    state.identicalSeen.store (false);
    state.channelsDiffer.store (false);

    // A buffer the analysis worker holds refuses; the worker prepares it at this size when it
    // lets go.
    state.preparedCaptureSize = captureSize;
    const auto prepareCapture = [&] (phasewell::PhaseCaptureBuffer& capture) {
        return keepArmed ? capture.prepareKeepingArmed (captureSize) : capture.prepare (captureSize);
    };
    // Both results are taken before they are combined. Calling prepareCapture inside the && would
    // skip the second buffer when the first refuses.
    const bool firstPrepared = prepareCapture (state.captures[0]);
    const bool secondPrepared = prepareCapture (state.captures[1]);

    state.numChannels.store ((int32_t) numOutputs);
    // The rate and the rescaled results must be in place before startCorrectionAtCurrentTargets
    // reads the delays, which would otherwise still count samples of the old rate.
    state.sampleRate.store (sr);
    phasewell::adaptAnalysisResultsToSampleRate (state, sr);
    state.captureReady.store (firstPrepared && secondPrepared);

    syncGroupSettings();
    // The base delay depends on the latency and the rate just set, so the mirrored options are out
    // of date although no parameter has changed.
    mirrorCorrectionOptions();
    startCorrectionAtCurrentTargets();
}

// Hosts prepare again on rate or block-size changes, some at every start of playback:
// the delays and polarities in force go on from the first block, without a sweep from
// the bare latency.
void PhasewellProcessor::startCorrectionAtCurrentTargets() noexcept
{
    const auto settings = readCorrectionSettings();
    const int numChannels = std::min ((int) transitions.size(), (int) polarityGains.size());
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto target = channelTarget (settings, ch);
        auto& transition = transitions[(size_t) ch];
        // Both ends are set and the transition stays inactive, so no crossfade runs.
        if (target.delay.has_value())
            transition.from = transition.to = *target.delay;
        polarityGains[(size_t) ch].setCurrentAndTargetValue (target.gain);
    }
}

void PhasewellProcessor::releaseResources()
{
    {
        // A capture must not be prepared or handed over while it is being cancelled. The zero
        // sizes make the next prepareToPlay start from scratch instead of keeping an armed
        // capture.
        const std::lock_guard<std::mutex> captureLock (instanceState->captureMutex);
        instanceState->captureReady.store (false);
        instanceState->preparedCaptureSize = 0;
        preparedBlockSize = 0;
        for (auto& capture : instanceState->captures)
            capture.cancel();
    }

    // applyCorrection and keepCorrectionLinesCurrent take their channel counts from these vectors,
    // so both do nothing until the next prepareToPlay.
    delayLines.clear();
    writeIndices.clear();
    transitions.clear();
}

//==============================================================================
void PhasewellProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    const int numInputs = std::min (getTotalNumInputChannels(), buffer.getNumChannels());
    const int numOutputs = std::min (getTotalNumOutputChannels(), buffer.getNumChannels());

    replaceNonFiniteInput (buffer, numInputs);
    syncGroupSettings();

    // Both steps need the track's own input, so they come before correctBlock, which writes its
    // result over the same buffer.
    updateStereoIdentity (buffer, numInputs);
    feedCaptures (buffer, numInputs);

    // Output channels without an input arrive with undefined content.
    for (int ch = numInputs; ch < numOutputs; ++ch)
        buffer.clear (ch, 0, numSamples);

    const int crossfadeChannels = std::min ({ numOutputs, numInputs, dryBuffer.getNumChannels() });

    const bool listen = PhaseSessionCoordinator::instance().groupListenOriginal (instanceState->groupId.load());
    // The target is set once per host block, and the ramp then moves inside applyBypassCrossfade,
    // so it runs on across slices without restarting.
    bypassMix.setTargetValue (isOn (raw.pluginBypassed->load()) || listen ? 1.0f : 0.0f);

    // The dry path holds only the block size announced in prepareToPlay, and hosts may
    // send longer blocks: those are corrected in slices of the announced size, which
    // sound exactly as the same audio in blocks of that size would.
    const int sliceLength = dryBuffer.getNumSamples();
    // A length of 0 means nothing has been prepared. It must not reach the loop below, whose step
    // would be 0 and which would never end.
    if (sliceLength <= 0 || numSamples <= sliceLength)
    {
        correctBlock (buffer, numInputs, crossfadeChannels);
        return;
    }

    auto* const* channels = buffer.getArrayOfWritePointers();
    const int sliceChannels = std::max (numInputs, numOutputs);
    for (int start = 0; start < numSamples; start += sliceLength)
    {
        // The slice refers to the host's memory and copies nothing, so the result lands in the
        // original buffer. A block of 1200 samples with 512 announced is processed as 512, 512 and
        // 176.
        juce::AudioBuffer<float> slice (channels, sliceChannels, start, std::min (sliceLength, numSamples - start));
        correctBlock (slice, numInputs, crossfadeChannels);
    }
}

void PhasewellProcessor::correctBlock (juce::AudioBuffer<float>& block, int numInputChannels, int crossfadeChannels)
{
    const bool dryFits = dryBuffer.getNumSamples() >= block.getNumSamples();
    // Must run before applyCorrection, which overwrites the input. If the dry buffer is too short
    // the ring is still fed, so its history stays continuous.
    delayDry (block, dryFits ? &dryBuffer : nullptr);
    applyCorrection (block, numInputChannels);

    // With the ramp at rest on 0 the corrected audio is already the output, and the mix is
    // skipped.
    if (dryFits && (bypassMix.isSmoothing() || bypassMix.getTargetValue() > 0.0f))
        applyBypassCrossfade (block, crossfadeChannels);
}

void PhasewellProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    const int numChannels = buffer.getNumChannels();
    replaceNonFiniteInput (buffer, numChannels);
    // Must read the buffer before delayDry replaces the input with delayed audio. Captures, the
    // stereo comparison and the ramps stand still during a host bypass.
    keepCorrectionLinesCurrent (buffer, numChannels);

    // The output is delayed by the reported latency, so the track stays in time with the others
    // while bypassed. A block that doesn't fit the dry buffer is delayed in place, which delayDry
    // allows.
    if (dryBuffer.getNumSamples() >= numSamples && dryBuffer.getNumChannels() >= std::min (numChannels, 2))
    {
        delayDry (buffer, &dryBuffer);
        for (int ch = 0; ch < std::min (numChannels, dryBuffer.getNumChannels()); ++ch)
            buffer.copyFrom (ch, 0, dryBuffer, ch, 0, numSamples);
    }
    else
    {
        delayDry (buffer, &buffer);
    }
}

// While the host bypasses us the correction lines still take the input, so that
// returning to processBlock plays the current audio and not the last few ms from before
// the bypass.
void PhasewellProcessor::keepCorrectionLinesCurrent (const juce::AudioBuffer<float>& buffer, int numChannels) noexcept
{
    const int channels = std::min ({ numChannels, (int) delayLines.size(), (int) writeIndices.size() });
    const int numSamples = buffer.getNumSamples();
    for (int ch = 0; ch < channels; ++ch)
    {
        auto& line = delayLines[(size_t) ch];
        const int size = (int) line.size();
        if (size <= 0)
            continue;

        const auto* input = buffer.getReadPointer (ch);
        // Uses the write position applyCorrection continues from, so the line holds one unbroken
        // stretch of input.
        int w = writeIndices[(size_t) ch];
        for (int i = 0; i < numSamples; ++i)
        {
            line[(size_t) w] = input[i];
            w = (w + 1 == size) ? 0 : w + 1;
        }
        writeIndices[(size_t) ch] = w;
    }
}

void PhasewellProcessor::updateStereoIdentity (const juce::AudioBuffer<float>& buffer, int numInputChannels)
{
    auto& state = *instanceState;
    const int numSamples = buffer.getNumSamples();
    // One differing sample settles the question until prepareToPlay clears the flag, so later
    // blocks skip the scan.
    if (numInputChannels < 2 || numSamples < 1 || state.channelsDiffer.load())
        return;

    const auto* left = buffer.getReadPointer (0);
    const auto* right = buffer.getReadPointer (1);
    bool audible = false;

    for (int i = 0; i < numSamples; ++i)
    {
        if (std::abs (left[i] - right[i]) > 1.0e-6f)
        {
            state.channelsDiffer.store (true);
            return;
        }
        // Silence is identical on both sides and proves nothing, so identicalSeen also needs a
        // sample above 1e-4. Testing the left side is enough, since the right is within 1e-6 of it
        // here.
        audible = audible || std::abs (left[i]) > 1.0e-4f;
    }

    if (audible)
        state.identicalSeen.store (true);
}

void PhasewellProcessor::feedCaptures (const juce::AudioBuffer<float>& buffer, int numInputChannels)
{
    auto* playHead = getPlayHead();
    // Without a play head or a position there is no way to tell where the block belongs in the
    // song, so it is not captured.
    if (playHead == nullptr)
        return;

    const auto position = playHead->getPosition();
    if (! position.hasValue())
        return;

    // A host may report a position without a sample time; the feed then gets an empty value rather
    // than a made-up 0.
    std::optional<int64_t> time;
    if (const auto samples = position->getTimeInSamples(); samples.hasValue())
        time = (int64_t) *samples;

    phasewell::feedCaptureBlock (PhaseSessionCoordinator::instance(), *instanceState, position->getIsPlaying(), time,
                                 buffer.getArrayOfReadPointers(), numInputChannels, (size_t) buffer.getNumSamples());
}

//==============================================================================
float PhasewellProcessor::readFractional (const std::vector<float>& line, double delay, int writeIndex) noexcept
{
    const auto size = (int) line.size();
    if (size == 0)
        return 0.0f;

    // Interpolates linearly between two neighbours. With 8 samples, write index 2 and delay 3.5
    // the position is -1.5, wraps to 6.5 and reads half of sample 6 and half of sample 7.
    double position = (double) writeIndex - delay;
    if (position < 0.0)
        position += size;
    else if (position >= size)
        position -= size;

    // Written as a negation because every comparison with NaN is false, so NaN enters this branch
    // too.
    if (! (position >= 0.0 && position < size))
    {
        // Far outside the line: fold it in, and read silence for a delay that is not a number.
        if (! std::isfinite (position))
            return 0.0f;
        position = std::fmod (position, (double) size);
        if (position < 0.0)
            position += size;
        // Adding the size to a tiny negative remainder can round up to the size itself, one past
        // the last sample.
        if (position >= size)
            position = 0.0;
    }

    const int index = std::min ((int) position, size - 1);
    const float fraction = (float) (position - index);
    const int next = index + 1 == size ? 0 : index + 1;
    return (1.0f - fraction) * line[(size_t) index] + fraction * line[(size_t) next];
}

namespace
{
// A read position a fixed delay behind the write position of a delay line, moved
// along with it. It reads what readFractional reads for the same delay (which must
// lie in [0, size - 1]), but works the interpolation out once per block, and it
// walks the line in stretches without wrap-around tests.
struct DelayTap
{
    DelayTap (double delay, int writeIndex, int lineSize) noexcept : size (lineSize)
    {
        const double whole = std::floor (delay);
        const double rest = delay - whole;
        // A fractional delay lies between two samples, and first is the older one. Size 8, write
        // index 2 and delay 3.5 give 2 - 3 - 1 = -2, wrapped to 6, with second at 7 and both
        // weights 0.5. A whole delay puts its full weight on first. One wrap is enough because the
        // delay is below the line length.
        first = writeIndex - (int) whole - (rest > 0.0 ? 1 : 0);
        if (first < 0)
            first += size;
        second = first + 1 == size ? 0 : first + 1;
        firstWeight = rest > 0.0 ? (float) rest : 1.0f;
        secondWeight = 1.0f - firstWeight;
    }

    // Samples the tap can move before one of its two positions passes the end of the line.
    int room() const noexcept { return size - std::max (first, second); }

    float read (const float* line, int offset) const noexcept
    {
        // Holds for offsets below room(); beyond that one of the two indices would leave the line.
        return firstWeight * line[first + offset] + secondWeight * line[second + offset];
    }

    void advance (int count) noexcept
    {
        // The count must not exceed room(). Each position then reaches the size at most, and a
        // single subtraction brings it back.
        first += count;
        if (first >= size)
            first -= size;
        second += count;
        if (second >= size)
            second -= size;
    }

    int size;
    int first = 0, second = 0; // older and newer neighbour of the read position
    float firstWeight = 1.0f, secondWeight = 0.0f;
};

// Samples of a crossfade worked out together: their ramp values first, then the audio.
constexpr int crossfadeChunk = 64;

// out[k] = (a + (b - a) x mix[k]) x gain[k], a and b read by the two taps k samples on.
void crossfadeTaps (const float* line, const DelayTap& from, const DelayTap& to, const float* mixes,
                    const float* gains, int count, float* out) noexcept
{
    // The __restrict pointers promise that out overlaps neither the line, the mixes nor the gains,
    // which lets the compiler vectorise the loop. A caller must keep that promise, and the stretch
    // must not wrap for either tap.
    const float* __restrict fromFirst = line + from.first;
    const float* __restrict fromSecond = line + from.second;
    const float* __restrict toFirst = line + to.first;
    const float* __restrict toSecond = line + to.second;
    const float* __restrict mix = mixes;
    const float* __restrict gain = gains;
    float* __restrict result = out;
    const float fromWeights[2] = { from.firstWeight, from.secondWeight };
    const float toWeights[2] = { to.firstWeight, to.secondWeight };
    for (int k = 0; k < count; ++k)
    {
        const float a = fromWeights[0] * fromFirst[k] + fromWeights[1] * fromSecond[k];
        const float b = toWeights[0] * toFirst[k] + toWeights[1] * toSecond[k];
        result[k] = (a + (b - a) * mix[k]) * gain[k];
    }
}

int advancedIndex (int index, int count, int size) noexcept
{
    // The count is at most size - index, so the sum reaches the size at most and wraps to 0.
    index += count;
    return index >= size ? index - size : index;
}
} // namespace

phasewell::CorrectionOptions PhasewellProcessor::readCorrectionOptions() const noexcept
{
    const bool manualDelayOn = isOn (raw.timeAlignmentEnabled->load());
    const float manualDelayMs = raw.delayMilliseconds->load();

    phasewell::CorrectionOptions options;
    options.coherenceEnabled = isOn (raw.coherenceEnabled->load());
    options.manualInvert = isOn (raw.polarityInverted->load());
    options.applyRecommendation = isOn (raw.applyAnalysisRecommendation->load());
    options.applyAnalysisTime = isOn (raw.applyAnalysisTimeAlignment->load());
    options.alignTime = isOn (raw.alignTime->load());
    options.polarityMode = choiceIndexFromRaw (raw.polarityMode->load());
    // Latency plus the manual delay, in samples. With 10 ms set at 48 kHz this is 240 + 480 = 720;
    // with timeAlignmentEnabled off it is 240.
    options.baseDelay = latencySamples + (manualDelayOn ? (double) manualDelayMs * currentSampleRate * 0.001 : 0.0);
    return options;
}

PhasewellProcessor::CorrectionSettings PhasewellProcessor::readCorrectionSettings() const noexcept
{
    const auto& state = *instanceState;
    CorrectionSettings settings {};
    settings.options = readCorrectionOptions();
    // Shared by both channels, so an opted-out track drops the automatic correction on the two
    // sides together.
    settings.autoActive = state.autoCorrection.load() && ! state.correctionBypass.load();
    settings.longestDelay = (double) (delayLineLength - 1);
    return settings;
}

PhasewellProcessor::ChannelTarget PhasewellProcessor::channelTarget (const CorrectionSettings& settings, int ch) const noexcept
{
    const auto& state = *instanceState;
    phasewell::ChannelResults results;
    results.delay = state.delay[ch].load();
    results.delayAvailable = state.delayAvailable[ch].load();
    results.polarity = state.polarity[ch].load();
    results.polarityNoTime = state.polarityNoTime[ch].load();
    results.autoPolarity = state.autoPolarity[ch].load();
    results.autoTime = state.autoTime[ch].load();
    // The decision is made outside the processor from plain copies, so one call works on a fixed
    // set of values even if the analysis publishes during it.
    const auto correction = phasewell::correctionInForce (settings.options, settings.autoActive, results);

    ChannelTarget target {};
    // A delay that is not finite leaves target.delay empty. Finite ones are held to the range the
    // line can serve.
    if (std::isfinite (correction.delay))
        target.delay = std::clamp (correction.delay, 0.0, settings.longestDelay);
    target.gain = correction.gain;
    return target;
}

void PhasewellProcessor::applyCorrection (juce::AudioBuffer<float>& buffer, int numInputChannels)
{
    // The smallest of these sizes, so no index below can leave its container. It is 0 after
    // releaseResources, and the audio then passes through unchanged.
    const int numChannels = std::min ({ numInputChannels, (int) delayLines.size(), (int) writeIndices.size(),
                                        (int) transitions.size(), (int) polarityGains.size() });
    if (numChannels <= 0)
        return;

    // Read once, so the channels of a block follow the same options even if a parameter changes
    // meanwhile.
    const auto settings = readCorrectionSettings();
    const int numSamples = buffer.getNumSamples();

    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto target = channelTarget (settings, ch);
        auto& transition = transitions[(size_t) ch];
        if (target.delay.has_value())
            transition.retarget (*target.delay);

        auto& gain = polarityGains[(size_t) ch];
        // Setting the target it already has leaves the ramp alone, so this can run on every block.
        gain.setTargetValue (target.gain);

        auto& line = delayLines[(size_t) ch];
        auto* lineData = line.data();
        const int size = (int) line.size();
        auto* data = buffer.getWritePointer (ch);
        int w = writeIndices[(size_t) ch];
        int i = 0;

        // Built after retarget, so it already points at the new delay.
        DelayTap toTap (transition.to, w, size);
        if (transition.active)
        {
            DelayTap fromTap (transition.from, w, size);
            while (i < numSamples && transition.active)
            {
                // Ends the stretch where the write position or a tap would wrap, or where the ramp
                // arrays are full. Each of these limits is at least 1, so the loop makes progress.
                const int stretch = std::min ({ numSamples - i, size - w, fromTap.room(), toTap.room(), crossfadeChunk });
                float mixes[crossfadeChunk], gains[crossfadeChunk];
                // The ramps step in local copies, which stay in registers.
                auto mix = transition.mix;
                int j = 0;
                // Stops at the sample where the crossfade arrives, so j can be shorter than the
                // stretch. The rest of the block then goes to the cheaper steady loop.
                while (j < stretch)
                {
                    mixes[j++] = mix.getNextValue();
                    if (! mix.isSmoothing())
                        break;
                }
                transition.mix = mix;
                // The polarity ramp runs separately from the delay ramp, since either can change
                // without the other. At rest its gain is a constant.
                if (gain.isSmoothing())
                {
                    auto ramp = gain;
                    for (int k = 0; k < j; ++k)
                        gains[k] = ramp.getNextValue();
                    gain = ramp;
                }
                else
                {
                    std::fill (gains, gains + j, gain.getTargetValue());
                }

                // Storing the stretch before reading changes nothing unless a tap reaches back
                // to samples the stretch overwrites (a delay of nearly the whole line).
                const bool storeFirst = std::max (transition.from, transition.to) < (double) (size - crossfadeChunk - 2);
                if (storeFirst)
                {
                    // A delay shorter than the stretch needs samples from this same stretch: with
                    // a delay of 10, output 10 reads input 0. They must be in the line first. With
                    // 3124 samples in the line this branch serves delays below 3058.
                    std::copy (data + i, data + i + j, lineData + w);
                    crossfadeTaps (lineData, fromTap, toTap, mixes, gains, j, data + i);
                }
                else
                {
                    // Near the full line length the oldest samples share slots with the ones about
                    // to be written. Storing and reading one at a time fetches each before it is
                    // overwritten.
                    for (int k = 0; k < j; ++k)
                    {
                        lineData[w + k] = data[i + k];
                        const float a = fromTap.read (lineData, k);
                        const float b = toTap.read (lineData, k);
                        data[i + k] = (a + (b - a) * mixes[k]) * gains[k];
                    }
                }

                // The old tap is finished with. Clearing active ends the loop, and the next
                // retarget starts from the delay just reached.
                if (! transition.mix.isSmoothing())
                {
                    transition.from = transition.to;
                    transition.active = false;
                }
                // The write position and both taps move by the same count, which keeps their
                // distances, the delays, constant.
                w = advancedIndex (w, j, size);
                fromTap.advance (j);
                toTap.advance (j);
                i += j;
            }
        }

        // toTap has moved along through any crossfade above, so it goes on from the right place.
        if (transition.to > 0.0)
        {
            while (i < numSamples)
            {
                const int stretch = std::min ({ numSamples - i, size - w, toTap.room() });
                if (gain.isSmoothing())
                {
                    for (int j = 0; j < stretch; ++j)
                    {
                        // The input is stored before the tap reads, because a delay below 1 takes
                        // part of its value from the current sample.
                        lineData[w + j] = data[i + j];
                        data[i + j] = toTap.read (lineData, j) * gain.getNextValue();
                    }
                }
                else
                {
                    const float steadyGain = gain.getTargetValue();
                    for (int j = 0; j < stretch; ++j)
                    {
                        lineData[w + j] = data[i + j];
                        data[i + j] = toTap.read (lineData, j) * steadyGain;
                    }
                }
                w = advancedIndex (w, stretch, size);
                toTap.advance (stretch);
                i += stretch;
            }
        }
        else
        {
            // A delay of 0 needs no tap, but the input is still stored so that a later, longer
            // delay finds recent audio in the line.
            while (i < numSamples)
            {
                const int stretch = std::min (numSamples - i, size - w);
                for (int j = 0; j < stretch; ++j)
                {
                    lineData[w + j] = data[i + j];
                    data[i + j] *= gain.getNextValue();
                }
                w = advancedIndex (w, stretch, size);
                i += stretch;
            }
        }

        writeIndices[(size_t) ch] = w;
    }
}

void PhasewellProcessor::applyBypassCrossfade (juce::AudioBuffer<float>& buffer, int crossfadeChannels)
{
    const int numSamples = buffer.getNumSamples();
    if (crossfadeChannels <= 0)
    {
        // Nothing to mix, but the ramp still has to advance by the length of the block to finish
        // on time.
        bypassMix.skip (numSamples);
        return;
    }

    // correctBlock calls this either during a ramp or with a target above 0, so a ramp at rest
    // here means fully dry.
    if (! bypassMix.isSmoothing())
    {
        // Fully dry: the output is the latency-compensated input.
        for (int ch = 0; ch < crossfadeChannels; ++ch)
            buffer.copyFrom (ch, 0, dryBuffer, ch, 0, numSamples);
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        // Taken once per sample, outside the channel loop, so the channels share the same mix. At
        // 0.25 the output is three quarters corrected and one quarter dry.
        const float m = bypassMix.getNextValue();
        for (int ch = 0; ch < crossfadeChannels; ++ch)
        {
            auto* out = buffer.getWritePointer (ch);
            out[i] = out[i] * (1.0f - m) + dryBuffer.getSample (ch, i) * m;
        }
    }
}

void PhasewellProcessor::delayDry (juce::AudioBuffer<float>& buffer, juce::AudioBuffer<float>* out)
{
    const int numChannels = std::min (buffer.getNumChannels(), (int) dryDelayLines.size());
    if (numChannels <= 0)
        return;

    const int numSamples = buffer.getNumSamples();
    // Every channel starts from the same dryWriteIndex. It is replaced after the loop, since
    // changing it earlier would shift the second channel against the first.
    int finalWrite = dryWriteIndex;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto& ring = dryDelayLines[(size_t) ch];
        const int length = (int) ring.size();
        if (length == 0)
            continue;

        const auto* in = buffer.getReadPointer (ch);
        // Without a destination the channel just feeds its ring.
        float* dst = (out != nullptr && ch < out->getNumChannels()) ? out->getWritePointer (ch) : nullptr;
        auto* ringData = ring.data();
        int w = dryWriteIndex < length ? dryWriteIndex : 0;
        int i = 0;

        // Each sample goes in at w and the one after w, written `latencySamples` earlier,
        // comes out; stretches end where that read position would pass the end of the ring.
        while (i < numSamples)
        {
            // At the last slot the oldest sample sits in slot 0, so this step is done singly. A
            // ring of one slot always lands here and returns the sample just written, which is a
            // delay of 0.
            if (w == length - 1)
            {
                ringData[w] = in[i];
                if (dst != nullptr)
                    dst[i] = ringData[0];
                w = 0;
                ++i;
                continue;
            }

            // Stops before the last slot, so the read at w + j + 1 stays inside the ring.
            const int stretch = std::min (numSamples - i, length - 1 - w);
            if (dst != nullptr)
            {
                for (int j = 0; j < stretch; ++j)
                {
                    // The input is saved first because out may be the same buffer, as in
                    // processBlockBypassed; writing dst would otherwise destroy it.
                    const float x = in[i + j];
                    dst[i + j] = ringData[w + j + 1];
                    ringData[w + j] = x;
                }
            }
            else
            {
                std::copy (in + i, in + i + stretch, ringData + w);
            }
            w += stretch;
            i += stretch;
        }
        finalWrite = w;
    }

    dryWriteIndex = finalWrite;
}

//==============================================================================
const juce::String PhasewellProcessor::getName() const { return "Phasewell"; }
double PhasewellProcessor::getTailLengthSeconds() const { return 0.05; }
bool PhasewellProcessor::acceptsMidi() const { return false; }
bool PhasewellProcessor::producesMidi() const { return false; }
bool PhasewellProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorParameter* PhasewellProcessor::getBypassParameter() const
{
    // Giving the host this parameter lets its bypass control drive the faded bypass in
    // processBlock.
    return parameters.getParameter ("pluginBypassed");
}

// JUCE takes ownership of the returned editor and deletes it.
juce::AudioProcessorEditor* PhasewellProcessor::createEditor() { return new PhasewellEditor (*this); }
bool PhasewellProcessor::hasEditor() const { return true; }
int PhasewellProcessor::getNumPrograms() { return 1; }
int PhasewellProcessor::getCurrentProgram() { return 0; }
void PhasewellProcessor::setCurrentProgram (int) {}

// VST3 hosts list this program by name, and a program without one is rejected.
const juce::String PhasewellProcessor::getProgramName (int) { return "Default"; }
void PhasewellProcessor::changeProgramName (int, const juce::String&) {}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // JUCE's entry point for making an instance; the caller owns it.
    return new PhasewellProcessor();
}
