#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>

// Readers and writers for the properties of a saved plug-in state. A restored state
// brings every property back as text; these read it the way JUCE's value conversion
// does, but without the signed overflow JUCE's integer parser has on extreme texts,
// since a saved state may come from anywhere.
namespace phasewell
{

int readIntProperty (const juce::ValueTree& tree, const juce::Identifier& key, int fallback);
juce::int64 readInt64Property (const juce::ValueTree& tree, const juce::Identifier& key, juce::int64 fallback);
bool readBoolProperty (const juce::ValueTree& tree, const juce::Identifier& key, bool fallback);

// JUCE's MemoryBlock base64 text announces its byte count before a full stop, and JUCE's
// decoder allocates that many bytes before it reads anything. True when the count is a
// non-negative number that the characters after the full stop could fill (six bits each).
bool base64SizeIsPlausible (const juce::String& text);

// Lower-case hexadecimal, most significant digit first, no leading zeros ("0" for 0).
juce::String toLowerHex (std::uint64_t value);

} // namespace phasewell
