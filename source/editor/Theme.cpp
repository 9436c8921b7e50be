#include "editor/Theme.h"

#include "BinaryData.h"

#include <cstdint>

namespace phasewell::theme
{
namespace
{
constexpr float trackedKerning = 0.06f;

std::uint32_t readBigEndianTag (const void* data)
{
    const auto* bytes = static_cast<const unsigned char*> (data);
    return (std::uint32_t (bytes[0]) << 24) | (std::uint32_t (bytes[1]) << 16)
         | (std::uint32_t (bytes[2]) << 8) | std::uint32_t (bytes[3]);
}

// JUCE 7's FreeType typeface crashes on bytes that are not a font, so only files that
// start like one (TrueType, Apple TrueType, CFF OpenType, collection) are handed over.
bool startsLikeFontFile (const void* data, size_t numBytes)
{
    constexpr size_t sfntHeaderBytes = 12;

    if (data == nullptr || numBytes < sfntHeaderBytes)
        return false;

    switch (readBigEndianTag (data))
    {
        case 0x00010000u: // TrueType outlines
        case 0x74727565u: // 'true'
        case 0x4f54544fu: // 'OTTO'
        case 0x74746366u: // 'ttcf'
            return true;
        default:
            return false;
    }
}

juce::Typeface::Ptr loadResource (const char* data, int numBytes)
{
    return detail::loadTypeface (data, numBytes > 0 ? size_t (numBytes) : 0);
}

// Parsed once per process, in weight order, on the first call for any weight.
const detail::UiTypefaces& uiTypefaces()
{
    static const detail::UiTypefaces faces {
        loadResource (BinaryData::InterRegular_ttf, BinaryData::InterRegular_ttfSize),
        loadResource (BinaryData::InterMedium_ttf, BinaryData::InterMedium_ttfSize),
        loadResource (BinaryData::InterSemiBold_ttf, BinaryData::InterSemiBold_ttfSize),
        loadResource (BinaryData::InterBold_ttf, BinaryData::InterBold_ttfSize),
    };
    return faces;
}

const juce::Typeface::Ptr& monoTypeface()
{
    static const juce::Typeface::Ptr face =
        loadResource (BinaryData::IBMPlexMonoRegular_otf, BinaryData::IBMPlexMonoRegular_otfSize);
    return face;
}

juce::Font withTracking (juce::Font font)
{
    font.setExtraKerningFactor (trackedKerning);
    return font;
}
} // namespace

namespace detail
{
    juce::Typeface::Ptr loadTypeface (const void* data, size_t numBytes)
    {
        if (! startsLikeFontFile (data, numBytes))
            return nullptr;

        return juce::Typeface::createSystemTypefaceFor (data, numBytes);
    }

    const juce::Typeface::Ptr& typefaceForWeight (const UiTypefaces& faces, int weight)
    {
        if (weight >= 700)
            return faces.bold;
        if (weight >= 600)
            return faces.semiBold;
        if (weight >= 500)
            return faces.medium;
        return faces.regular;
    }

    juce::Font fontFrom (const juce::Typeface::Ptr& typeface, float size)
    {
#if JUCE_MAJOR_VERSION >= 8
        if (typeface == nullptr)
            return juce::Font (juce::FontOptions (size, juce::Font::plain));

        return juce::Font (juce::FontOptions (typeface).withHeight (size));
#else
        if (typeface == nullptr)
            return juce::Font (size, juce::Font::plain);

        juce::Font font (typeface);
        font.setHeight (size);
        return font;
#endif
    }
} // namespace detail

juce::Font ui (float size, int weight)
{
    return detail::fontFrom (detail::typefaceForWeight (uiTypefaces(), weight), size);
}

juce::Font mono (float size)
{
    return detail::fontFrom (monoTypeface(), size);
}

juce::Font trackedUi (float size, int weight)
{
    return withTracking (ui (size, weight));
}

juce::Font trackedMono (float size)
{
    return withTracking (mono (size));
}
} // namespace phasewell::theme
