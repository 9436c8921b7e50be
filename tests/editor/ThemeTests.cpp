/*
 * Checks what the theme hands to the editor: its colour constants, a font for a given weight and
 * height, and the resources embedded in the binary. The font path has three steps that the tests
 * take together or one by one: loadTypeface turns bytes into a face or null, typefaceForWeight
 * picks one of four UI faces, and fontFrom makes a font from the pick even when it is null. Most
 * font tests go through the public theme functions, while the detail functions are called directly
 * where broken data has to be fed in. The resource tests then pin the embedded table and the
 * decoded logo.
 */
#include "editor/Theme.h"

#include "BinaryData.h"
#include "WidgetPictures.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace phasewell
{
namespace
{
// An empty name counts as the default too, so a font that reports no typeface name passes just
// like one that reports JUCE's default sans serif name.
bool isDefaultSansSerif (const juce::Font& font)
{
    const auto name = font.getTypefaceName();
    return name.isEmpty() || name == juce::Font::getDefaultSansSerifFontName();
}

// Fraction of ink in a line of text: heavier weights cover more of the same box.
double inkCoverage (const juce::Font& font, const juce::String& text)
{
    // The image starts fully transparent, so any alpha found later comes from the text. Asking for
    // a software image keeps the result off the platform's native image type.
    juce::Image image (juce::Image::ARGB, 400, 60, true, juce::SoftwareImageType());
    {
        // The inner scope destroys the Graphics object before the pixels are read, so the drawing
        // is complete by then.
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        g.setFont (font);
        g.drawSingleLineText (text, 4, 44);
    }

    double ink = 0.0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ink += image.getPixelAt (x, y).getFloatAlpha();
    // The sum is divided by 400 x 60 = 24000 pixels, giving 0 to 1: alpha worth 1200 opaque pixels
    // yields 0.05. Results compare fairly only for the same text and font height.
    return ink / (image.getWidth() * image.getHeight());
}
} // namespace

// The pixel tests compare with these same constants, so a mistyped value would pass them;
// here every colour is pinned to its published ARGB value.
TEST (ThemeColours, AllSixteenHoldTheirValues)
{
    // The first half of each pair is a reference, so the comparison reads the theme's own
    // constant.
    const std::pair<const juce::Colour&, juce::uint32> colours[] {
        { theme::ink, 0xff0c0d0f },       { theme::charcoal, 0xff141619 },  { theme::surface, 0xff101215 },
        { theme::surfaceRaised, 0xff1e2126 }, { theme::border, 0xff23262b }, { theme::borderMid, 0xff2e3238 },
        { theme::teal, 0xff7dd6c8 },      { theme::tealHover, 0xff96e0d5 }, { theme::tealDeep, 0xff2aa593 },
        { theme::tealWash, 0xff14201d },  { theme::white, 0xffeceef0 },     { theme::lightGrey, 0xffaeb4bb },
        { theme::midGrey, 0xff8a9098 },   { theme::mutedGrey, 0xff5a5f66 }, { theme::warning, 0xffe8a444 },
        { theme::danger, 0xffe8615a },
    };
    // The expected value is printed in hex because the loop goes on after a mismatch, and the
    // message tells which entry failed.
    for (const auto& [colour, argb] : colours)
        EXPECT_EQ (colour.getARGB(), argb) << juce::String::toHexString ((int) argb);
}

TEST (ThemeFonts, WeightPicksTheInterFaceOfThatWeight)
{
    struct Case
    {
        int weight;
        const char* style;
    };
    // The values sit on both sides of each switch: a weight takes the heaviest face that is not
    // above it, so 599 is still Medium and 600 is SemiBold. Weights under 400 stay Regular and
    // those over 700 stay Bold.
    const Case cases[] = { { 0, "Regular" },      { 400, "Regular" },   { 499, "Regular" },
                           { 500, "Medium" },     { 599, "Medium" },    { 600, "SemiBold" },
                           { 699, "SemiBold" },   { 700, "Bold" },      { 900, "Bold" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.weight);
        const auto font = theme::ui (12.0f, c.weight);
        // The raw pointer stays usable because font, which holds a reference to the typeface,
        // lives to the end of the loop body.
        const auto* typeface = font.getTypefacePtr().get();
        ASSERT_NE (typeface, nullptr);
        // The face's own names, as read from the font file.
        EXPECT_EQ (typeface->getName(), "Inter");
        EXPECT_EQ (typeface->getStyle(), c.style);
        EXPECT_FLOAT_EQ (font.getHeight(), 12.0f);
        EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), 0.0f);
    }
}

