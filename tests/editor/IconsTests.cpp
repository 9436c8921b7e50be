/*
 * Renders the plugin's SVG icons into off-screen images and checks both their texts and their
 * pixels. allIcons() supplies the table that the text and colour tests loop over, while
 * paintIcon() and drawIcon() turn one drawing call into a transparent image that holds nothing but
 * that call's ink. inkBounds() then reduces such an image to a rectangle for the size, position
 * and emptiness checks. Images are local to the test that paints them, so the tests can run in any
 * order.
 */
#include "editor/Icons.h"
#include "editor/Theme.h"

#include "BinaryData.h"
#include "WidgetPictures.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace phasewell
{
namespace
{
struct Icon
{
    const char* name;
    juce::String text;
    // Also acts as a switch: the byte count is compared only when it is above 0.
    int inlineBytes; // 0 for the icons that come from the embedded resources
    // Kept as text because it is compared with the raw attribute string, so "2" and "2.0" would
    // not match.
    const char* strokeWidth;
};

std::vector<Icon> allIcons()
{
    // The resource's size comes from its own constant, so the string is built from exactly that
    // many bytes.
    const auto resource = [] (const char* data, int size) { return juce::String::fromUTF8 (data, size); };
    return {
        { "clock", icons::clock, 233, "2" },
        { "polarity", icons::polarity, 232, "2" },
        { "sliders", icons::sliders, 503, "2" },
        { "gear", icons::gear, 772, "2" },
        { "check", icons::check, 201, "2.5" },
        { "refresh", icons::refresh, 332, "2" },
        { "waveform", icons::waveform, 278, "2" },
        { "circle-help", resource (BinaryData::circlehelp_svg, BinaryData::circlehelp_svgSize), 0, "2" },
        { "power", resource (BinaryData::power_svg, BinaryData::power_svgSize), 0, "2" },
    };
}

juce::Image paintIcon (int width, int height, const std::function<void (juce::Graphics&)>& paint)
{
    // The image starts cleared to transparent, so any alpha found later was put there by paint.
    // The software type is named explicitly so that the pixels do not depend on the platform's
    // native renderer.
    juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    paint (g);
    return image;
}

juce::Image drawIcon (const char* svg, int width, int height, juce::Rectangle<float> area, juce::Colour colour)
{
    return paintIcon (width, height, [&] (juce::Graphics& g) { icons::draw (g, svg, area, colour); });
}

// The smallest rectangle holding every pixel with some ink.
juce::Rectangle<int> inkBounds (const juce::Image& image)
{
    // The start values are inverted, so the first inked pixel replaces all four. If there is none,
    // right stays at -1, which marks the image as empty.
    int left = image.getWidth(), top = image.getHeight(), right = -1, bottom = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > 0)
            {
                left = std::min (left, x);
                right = std::max (right, x);
                top = std::min (top, y);
                bottom = std::max (bottom, y);
            }
    // leftTopRightBottom takes exclusive right and bottom edges, hence the + 1: a single inked
    // pixel at (5, 5) gives a 1 x 1 rectangle, not an empty one.
    return right < 0 ? juce::Rectangle<int>() : juce::Rectangle<int>::leftTopRightBottom (left, top, right + 1, bottom + 1);
}
} // namespace

TEST (Icons, EveryTextIsAComplete24PixelStrokeIconInCurrentColor)
{
    for (const auto& icon : allIcons())
    {
        SCOPED_TRACE (icon.name);
        if (icon.inlineBytes > 0)
        {
            EXPECT_EQ (icon.text.getNumBytesAsUTF8(), size_t (icon.inlineBytes));
        }

        const auto svg = juce::parseXML (icon.text);
        // The checks below dereference the parsed root, so a text that fails to parse ends the
        // whole test here and the icons after it are not checked.
        ASSERT_NE (svg, nullptr);
        EXPECT_EQ (svg->getTagName(), "svg");
        EXPECT_EQ (svg->getStringAttribute ("xmlns"), "http://www.w3.org/2000/svg");
        EXPECT_EQ (svg->getStringAttribute ("viewBox"), "0 0 24 24");
        EXPECT_EQ (svg->getStringAttribute ("fill"), "none");
        EXPECT_EQ (svg->getStringAttribute ("stroke"), "currentColor");
        EXPECT_EQ (svg->getStringAttribute ("stroke-width"), icon.strokeWidth);
        EXPECT_EQ (svg->getStringAttribute ("stroke-linecap"), "round");
        EXPECT_EQ (svg->getStringAttribute ("stroke-linejoin"), "round");
        EXPECT_GT (svg->getNumChildElements(), 0);
        // A hex colour in the text would stay fixed when the icon is drawn in another colour.
        EXPECT_FALSE (icon.text.containsChar ('#')) << "a colour is written into the text";
    }
}

