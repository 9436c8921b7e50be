#pragma once

#include "engine/plugin/FractionalDelayTransition.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace phasewell
{
struct PhaseInstanceState;
struct CorrectionOptions;
}

// The audio processor of one plug-in instance: the parameters, the capture feed
// into the instance's shared state, and the correction path (fractional delay and
// polarity per channel, a latency-compensated dry path for bypass and compare).
class PhasewellProcessor : public juce::AudioProcessor,
                           private juce::AudioProcessorValueTreeState::Listener,
                           private juce::Timer
{
public:
    using FractionalDelayTransition = phasewell::FractionalDelayTransition;

    PhasewellProcessor();
    ~PhasewellProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    void updateTrackProperties (const juce::AudioProcessor::TrackProperties& properties) override;
    bool isBusesLayoutSupported (const juce::AudioProcessor::BusesLayout& layouts) const override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // Mirrors the parameters `groupId` and `phaseReference` into the shared state.
    void syncGroupSettings();

    // Share 0..1 of the current capture already written (channel 0); targetSeconds
    // receives the capture's target length in seconds.
    float captureProgress (double& targetSeconds) const;

    // The analysed delay is being applied automatically to this track.
    bool autoTimingActive() const;

    // The last analysis recommends a polarity or a delay that auto mode may apply.
    bool hasAutoRecommendation() const;

    // The failure of the last analysis as a short lower-case clause; empty when none.
    juce::String failureSummary() const;

    // Feeds the latency-compensation rings with the buffer's input and, when `out`
    // is given (it may be `buffer` itself), writes the input delayed by the latency
    // into it.
    void delayDry (juce::AudioBuffer<float>& buffer, juce::AudioBuffer<float>* out);

    // The sample `delay` samples before the one just written at writeIndex, linearly
    // interpolated between neighbours.
    static float readFractional (const std::vector<float>& line, double delay, int writeIndex) noexcept;

    juce::AudioProcessorValueTreeState parameters;

private:
    juce::AudioBuffer<float> dryBuffer;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> bypassMix;

public:
    // Results token last reported to the host; a restored state sets it silently. Atomic
    // because hosts may restore state on a thread other than the timer's.
    std::atomic<uint32_t> lastNotifiedToken { 0 };

    // The track's saved options that are not parameters (correction bypass, stereo split),
    // as last reported to the host or restored; the timer reports a change.
    std::atomic<std::uint8_t> lastNotifiedTrackOptions { 0 };
    std::uint8_t trackOptionBits() const noexcept;

    // The same for the group's name and colour, which every member saves: a digest of them
    // as last reported or restored.
    std::atomic<std::uint64_t> lastNotifiedAppearance { 0 };
    std::uint64_t groupAppearanceDigest() const;

    // Latency reported to the host: 5 ms at the current rate.
    int32_t latencySamples = 0;

private:
    std::vector<std::vector<float>> dryDelayLines;
    int32_t dryWriteIndex = 0;
    double currentSampleRate = 44100.0;
    int preparedBlockSize = 0; // 0 until prepared and after releaseResources
    int32_t delayLineLength = 4;
    std::vector<std::vector<float>> delayLines;
    std::vector<int> writeIndices;
    std::vector<FractionalDelayTransition> transitions;
    std::array<juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>, 2> polarityGains;

public:
    std::shared_ptr<phasewell::PhaseInstanceState> instanceState;

private:
    // The parameters' atomic raw values, looked up once so the audio thread reads
    // them without a search by ID.
    struct RawParameterValues
    {
        std::atomic<float>* groupId = nullptr;
        std::atomic<float>* pluginBypassed = nullptr;
        std::atomic<float>* phaseReference = nullptr;
        std::atomic<float>* applyAnalysisRecommendation = nullptr;
        std::atomic<float>* coherenceEnabled = nullptr;
        std::atomic<float>* polarityInverted = nullptr;
        std::atomic<float>* timeAlignmentEnabled = nullptr;
        std::atomic<float>* applyAnalysisTimeAlignment = nullptr;
        std::atomic<float>* delayMilliseconds = nullptr;
        std::atomic<float>* alignTime = nullptr;
        std::atomic<float>* polarityMode = nullptr;
    };
    RawParameterValues raw;

    void timerCallback() override;
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void mirrorCorrectionOptions() noexcept;
    void updateStereoIdentity (const juce::AudioBuffer<float>& buffer, int numInputChannels);
    void keepCorrectionLinesCurrent (const juce::AudioBuffer<float>& buffer, int numChannels) noexcept;
    void feedCaptures (const juce::AudioBuffer<float>& buffer, int numInputChannels);
    void correctBlock (juce::AudioBuffer<float>& block, int numInputChannels, int crossfadeChannels);
    struct CorrectionSettings;
    struct ChannelTarget;
    phasewell::CorrectionOptions readCorrectionOptions() const noexcept;
    CorrectionSettings readCorrectionSettings() const noexcept;
    ChannelTarget channelTarget (const CorrectionSettings& settings, int channel) const noexcept;
    void startCorrectionAtCurrentTargets() noexcept;
    void applyCorrection (juce::AudioBuffer<float>& buffer, int numInputChannels);
    void applyBypassCrossfade (juce::AudioBuffer<float>& buffer, int crossfadeChannels);
    void installCallbacks();
    bool parameterIsOn (const char* parameterId) const noexcept;
    float rawParameter (const char* parameterId) const noexcept;
    void setParameterNotifyingHost (const char* parameterId, float normalisedValue);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PhasewellProcessor)
};