TEST (ThemeFonts, EachFaceIsParsedOnceAndShared)
{
    // These pointers come from temporary fonts, so they are compared as addresses and never
    // dereferenced. The weights 550 and 650 lie between the named ones, and the heights differ, to
    // show that neither leads to a second copy of a face.
    const auto* bold = theme::ui (11.0f, 700).getTypefacePtr().get();
    const auto* regular = theme::ui (11.0f, 400).getTypefacePtr().get();
    const auto* medium = theme::ui (30.0f, 550).getTypefacePtr().get();
    const auto* semiBold = theme::ui (9.0f, 650).getTypefacePtr().get();
    const auto* mono = theme::mono (11.0f).getTypefacePtr().get();

    EXPECT_EQ (theme::ui (24.0f, 700).getTypefacePtr().get(), bold);
    EXPECT_EQ (theme::ui (8.0f, 0).getTypefacePtr().get(), regular);
    EXPECT_EQ (theme::trackedUi (11.0f, 500).getTypefacePtr().get(), medium);
    EXPECT_EQ (theme::mono (40.0f).getTypefacePtr().get(), mono);
    EXPECT_EQ (theme::trackedMono (9.5f).getTypefacePtr().get(), mono);

    const std::vector<const juce::Typeface*> all { regular, medium, semiBold, bold, mono };
    // Compares the 10 pairs among five faces, so sharing one face for everything would not pass.
    for (size_t i = 0; i < all.size(); ++i)
        for (size_t j = i + 1; j < all.size(); ++j)
            EXPECT_NE (all[i], all[j]) << i << " and " << j;
}

TEST (ThemeFonts, MonoIsTheEmbeddedMonospacedFace)
{
    const auto font = theme::mono (11.0f);
    EXPECT_EQ (font.getTypefaceName(), "IBM Plex Mono");
    EXPECT_FLOAT_EQ (font.getHeight(), 11.0f);

    // Equal advances in the mono face, very different ones in the UI face.
    EXPECT_FLOAT_EQ (font.getStringWidthFloat ("iiiiii"), font.getStringWidthFloat ("MMMMMM"));
    const auto uiFont = theme::ui (11.0f, 400);
    // The factor of two leaves a wide margin: in a proportional face six narrow letters take less
    // than half the width of six wide ones.
    EXPECT_LT (uiFont.getStringWidthFloat ("iiiiii") * 2.0f, uiFont.getStringWidthFloat ("MMMMMM"));
}

TEST (ThemeFonts, HeavierWeightsDrawHeavierText)
{
    const juce::String text ("ANALYZE & ALIGN");
    const double regular = inkCoverage (theme::ui (28.0f, 400), text);
    const double medium = inkCoverage (theme::ui (28.0f, 500), text);
    const double semiBold = inkCoverage (theme::ui (28.0f, 600), text);
    const double bold = inkCoverage (theme::ui (28.0f, 700), text);

    // Sets a floor of 0.02 x 24000 = 480 opaque pixels, so the lightest weight must leave real ink
    // before the weights are ranked.
    EXPECT_GT (regular, 0.02);
    EXPECT_LT (regular, medium);
    EXPECT_LT (medium, semiBold);
    EXPECT_LT (semiBold, bold);
}