TEST (Icons, DrawReplacesCurrentColorWithTheOpaqueColour)
{
    // A translucent colour still draws the icon fully opaque in its RGB.
    const auto translucentDanger = juce::Colour (0x40e8615au);

    for (const auto& icon : allIcons())
    {
        SCOPED_TRACE (icon.name);
        const auto image = drawIcon (icon.text.toRawUTF8(), 96, 96, { 0.0f, 0.0f, 96.0f, 96.0f }, translucentDanger);
        testing::writeWidgetPicture (juce::String ("icon-") + icon.name, image);

        int opaquePixels = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto pixel = image.getPixelAt (x, y);
                // Edge pixels are only partly covered and are skipped. An icon drawn with the
                // colour's own alpha of 0x40 would have no pixel at 255 along a single stroke.
                if (pixel.getAlpha() == 255)
                {
                    ++opaquePixels;
                    // Overlapping strokes may round the colour by a step or two.
                    ASSERT_NEAR (pixel.getRed(), 0xe8, 2) << x << ", " << y;
                    ASSERT_NEAR (pixel.getGreen(), 0x61, 2) << x << ", " << y;
                    ASSERT_NEAR (pixel.getBlue(), 0x5a, 2) << x << ", " << y;
                }
            }
        // Without a minimum count, a blank image would pass, since the colour checks above run
        // only on opaque pixels.
        EXPECT_GT (opaquePixels, 150);
    }
}

