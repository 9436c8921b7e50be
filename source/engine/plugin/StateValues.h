#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>

// Helpers for the text of a saved plug-in state.
namespace phasewell
{

// JUCE's MemoryBlock base64 text announces its byte count before a full stop, and JUCE's
// decoder allocates that many bytes before it reads anything. True when the count, read
// as the decoder reads it, is not negative and the characters after the full stop could
// fill it (six bits each).
bool base64SizeIsPlausible (const juce::String& text);

// Lower-case hexadecimal, most significant digit first, no leading zeros ("0" for 0).
juce::String toLowerHex (std::uint64_t value);

} // namespace phasewell
