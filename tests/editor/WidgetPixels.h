#pragma once

// Helpers for the widget tests: render a component with JUCE's software renderer, read
// its pixels in the component's own coordinates and compare colours with a tolerance.
// Pictures are rendered at four times the logical size so that outlines and text
// strokes have fully covered pixels of their exact colour.

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include "editor/TextMetrics.h"

#include <cmath>
#include <cstdlib>
#include <map>

namespace phasewell::testing
{
constexpr float renderScale = 4.0f;

// A transparent-backed picture of the whole component.
inline juce::Image render (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, renderScale);
}

// A transparent picture of `width` x `height` logical pixels painted by `paint`.
template <typename PaintFn>
inline juce::Image renderWith (int width, int height, PaintFn&& paint)
{
    juce::Image image (juce::Image::ARGB, (int) ((float) width * renderScale), (int) ((float) height * renderScale),
                       true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.addTransform (juce::AffineTransform::scale (renderScale));
    paint (g);
    return image;
}

// The picture laid over an opaque backdrop, the way the widget appears in the window.
inline juce::Image onBackdrop (const juce::Image& image, juce::Colour backdrop)
{
    juce::Image shown (juce::Image::ARGB, image.getWidth(), image.getHeight(), true);
    juce::Graphics g (shown);
    g.fillAll (backdrop);
    g.drawImageAt (image, 0, 0);
    return shown;
}

// The colour near the top-left corner of logical pixel (x, y): for a 1 px outline drawn
// on the half-pixel rectangle, the pixel at (x, 0) shows the outline over nothing.
inline juce::Colour pixelAt (const juce::Image& image, float x, float y)
{
    return image.getPixelAt ((int) (x * renderScale) + 1, (int) (y * renderScale) + 1);
}

inline int colourDistance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs ((int) a.getAlpha() - (int) b.getAlpha()),
                       std::abs ((int) a.getRed() - (int) b.getRed()),
                       std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()) });
}

// `above` painted over `below` (both may be translucent).
inline juce::Colour over (juce::Colour below, juce::Colour above)
{
    return below.overlaidWith (above);
}

inline ::testing::AssertionResult coloursMatch (juce::Colour actual, juce::Colour expected, int tolerance = 3)
{
    if (colourDistance (actual, expected) <= tolerance)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "colour " << actual.toDisplayString (true) << ", expected "
                                         << expected.toDisplayString (true);
}

// The most frequent colour in a logical area among the pixels that differ from
// `background`: the colour of the text or icon drawn there (stroke interiors outnumber
// anti-aliased edges). Transparent black when nothing is drawn.
inline juce::Colour dominantInk (const juce::Image& image, juce::Rectangle<float> area, juce::Colour background)
{
    const auto pixels = (area * renderScale).getSmallestIntegerContainer().getIntersection (image.getBounds());

    std::map<juce::uint32, int> counts;
    for (int y = pixels.getY(); y < pixels.getBottom(); ++y)
        for (int x = pixels.getX(); x < pixels.getRight(); ++x)
            if (const auto c = image.getPixelAt (x, y); colourDistance (c, background) > 12)
                ++counts[c.getARGB()];

    juce::uint32 best = 0;
    int bestCount = 0;
    for (const auto& [argb, count] : counts)
        if (count > bestCount)
        {
            best = argb;
            bestCount = count;
        }

    return juce::Colour (best);
}

inline bool hasInk (const juce::Image& image, juce::Rectangle<float> area, juce::Colour background)
{
    return dominantInk (image, area, background) != juce::Colour();
}

using phasewell::ceilTextWidth;
using phasewell::textWidth;

// Counts the repaints a visible component asks for while the counter lives: a repaint
// reaches the component's cached image first, so a counting one is installed. (Pictures
// rendered meanwhile come out empty.)
class RepaintCounter
{
public:
    explicit RepaintCounter (juce::Component& c) : component (c)
    {
        component.setVisible (true);
        component.setCachedComponentImage (new CountingImage (repaints));
        repaints = 0;
    }

    ~RepaintCounter() { component.setCachedComponentImage (nullptr); }

    int count() const noexcept { return repaints; }

private:
    struct CountingImage : juce::CachedComponentImage
    {
        explicit CountingImage (int& counter) : repaints (counter) {}
        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { ++repaints; return false; }
        bool invalidate (const juce::Rectangle<int>&) override { ++repaints; return false; }
        void releaseResources() override {}
        int& repaints;
    };

    juce::Component& component;
    int repaints = 0;
};
} // namespace phasewell::testing