TEST (Icons, DrawFitsTheIconSquareAndCentredInAnyArea)
{
    struct Case
    {
        const char* what;
        int imageWidth, imageHeight;
        juce::Rectangle<float> area;
    };
    // The areas are offset inside larger images, so ignoring the position shows up. For "wide",
    // the side is min (100, 40) = 40 and the centre is (70, 30), so the ink should cover about x
    // 50 to 90 and y 10 to 50.
    const Case cases[] = {
        { "wide", 140, 60, { 20.0f, 10.0f, 100.0f, 40.0f } },
        { "tall", 60, 140, { 10.0f, 20.0f, 40.0f, 100.0f } },
        { "square", 60, 60, { 12.0f, 12.0f, 36.0f, 36.0f } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The clock's outline is a circle, so its ink is as wide as it is tall.
        const auto ink = inkBounds (drawIcon (icons::clock, c.imageWidth, c.imageHeight, c.area, theme::white));
        const auto side = std::min (c.area.getWidth(), c.area.getHeight());

        // The tolerance is tight enough to demand that the ink itself fills the side: ink spanning
        // 22 of 24 units would be 36.7 px wide on a 40 px side and fail.
        EXPECT_NEAR (ink.getWidth(), side, 2.0);
        EXPECT_NEAR (ink.getHeight(), side, 2.0);
        EXPECT_NEAR (ink.toFloat().getCentreX(), c.area.getCentreX(), 1.0);
        EXPECT_NEAR (ink.toFloat().getCentreY(), c.area.getCentreY(), 1.0);
    }
}

TEST (Icons, TextsThatAreNotSvgDrawNothing)
{
    // Covers a null pointer, an empty text, plain words, well-formed markup with another root, an
    // unclosed svg tag and binary data.
    const char* const texts[] = { nullptr, "", "currentColor", "<html><body/></html>", "<svg viewBox=\"0 0 24 24\"", "\x89PNG\r\n" };

    for (const auto* text : texts)
    {
        const auto image = drawIcon (text, 32, 32, { 0.0f, 0.0f, 32.0f, 32.0f }, theme::teal);
        EXPECT_TRUE (inkBounds (image).isEmpty()) << (text != nullptr ? text : "null");
    }
}

TEST (Icons, GearHasSixTeethAroundItsHub)
{
    constexpr int size = 240;
    const auto image = drawIcon (icons::gear, size, size, { 0.0f, 0.0f, float (size), float (size) }, theme::white);
    const auto ink = inkBounds (image).toFloat();
    const auto centre = ink.getCentre();

    // The outline spans radius 10 plus half the stroke in the 24 x 24 box.
    const auto pixelsPerUnit = ink.getWidth() / 22.0f;
    // Takes a radius in icon units and an angle clockwise from the top, which is why y uses -cos:
    // 0 degrees points up and 90 points right. With ink 220 px wide a unit is 10 px, so radius 9.5
    // lies 95 px from the centre.
    const auto alphaAt = [&] (float radius, float degrees)
    {
        const auto angle = juce::degreesToRadians (degrees);
        const auto p = centre + juce::Point<float> (std::sin (angle), -std::cos (angle)) * radius * pixelsPerUnit;
        return image.getPixelAt (juce::roundToInt (p.x), juce::roundToInt (p.y)).getAlpha();
    };

    // Teeth sit at 0, 60 up to 300 degrees and the gaps halfway between them, at 30, 90 up to 330.
    for (int tooth = 0; tooth < 6; ++tooth)
    {
        SCOPED_TRACE (tooth);
        EXPECT_EQ (alphaAt (10.0f, 60.0f * tooth), 255) << "tooth tip";
        EXPECT_EQ (alphaAt (9.5f, 60.0f * tooth + 30.0f), 0) << "gap between teeth";
        EXPECT_EQ (alphaAt (5.0f, 60.0f * tooth + 30.0f), 0) << "between hub and rim";
    }
    // With the clear probe at radius 5 above, these two show the hub as a ring: ink at radius 3
    // and nothing at its centre.
    EXPECT_EQ (alphaAt (3.0f, 45.0f), 255) << "hub";
    EXPECT_EQ (alphaAt (0.0f, 0.0f), 0) << "hole";
}

TEST (Icons, ChevronIsSevenPixelsWideCentredAndLeavesItsColour)
{
    const auto colour = theme::midGrey;
    const auto image = paintIcon (60, 40, [&] (juce::Graphics& g)
    {
        icons::chevronDown (g, { 10.0f, 10.0f, 40.0f, 20.0f }, colour);
        g.fillRect (0, 0, 2, 2); // no colour set: uses whatever the chevron left
    });

    EXPECT_EQ (image.getPixelAt (0, 0).getARGB(), colour.getARGB());

    // juce::Image handles share their pixels, so a real copy is needed before clearing. The probe
    // square has to go because it would stretch the ink bounds to the top left corner.
    juce::Image chevronOnly = image.createCopy();
    chevronOnly.clear ({ 0, 0, 2, 2 });
    const auto ink = inkBounds (chevronOnly).toFloat();

    // 7 x 3.5 px of path, widened by the 1.5 px stroke with round caps.
    EXPECT_NEAR (ink.getCentreX(), 30.0f, 1.0f);
    EXPECT_NEAR (ink.getWidth(), 7.0f + 1.5f, 1.5f);
    EXPECT_NEAR (ink.getHeight(), 3.5f + 1.5f, 1.5f);
    // The area's centre is (30, 20), so the path runs from y 18.25 to 21.75. The stroke must reach
    // at least from 18.5 to 22.
    EXPECT_LE (ink.getY(), 20.0f - 1.5f);
    EXPECT_GE (ink.getBottom(), 20.0f + 2.0f);

    // Pointing down: the lowest ink sits in the middle column, the ends are higher.
    EXPECT_GT (image.getPixelAt (30, 21).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (26, 21).getAlpha(), 0);
    EXPECT_GT (image.getPixelAt (26, 18).getAlpha(), 0);
    EXPECT_GT (image.getPixelAt (33, 18).getAlpha(), 0);
}
} // namespace phasewell
