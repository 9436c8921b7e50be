// The compare card: the selected track's transient against the reference, before and
// after the correction, with a legend, a millisecond axis and four fact rows.
#include "editor/PhasewellEditor.h"

#include "editor/CompareView.h"
#include "editor/TextMetrics.h"
#include "editor/Theme.h"

#include <algorithm>
#include <cmath>

namespace
{
namespace theme = phasewell::theme;
namespace compare = phasewell::compare;

// The fixed numbers in drawPlot follow from this height: 91 is the outline inset by one pixel and
// 46 is the centre line. Change them together.
constexpr float plotHeight = 92.0f;

// Items are placed from the right edge inwards, so the first array entry ends up rightmost and the
// row reads REF, BEFORE, ALIGNED.
void drawLegend (juce::Graphics& g, juce::Rectangle<int> titleRow)
{
    const struct { const char* label; juce::Colour colour; } items[] = {
        { "ALIGNED", theme::teal },
        { "BEFORE", theme::warning.withAlpha ((juce::uint8) 0xcc) },
        { "REF", theme::white.withAlpha ((juce::uint8) 0x99) },
    };

    const auto font = theme::trackedMono (9.0f);
    g.setFont (font);
    const int legendWidth = std::min (titleRow.getWidth(), 300);
    const int legendLeft = titleRow.getRight() - legendWidth;
    const float swatchY = (float) titleRow.getY() + std::floor ((float) titleRow.getHeight() / 2.0f) - 0.75f;

    int remaining = legendWidth;
    for (const auto& item : items)
    {
        // The 22 px are a 12 px swatch, a 6 px gap and 4 px to spare after the text. In a narrow
        // row the width is cut to what remains, down to 0.
        const int itemWidth = std::min (remaining, phasewell::ceilTextWidth (font, item.label) + 22);
        const int itemLeft = legendLeft + remaining - itemWidth;
        remaining -= itemWidth;

        g.setColour (item.colour);
        g.fillRect (juce::Rectangle<float> ((float) itemLeft, swatchY, 12.0f, 1.5f));
        g.setColour (theme::mutedGrey);
        g.drawText (item.label, juce::Rectangle<int> (itemLeft + 18, titleRow.getY(), std::max (itemWidth - 18, 0), titleRow.getHeight()),
                    juce::Justification::centredLeft, true);

        remaining -= std::min (remaining, 12);
    }
}

// Each curve is scaled by its own peak, so the plot compares shape and timing, not level. A gain
// applied in readCurve drops out here except for its sign, which flips the curve.
void drawCurve (juce::Graphics& g, const compare::Curve& v, juce::Rectangle<float> plot, juce::Colour colour, float width)
{
    // The small starting value keeps an all-zero curve from dividing by zero; it is drawn as a
    // flat line at mid-height.
    float peak = 1.0e-6f;
    for (const float value : v)
        peak = std::max (peak, std::abs (value));

    juce::Path path;
    for (int i = 0; i < compare::curvePoints; ++i)
    {
        // 399 is curvePoints - 1, so the first point lies 2 px inside the left edge and the last 2
        // px inside the right one.
        const float x = plot.getX() + 2.0f + (float) i * (plot.getWidth() - 4.0f) / 399.0f;
        // y grows downwards, so positive samples are subtracted to point up. The full swing is
        // 0.42 * 92 = 38.64 px, which keeps a peak about 7 px away from the plot's edge.
        const float y = plot.getY() + plotHeight * 0.5f - (v[(size_t) i] / peak) * (plotHeight * 0.42f);
        if (i == 0)
            path.startNewSubPath (x, y);
        else
            path.lineTo (x, y);
    }

    if (! g.isClipEmpty())
    {
        g.setColour (colour);
        g.strokePath (path, juce::PathStrokeType (width));
    }
}

// Both member pointers are dereferenced here without a check, so this may run only for a model
// that is comparing.
void drawPlot (juce::Graphics& g, const compare::CompareModel& model, juce::Rectangle<float> plot)
{
    g.setColour (theme::surface);
    g.fillRoundedRectangle (plot, 8.0f);
    g.setColour (theme::borderMid);
    g.drawRoundedRectangle ({ plot.getX() + 0.5f, plot.getY() + 0.5f, std::max (plot.getWidth() - 1.0f, 0.0f), 91.0f }, 8.0f, 1.0f);

    g.setColour (theme::border);
    if (plot.getRight() - 4.0f > plot.getX() + 4.0f)
        g.drawHorizontalLine ((int) (plot.getY() + 46.0f), plot.getX() + 4.0f, plot.getRight() - 4.0f);
    // The axis runs from -5 to +15 ms, so the reference's peak sits at 5 / 20 = 0.25 of the width.
    // The tick labels below use the same quarters.
    g.drawVerticalLine ((int) (plot.getX() + 0.25f * plot.getWidth()), plot.getY() + 4.0f, plot.getY() + 88.0f);

    // One buffer serves all three curves, so each must be drawn before the next read overwrites
    // it. The drawing order also sets the stacking: before, then aligned, with the thin reference
    // line on top.
    compare::Curve values;
    compare::readCurve (*model.track, 0.0, 1.0f, model.sampleRate, values);
    drawCurve (g, values, plot, theme::warning.withAlpha ((juce::uint8) 0x8c), 1.1f);
    compare::readCurve (*model.track, model.alignedOffset, model.alignedGain, model.sampleRate, values);
    drawCurve (g, values, plot, theme::teal, 2.2f);
    compare::readCurve (*model.reference, 0.0, 1.0f, model.sampleRate, values);
    drawCurve (g, values, plot, theme::white.withAlpha ((juce::uint8) 0xbf), 0.9f);

    g.setColour (theme::mutedGrey);
    g.setFont (theme::mono (9.0f));
    const int top = (int) (plot.getY() + plotHeight) + 4;
    // Labels are 60 px wide, so the middle ones start 30 px left of their tick. The outer two stay
    // 4 px inside the plot: the last starts at right - 64 and ends at right - 4.
    const struct { const char* text; int left; juce::Justification justification; } ticks[] = {
        { "-5 ms", (int) plot.getX() + 4, juce::Justification::centredLeft },
        { "0 ms", (int) (plot.getX() + 0.25f * plot.getWidth()) - 30, juce::Justification::centred },
        { "+5 ms", (int) (plot.getX() + 0.5f * plot.getWidth()) - 30, juce::Justification::centred },
        { "+10 ms", (int) (plot.getX() + 0.75f * plot.getWidth()) - 30, juce::Justification::centred },
        { "+15 ms", (int) (plot.getX() + plot.getWidth()) - 64, juce::Justification::centredRight },
    };
    for (const auto& tick : ticks)
        g.drawText (tick.text, juce::Rectangle<int> (tick.left, top, 60, 14), tick.justification, true);
}

void drawFacts (juce::Graphics& g, const compare::CompareModel& model, juce::Rectangle<float> column)
{
    for (const auto& fact : model.facts)
    {
        // Four rows of 23 px add up to the plot's 92 px, so both columns end level. The minimum
        // lets rows shrink to nothing in a short column.
        const auto row = column.removeFromTop (std::min (23.0f, column.getHeight()));

        g.setColour (theme::border);
        if (row.getWidth() > 0.0f)
            g.drawHorizontalLine ((int) row.getBottom() - 1, row.getX(), row.getRight());

        const auto label = row.withWidth (std::min (row.getWidth(), 84.0f));
        g.setColour (theme::mutedGrey);
        g.setFont (theme::trackedMono (9.0f));
        g.drawText (fact.label, label.toNearestInt(), juce::Justification::centredLeft, true);

        g.setColour (fact.colour);
        g.setFont (theme::mono (11.0f));
        // The value gets what the 84 px label leaves and may be squeezed to 80 % of its width
        // before it is cut off.
        g.drawFittedText (fact.value, row.withLeft (label.getRight()).toNearestInt(), juce::Justification::centredRight, 1, 0.8f);
    }

    g.setFont (theme::ui (10.0f, 400));
    g.setColour (theme::mutedGrey);
    column.removeFromTop (std::min (4.0f, column.getHeight()));
    if (model.leftChannelNote)
        g.drawText ("Left channel shown.", column.removeFromTop (std::min (16.0f, column.getHeight())).toNearestInt(),
                    juce::Justification::centredLeft, true);
}
} // namespace

