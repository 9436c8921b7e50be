#include "engine/plugin/PhasewellProcessor.h"

PhasewellProcessor::PhasewellProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "PHASEWELL_STATE", createParameterLayout())
{
}

PhasewellProcessor::~PhasewellProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout PhasewellProcessor::createParameterLayout()
{
    return {};
}

const juce::String PhasewellProcessor::getName() const { return "Phasewell"; }
void PhasewellProcessor::prepareToPlay (double, int) {}
void PhasewellProcessor::releaseResources() {}
void PhasewellProcessor::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) {}
void PhasewellProcessor::processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) {}
double PhasewellProcessor::getTailLengthSeconds() const { return 0.05; }
bool PhasewellProcessor::acceptsMidi() const { return false; }
bool PhasewellProcessor::producesMidi() const { return false; }
bool PhasewellProcessor::isMidiEffect() const { return false; }
juce::AudioProcessorParameter* PhasewellProcessor::getBypassParameter() const { return parameters.getParameter ("pluginBypassed"); }
juce::AudioProcessorEditor* PhasewellProcessor::createEditor() { return new juce::GenericAudioProcessorEditor (*this); }
bool PhasewellProcessor::hasEditor() const { return true; }
int PhasewellProcessor::getNumPrograms() { return 1; }
int PhasewellProcessor::getCurrentProgram() { return 0; }
void PhasewellProcessor::setCurrentProgram (int) {}
const juce::String PhasewellProcessor::getProgramName (int) { return "Default"; }
void PhasewellProcessor::changeProgramName (int, const juce::String&) {}
void PhasewellProcessor::updateTrackProperties (const juce::AudioProcessor::TrackProperties&) {}

bool PhasewellProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    return in == layouts.getMainOutputChannelSet()
        && (in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo());
}

void PhasewellProcessor::syncGroupSettings() {}
float PhasewellProcessor::captureProgress (double& targetSeconds) const { targetSeconds = 0.0; return 0.0f; }
bool PhasewellProcessor::autoTimingActive() const { return false; }
bool PhasewellProcessor::hasAutoRecommendation() const { return false; }
void PhasewellProcessor::delayDry (juce::AudioBuffer<float>&, juce::AudioBuffer<float>*) {}
float PhasewellProcessor::readFractional (const std::vector<float>&, double, int) noexcept { return 0.0f; }
void PhasewellProcessor::timerCallback() {}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PhasewellProcessor();
}
