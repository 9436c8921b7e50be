#include "engine/plugin/StateValues.h"

namespace phasewell
{
namespace
{

// Leading white space, an optional minus sign, then decimal digits up to the first
// other character; wraps like a 64-bit two's complement accumulator, as JUCE's parser
// does, but with unsigned arithmetic throughout.
std::uint64_t parseDecimalBits (const juce::String& text)
{
    auto p = text.getCharPointer().findEndOfWhitespace();
    const bool negative = (*p == '-');

    if (negative)
        ++p;

    std::uint64_t value = 0;

    for (;;)
    {
        const auto c = p.getAndAdvance();

        if (c < '0' || c > '9')
            break;

        value = value * 10u + (std::uint64_t) (c - '0');
    }

    return negative ? (std::uint64_t) 0 - value : value;
}

} // namespace

int readIntProperty (const juce::ValueTree& tree, const juce::Identifier& key, int fallback)
{
    const auto* value = tree.getPropertyPointer (key);

    if (value == nullptr)
        return fallback;

    if (value->isString())
        return (int) (std::uint32_t) parseDecimalBits (value->toString());

    return (int) *value;
}

juce::int64 readInt64Property (const juce::ValueTree& tree, const juce::Identifier& key, juce::int64 fallback)
{
    const auto* value = tree.getPropertyPointer (key);

    if (value == nullptr)
        return fallback;

    if (value->isString())
        return (juce::int64) parseDecimalBits (value->toString());

    return (juce::int64) *value;
}

bool readBoolProperty (const juce::ValueTree& tree, const juce::Identifier& key, bool fallback)
{
    const auto* value = tree.getPropertyPointer (key);

    if (value == nullptr)
        return fallback;

    if (value->isString())
    {
        const auto text = value->toString();
        const auto trimmed = text.trim();
        return (std::uint32_t) parseDecimalBits (text) != 0
            || trimmed.equalsIgnoreCase ("true")
            || trimmed.equalsIgnoreCase ("yes");
    }

    return (bool) *value;
}

bool base64SizeIsPlausible (const juce::String& text)
{
    const auto dot = text.indexOfChar ('.');

    if (dot < 0)
        return false;

    auto p = text.getCharPointer().findEndOfWhitespace();

    if (*p == '-')
        return false;

    const auto payloadBits = (std::uint64_t) (text.length() - dot - 1) * 6u;
    std::uint64_t announced = 0;

    for (;;)
    {
        const auto c = p.getAndAdvance();

        if (c < '0' || c > '9')
            return true;

        announced = announced * 10u + (std::uint64_t) (c - '0');

        if (announced * 8u > payloadBits)
            return false;
    }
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
