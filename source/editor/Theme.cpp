#include "editor/Theme.h"

#include "BinaryData.h"

#include <cstdint>

namespace phasewell::theme
{
namespace
{
constexpr float trackedKerning = 0.06f;

std::uint32_t readBigEndian (const unsigned char* bytes, int numBytes)
{
    std::uint32_t value = 0;
    for (int i = 0; i < numBytes; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

constexpr std::uint32_t trueTypeTag = 0x00010000u;
constexpr std::uint32_t appleTrueTypeTag = 0x74727565u; // 'true'
constexpr std::uint32_t openTypeCffTag = 0x4f54544fu;   // 'OTTO'
constexpr std::uint32_t collectionTag = 0x74746366u;    // 'ttcf'

bool rangeFits (std::uint64_t offset, std::uint64_t length, size_t numBytes)
{
    return offset + length <= numBytes;
}

// A single font: its table directory must lie inside the data.
bool tableDirectoryFits (const unsigned char* bytes, size_t numBytes, std::uint64_t start)
{
    constexpr std::uint64_t headerBytes = 12, recordBytes = 16;

    if (! rangeFits (start, headerBytes, numBytes))
        return false;

    const auto numTables = readBigEndian (bytes + start + 4, 2);
    if (numTables == 0 || ! rangeFits (start + headerBytes, recordBytes * numTables, numBytes))
        return false;

    for (std::uint64_t i = 0; i < numTables; ++i)
    {
        const auto* record = bytes + start + headerBytes + recordBytes * i;
        if (! rangeFits (readBigEndian (record + 8, 4), readBigEndian (record + 12, 4), numBytes))
            return false;
    }
    return true;
}

// JUCE 7's FreeType typeface crashes on data FreeType cannot open, so only data that
// is laid out like a TrueType/OpenType font or collection is handed over: a known
// signature and table directories that are not cut off.
bool looksLikeFontFile (const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes < 12)
        return false;

    const auto* bytes = static_cast<const unsigned char*> (data);

    switch (readBigEndian (bytes, 4))
    {
        case trueTypeTag:
        case appleTrueTypeTag:
        case openTypeCffTag:
            return tableDirectoryFits (bytes, numBytes, 0);

        case collectionTag:
        {
            const auto numFonts = readBigEndian (bytes + 8, 4);
            if (numFonts == 0 || ! rangeFits (12, 4 * std::uint64_t (numFonts), numBytes))
                return false;
            // Only the first font is used.
            return tableDirectoryFits (bytes, numBytes, readBigEndian (bytes + 12, 4));
        }

        default:
            return false;
    }
}

// The typefaces below live in statics until the process ends and cache glyph outlines.
// JUCE's leak detector counts those outlines in statics of its own, made when the first
// one is made; made here first, they outlive the typefaces, so a debug build does not
// report the glyphs still cached at exit as leaks.
void makeGlyphLeakCountersFirst()
{
#if JUCE_CHECK_MEMORY_LEAKS
    juce::CustomTypeface glyphs;
    glyphs.addGlyph ('.', juce::Path(), 0.0f);
#endif
}

juce::Typeface::Ptr loadResource (const char* data, int numBytes)
{
    static const bool countersMade = (makeGlyphLeakCountersFirst(), true);
    juce::ignoreUnused (countersMade);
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
        if (! looksLikeFontFile (data, numBytes))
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

juce::Image decodeLogo()
{
    return juce::ImageFileFormat::loadFrom (BinaryData::PhasewellHorizontalDark_png,
                                            (size_t) BinaryData::PhasewellHorizontalDark_pngSize);
}
} // namespace phasewell::theme