TEST (ThemeFonts, TrackedVariantsOnlyAddLetterSpacing)
{
    const auto trackedMono = theme::trackedMono (9.5f);
    EXPECT_FLOAT_EQ (trackedMono.getHeight(), 9.5f);
    EXPECT_FLOAT_EQ (trackedMono.getExtraKerningFactor(), 0.06f);
    EXPECT_FLOAT_EQ (theme::mono (9.5f).getExtraKerningFactor(), 0.0f);

    const auto trackedUi = theme::trackedUi (11.5f, 700);
    const auto plainUi = theme::ui (11.5f, 700);
    // Compares typeface pointers, so tracking must reuse the same face object and not merely one
    // of the same name.
    EXPECT_EQ (trackedUi.getTypefacePtr(), plainUi.getTypefacePtr());
    EXPECT_FLOAT_EQ (trackedUi.getHeight(), 11.5f);
    EXPECT_FLOAT_EQ (trackedUi.getExtraKerningFactor(), 0.06f);
    EXPECT_GT (trackedUi.getStringWidthFloat ("ORIGINAL"), plainUi.getStringWidthFloat ("ORIGINAL"));
}

TEST (ThemeFonts, BytesThatAreNotAFontGiveNoTypeface)
{
    const char text[] = "this is certainly not a font file, just some words";
    const auto inter = static_cast<const unsigned char*> (static_cast<const void*> (BinaryData::InterRegular_ttf));
    std::vector<unsigned char> truncated (inter, inter + 200);
    std::vector<unsigned char> signatureOnly { 0x00, 0x01, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0 };
    std::vector<unsigned char> emptyCollection { 't', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 0 };

    struct Case
    {
        const char* what;
        const void* data;
        size_t size;
    };
    // The first two cases separate the checks: a null pointer with a size of 100 and a good
    // pointer with a size of 0 must each be refused on their own. The remaining ones give readable
    // memory with its true size but no complete font in it.
    const Case cases[] = {
        { "null", nullptr, 100 },
        { "empty", text, 0 },
        { "text", text, sizeof (text) },
        { "png image", BinaryData::PhasewellHorizontalDark_png, size_t (BinaryData::PhasewellHorizontalDark_pngSize) },
        { "svg text", BinaryData::circlehelp_svg, size_t (BinaryData::circlehelp_svgSize) },
        { "font cut short", truncated.data(), truncated.size() },
        { "header without tables", signatureOnly.data(), signatureOnly.size() },
        { "collection without fonts", emptyCollection.data(), emptyCollection.size() },
    };

    for (const auto& c : cases)
        EXPECT_EQ (theme::detail::loadTypeface (c.data, c.size), nullptr) << c.what;

    // The same loader must accept the complete file, which shows that the nulls above are due to
    // the bytes.
    const auto whole = theme::detail::loadTypeface (BinaryData::InterRegular_ttf, size_t (BinaryData::InterRegular_ttfSize));
    ASSERT_NE (whole, nullptr);
    EXPECT_EQ (whole->getName(), "Inter");
}

TEST (ThemeFonts, AFaceThatFailedToLoadFallsBackOnlyForItsWeights)
{
    const char notAFont[] = "garbage in place of the medium face";
    // The order is regular, medium, semibold, bold, and the second entry ends up null because its
    // bytes are no font.
    const theme::detail::UiTypefaces faces {
        theme::detail::loadTypeface (BinaryData::InterRegular_ttf, size_t (BinaryData::InterRegular_ttfSize)),
        theme::detail::loadTypeface (notAFont, sizeof (notAFont)),
        theme::detail::loadTypeface (BinaryData::InterSemiBold_ttf, size_t (BinaryData::InterSemiBold_ttfSize)),
        theme::detail::loadTypeface (BinaryData::InterBold_ttf, size_t (BinaryData::InterBold_ttfSize)),
    };

    // Weight 500 picks the null entry. The result must be the default font at the requested
    // height, not a neighbouring Inter face.
    const auto fallback = theme::detail::fontFrom (theme::detail::typefaceForWeight (faces, 500), 13.5f);
    EXPECT_TRUE (isDefaultSansSerif (fallback)) << fallback.getTypefaceName();
    EXPECT_FLOAT_EQ (fallback.getHeight(), 13.5f);
    EXPECT_EQ (fallback.getStyleFlags(), int (juce::Font::plain));

    const std::pair<int, const char*> unaffected[] = { { 400, "Regular" }, { 600, "SemiBold" }, { 700, "Bold" } };
    for (const auto& [weight, style] : unaffected)
    {
        const auto font = theme::detail::fontFrom (theme::detail::typefaceForWeight (faces, weight), 13.5f);
        EXPECT_EQ (font.getTypefaceName(), "Inter") << weight;
        EXPECT_EQ (font.getTypefaceStyle(), style) << weight;
        EXPECT_FLOAT_EQ (font.getHeight(), 13.5f);
    }
}