void PhasewellEditor::drawCompare (juce::Graphics& g, juce::Rectangle<float> area) const
{
    // The model points into groupMembers, so it is built anew for each paint and must not be kept
    // past a change of that list.
    const auto model = compare::describeCompare (groupMembers, compareTrackId, timeTrimOn());
    drawCard (g, area, model.title);

    // 16 px of padding and 36 px for the title give the 52 px offset. A card 184 px high leaves
    // 184 - 32 - 36 = 116 px, enough for the facts and the channel note, 92 + 4 + 16 = 112.
    const juce::Rectangle<float> content (area.getX() + 16.0f, area.getY() + 52.0f, std::max (area.getWidth() - 32.0f, 0.0f),
                                          std::max (std::max (area.getHeight() - 32.0f, 0.0f) - 36.0f, 0.0f));
    if (! model.comparing)
    {
        g.setColour (theme::midGrey);
        g.setFont (theme::ui (12.0f, 400));
        g.drawText (model.emptySentence, content.toNearestInt(), juce::Justification::centred, true);
        return;
    }

    const int x = juce::roundToInt (area.getX());
    const int y = juce::roundToInt (area.getY());
    const juce::Rectangle<int> titleRow (x + 16, y + 16, std::max (juce::roundToInt (area.getWidth()) - 32, 0),
                                         std::min (std::max (juce::roundToInt (area.getHeight()) - 32, 0), 20));
    drawLegend (g, titleRow);

    // The facts take their width first and the plot gets the rest. For an area 820 px wide the
    // content is 788 px, the facts 236, the gap 16 and the plot 536.
    const float factsWidth = std::min (content.getWidth(), 236.0f);
    const float rest = content.getWidth() - factsWidth;
    drawPlot (g, model, { content.getX(), content.getY(), rest - std::min (rest, 16.0f), plotHeight });
    drawFacts (g, model, content.withLeft (content.getRight() - factsWidth));
}
