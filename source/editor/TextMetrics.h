#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cmath>

namespace phasewell
{
// Width of a single line of text as the renderer lays it out; JUCE 8 measures through
// the glyph arrangement, JUCE 7 through the font.
inline float textWidth (const juce::Font& font, const juce::String& text)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::GlyphArrangement::getStringWidth (font, text);
#else
    return font.getStringWidthFloat (text);
#endif
}

inline int ceilTextWidth (const juce::Font& font, const juce::String& text)
{
    return (int) std::ceil (textWidth (font, text));
}
} // namespace phasewell
