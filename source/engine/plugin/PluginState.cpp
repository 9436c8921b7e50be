#include "engine/plugin/PhasewellProcessor.h"

#include "engine/PhaseInstanceState.h"
#include "engine/PhaseSessionCoordinator.h"
#include "engine/plugin/AnalysisResultsStore.h"
#include "engine/plugin/StateValues.h"

#include <cmath>
#include <memory>

namespace
{

const juce::Identifier stateType { "PHASEWELL_STATE" };
const juce::Identifier autoCorrectionKey { "phasewellAutoCorrection" };
const juce::Identifier trackBypassKey { "phasewellTrackBypass" };
const juce::Identifier stereoSplitKey { "phasewellStereoSplit" };
const juce::Identifier analysedStereoSplitKey { "phasewellAnalysedStereoSplit" };
const juce::Identifier groupNameKey { "groupName" };
const juce::Identifier groupColourKey { "groupColour" };
const juce::Identifier parameterTag { "PARAM" };
const juce::Identifier parameterValueKey { "value" };

constexpr juce::uint32 xmlBlockMagic = 0x21324356; // "VC2!"

// A state of this plug-in holds a couple of dozen tags. JUCE's XML reader, its value
// trees and their destructors recurse once per nesting level, so a document with far
// more tags than that could exhaust the host thread's stack; it cannot be ours.
constexpr int maxTagsInState = 256;

// The XML text inside a block of more than 8 bytes written by copyXmlToBinary: magic,
// text length, UTF-8.
juce::String wrappedXmlText (const void* data, int sizeInBytes)
{
    if (juce::ByteOrder::littleEndianInt (data) != xmlBlockMagic)
        return {};

    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

    if (length <= 0)
        return {};

    return juce::String::fromUTF8 (static_cast<const char*> (data) + 8, juce::jmin (sizeInBytes - 8, length));
}

// JUCE's XML reader expands entities declared in a document type definition without
// limit (a self-referencing entity recurses until the stack runs out), and it recurses
// once per nesting level. Neither a document type nor deep nesting is ever written by
// this plug-in.
bool xmlTextIsSafeToParse (const juce::String& text)
{
    if (text.containsIgnoreCase ("<!DOCTYPE"))
        return false;

    int tags = 0;

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
        if (p.getAndAdvance() == '<' && ++tags > maxTagsInState)
            return false;

    return true;
}

// Turning XML into a value tree decodes every "base64:" attribute into a memory block
// of the size the text announces, allocated up front.
bool binaryAttributesArePlausible (const juce::XmlElement& element)
{
    for (int i = 0; i < element.getNumAttributes(); ++i)
        if (element.getAttributeName (i).startsWith ("base64:")
            && ! phasewell::base64SizeIsPlausible (element.getAttributeValue (i)))
            return false;

    for (const auto* child : element.getChildIterator())
        if (! binaryAttributesArePlausible (*child))
            return false;

    return true;
}

// A parameter value that is not a finite number would reach the audio path as NaN or
// infinity; without its value the parameter state restores that parameter's default.
void dropNonFiniteParameterValues (juce::ValueTree& tree)
{
    for (auto child : tree)
        if (child.hasType (parameterTag))
            if (const auto* value = child.getPropertyPointer (parameterValueKey))
                if (! std::isfinite ((double) *value))
                    child.removeProperty (parameterValueKey, nullptr);
}

} // namespace

void PhasewellProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (instanceState == nullptr)
        return;

    auto& shared = *instanceState;
    auto state = parameters.copyState();

    state.setProperty (autoCorrectionKey, shared.autoCorrection.load(), nullptr);
    state.setProperty (trackBypassKey, shared.correctionBypass.load(), nullptr);
    state.setProperty (stereoSplitKey, shared.stereoSplit.load(), nullptr);
    state.setProperty (analysedStereoSplitKey, shared.analysedStereoSplit.load(), nullptr);

    const auto appearance = phasewell::PhaseSessionCoordinator::instance().groupAppearance (shared.groupId.load());
    state.setProperty (groupNameKey, juce::String::fromUTF8 (appearance.name.data(), (int) appearance.name.size()), nullptr);
    state.setProperty (groupColourKey, phasewell::toLowerHex (appearance.colour), nullptr);

    const auto staleResults = state.getChildWithName (phasewell::analysisResultsTag);

    if (staleResults.isValid())
        state.removeChild (staleResults, nullptr);

    const auto results = phasewell::saveAnalysisResults (shared);

    if (results.getNumProperties() > 0)
        state.appendChild (results, nullptr);

    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void PhasewellProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (instanceState == nullptr || data == nullptr || sizeInBytes <= 8
        || ! xmlTextIsSafeToParse (wrappedXmlText (data, sizeInBytes)))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);

    if (xml == nullptr || ! xml->hasTagName (stateType.toString()) || ! binaryAttributesArePlausible (*xml))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);

    // A root tag in other letter case is restored under the exact type.
    if (tree.getType() != stateType)
    {
        juce::ValueTree retyped { stateType };
        retyped.copyPropertiesAndChildrenFrom (tree, nullptr);
        tree = retyped;
    }

    auto& shared = *instanceState;
    const auto savedAutoCorrection = phasewell::readBoolProperty (tree, autoCorrectionKey, false);
    shared.correctionBypass.store (phasewell::readBoolProperty (tree, trackBypassKey, false));
    shared.stereoSplit.store (phasewell::readBoolProperty (tree, stereoSplitKey, false));
    shared.analysedStereoSplit.store (phasewell::readBoolProperty (tree, analysedStereoSplitKey, false));

    // The parameter state never holds results.
    const auto resultsChild = tree.getChildWithName (phasewell::analysisResultsTag);
    const auto results = resultsChild.createCopy();

    if (resultsChild.isValid())
        tree.removeChild (resultsChild, nullptr);

    dropNonFiniteParameterValues (tree);
    parameters.replaceState (tree);
    syncGroupSettings();

    phasewell::loadAnalysisResults (shared, results);
    lastNotifiedToken = shared.token.load();

    const auto groupName = tree.getProperty (groupNameKey).toString();
    const auto groupColour = (juce::uint32) (juce::uint64) tree.getProperty (groupColourKey).toString().getHexValue64();
    const auto group = shared.groupId.load();

    if ((unsigned) group < (unsigned) phasewell::PhaseSessionCoordinator::numGroups
        && (groupName.isNotEmpty() || groupColour != 0))
        phasewell::PhaseSessionCoordinator::instance().restoreGroupAppearance (group, groupName.toStdString(), groupColour);

    const auto* autoParameter = parameters.getRawParameterValue ("autoCorrectionEnabled");
    shared.autoCorrection.store (savedAutoCorrection || (autoParameter != nullptr && autoParameter->load() > 0.5f));
}
