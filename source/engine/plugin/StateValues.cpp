#include "engine/plugin/StateValues.h"

namespace phasewell
{

bool base64SizeIsPlausible (const juce::String& text)
{
    const auto dot = text.indexOfChar ('.');

    if (dot < 0)
        return false;

    // The very conversion MemoryBlock::fromBase64Encoding applies to the count, so a
    // sign, white space or digits past the int range read here as they read there.
    const auto announced = text.substring (0, dot).getIntValue();

    if (announced < 0)
        return false;

    const auto payloadBits = (std::uint64_t) (text.length() - dot - 1) * 6u;
    return (std::uint64_t) announced * 8u <= payloadBits;
}

juce::String toLowerHex (std::uint64_t value)
{
    char digits[17];
    auto* end = digits + sizeof (digits) - 1;
    auto* start = end;
    *end = 0;

    do
    {
        *--start = "0123456789abcdef"[value & 15u];
        value >>= 4;
    }
    while (value != 0);

    return juce::String (start);
}

} // namespace phasewell