TEST (ThemeResources, TheEmbeddedTableHoldsExactlyTheEditorsResources)
{
    struct Resource
    {
        const char* name;
        const char* file;
        int minBytes, maxBytes;
    };
    const Resource expected[] = {
        { "InterRegular_ttf", "Inter-Regular.ttf", 40000, 120000 },
        { "InterMedium_ttf", "Inter-Medium.ttf", 40000, 120000 },
        { "InterSemiBold_ttf", "Inter-SemiBold.ttf", 40000, 120000 },
        { "InterBold_ttf", "Inter-Bold.ttf", 40000, 120000 },
        { "IBMPlexMonoRegular_otf", "IBMPlexMono-Regular.otf", 60000, 200000 },
        { "PhasewellHorizontalDark_png", "Phasewell-Horizontal-Dark.png", 5000, 120000 },
        { "circlehelp_svg", "circle-help.svg", 404, 421 },
        { "power_svg", "power.svg", 200, 400 },
    };

    // An equal count, together with finding each of the distinct names below, rules out extra
    // resources. A resource added to the binary therefore needs a row here.
    ASSERT_EQ (BinaryData::namedResourceListSize, int (std::size (expected)));

    for (const auto& r : expected)
    {
        SCOPED_TRACE (r.name);
        int size = 0;
        const auto* data = BinaryData::getNamedResource (r.name, size);
        ASSERT_NE (data, nullptr);
        EXPECT_GE (size, r.minBytes);
        EXPECT_LE (size, r.maxBytes);
        EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename (r.name), r.file);
    }
}

TEST (ThemeResources, LogoDecodesAsAWordmarkOnTransparency)
{
    const auto logo = theme::decodeLogo();
    ASSERT_TRUE (logo.isValid());
    EXPECT_TRUE (logo.hasAlphaChannel());

    // Wide enough to be scaled down, never up, into the header's 150 x 34 box.
    EXPECT_GE (logo.getWidth(), 150);
    EXPECT_GE (logo.getHeight(), 34);
    // 150 / 34 is about 4.41, so ratios from roughly 4.11 to 4.71 pass.
    EXPECT_NEAR (double (logo.getWidth()) / logo.getHeight(), 150.0 / 34.0, 0.3);

    EXPECT_EQ (logo.getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (logo.getPixelAt (logo.getWidth() - 1, logo.getHeight() - 1).getAlpha(), 0);

    // Light artwork for a dark background.
    double ink = 0.0, brightness = 0.0;
    for (int y = 0; y < logo.getHeight(); ++y)
        for (int x = 0; x < logo.getWidth(); ++x)
        {
            const auto pixel = logo.getPixelAt (x, y);
            ink += pixel.getFloatAlpha();
            brightness += pixel.getFloatAlpha() * pixel.getPerceivedBrightness();
        }
    // Brightness is weighted by alpha, so transparent pixels do not pull the mean down. A pixel
    // with alpha 0.5 and brightness 0.8 adds 0.5 to ink and 0.4 to brightness, which still gives
    // 0.8.
    EXPECT_GT (ink / (logo.getWidth() * logo.getHeight()), 0.05);
    EXPECT_GT (brightness / ink, 0.6);

    juce::Image onDark (juce::Image::ARGB, logo.getWidth(), logo.getHeight(), true, juce::SoftwareImageType());
    {
        // The scope finishes the drawing before the image is written out.
        juce::Graphics g (onDark);
        g.fillAll (theme::ink);
        g.drawImageAt (logo, 0, 0);
    }
    testing::writeWidgetPicture ("logo-on-ink", onDark);
}
} // namespace phasewell
