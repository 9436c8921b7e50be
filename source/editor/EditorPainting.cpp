// Everything of the window that is not a child component: background, logo, header
// steps, session card, guide box and footer. The tracks card and the compare card are
// drawn by their own units.
#include "editor/PhasewellEditor.h"

#include "editor/EditorClock.h"
#include "editor/TextMetrics.h"
#include "editor/Theme.h"
#include "engine/PhaseInstanceState.h"
#include "engine/plugin/PhasewellProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
using phasewell::AnalysisStatus;
namespace theme = phasewell::theme;
namespace guide = phasewell::guide;

// Fades between 0.3 and 1.0 with a 1.2 s period.
float headerPulse (AnalysisStatus s)
{
    if (! phasewell::analysisIsRunning (s))
        return 1.0f;

    // The cosine starts at its top: 0 ms gives 1.0, 300 ms gives 0.65 and 600 ms gives 0.3. The
    // high-resolution clock keeps the fade smooth.
    const double phase = std::fmod (phasewell::editorclock::hiResMilliseconds(), 1200.0) / 1200.0;
    return (float) (0.65 + 0.35 * std::cos (juce::MathConstants<double>::twoPi * phase));
}

juce::Colour guideLevelColour (int level)
{
    switch (level)
    {
        case guide::warning: return theme::warning;
        case guide::error:   return theme::danger;
        case guide::info:    return theme::lightGrey;
        // Busy and success have no case of their own and share the teal.
        default:             return theme::teal;
    }
}

// The embedded UI face has no check-mark glyph, so success draws the mark as a path.
void drawCheckMark (juce::Graphics& g, float iconX)
{
    juce::Path check;
    // The heights are absolute window coordinates around 264, the middle of the guide box (244 +
    // 40 / 2). Moving the box means moving this mark and the spinner too.
    check.startNewSubPath (iconX + 4.0f, 264.0f);
    check.lineTo (iconX + 6.3f, 266.3f);
    check.lineTo (iconX + 10.0f, 261.8f);
    g.strokePath (check, juce::PathStrokeType (1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void drawTick (juce::Graphics& g, float x, float cy)
{
    juce::Path tick;
    tick.startNewSubPath (x + 4.0f, cy);
    tick.lineTo (x + 6.5f, cy + 2.5f);
    tick.lineTo (x + 10.0f, cy - 2.5f);
    g.setColour (theme::teal);
    g.strokePath (tick, juce::PathStrokeType (1.3f));
}

void drawSpinner (juce::Graphics& g, float iconX)
{
    // One turn every 1.2 s, in floating point so that the phase moves smoothly.
    const double phase = (double) (phasewell::editorclock::milliseconds() % 1200u) / 1200.0;
    const float cx = iconX + 7.0f;
    const float cy = 264.0f;

    juce::Path arc;
    // The arc covers 1.4 pi, or 252 degrees. The open part is what makes the rotation visible.
    arc.addCentredArc (cx, cy, 6.0f, 6.0f, 0.0f, 0.0f, 1.4f * juce::MathConstants<float>::pi, true);
    arc.applyTransform (juce::AffineTransform::rotation ((float) (juce::MathConstants<double>::twoPi * phase), cx, cy));

    g.setColour (theme::teal);
    g.strokePath (arc, juce::PathStrokeType (1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace

void PhasewellEditor::paint (juce::Graphics& g)
{
    const int w = getWidth();

    g.fillAll (theme::ink);

    // The logo may shrink to fit its box but is never enlarged, which would blur it.
    if (logo.isValid())
        g.drawImageWithin (logo, 20, 15, 150, 34,
                           juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yMid
                               | juce::RectanglePlacement::onlyReduceInSize);

    drawHeaderSteps (g, { w / 2, 0, w / 2 - 20, 64 });

    g.setColour (theme::border);
    g.drawHorizontalLine (64, 20.0f, (float) (w - 20));

    drawCard (g, { 20.0f, 80.0f, (float) (w - 40), 92.0f }, {});
    drawGuideBox (g);
    drawFooter (g);
    drawTracksCard (g);
    drawCompare (g, { 20.0f, (float) (320 + listHeight), (float) (w - 40), 184.0f });
}

void PhasewellEditor::drawHeaderSteps (juce::Graphics& g, juce::Rectangle<int> area)
{
    const auto s = processor.instanceState->status.load();
    const bool complete = s == AnalysisStatus::complete;
    // A finished analysis alone does not count as aligned: auto correction must be on and a
    // recommendation must exist.
    const bool autoApplied = complete && processor.instanceState->autoCorrection.load() && processor.hasAutoRecommendation();
    // lit is the index of the current step. Earlier steps count as done, later ones are grey. A
    // failed analysis falls to 0, so CAPTURE is the step shown in red.
    const int lit = autoApplied ? 2 : (s == AnalysisStatus::analyzing || complete ? 1 : 0);

    const juce::String texts[] = { "CAPTURE", complete && ! autoApplied ? "ANALYZED" : "ANALYZE", "ALIGNED" };

    const auto font = theme::trackedMono (9.5f);
    g.setFont (font);
    int widths[3];
    for (int j = 0; j < 3; ++j)
        widths[j] = phasewell::ceilTextWidth (font, texts[j]) + 2;

    const float pulse = headerPulse (s);
    const float cy = (float) area.getY() + (float) area.getHeight() / 2.0f;
    // The row is right-aligned, so its width is needed up front. 136 is three 20 px dot columns
    // plus two 38 px connectors; the last step has no connector.
    float x = (float) (area.getRight() - (widths[0] + widths[1] + widths[2] + 136));

    for (int j = 0; j < 3; ++j)
    {
        const juce::Rectangle<float> dot (x, cy - 7.0f, 14.0f, 14.0f);
        const juce::Rectangle<float> ring (x + 0.5f, cy - 6.5f, 13.0f, 13.0f);
        // After an analysis that was not applied, ANALYZED is both the current step and finished.
        // The second condition gives it the tick instead of the pulsing ring.
        const bool done = j < lit || (j == 1 && complete && ! autoApplied);
        juce::Colour textColour;

        // This has to be tested first: with lit at 2 the step would otherwise reach the last
        // branch and be drawn as still in progress.
        if (j == 2 && autoApplied)
        {
            g.setColour (theme::teal);
            g.fillEllipse (dot);
            textColour = theme::teal;
        }
        else if (done)
        {
            g.setColour (theme::tealWash);
            g.fillEllipse (dot);
            g.setColour (theme::tealDeep);
            g.drawEllipse (ring, 1.0f);
            drawTick (g, x, cy);
            textColour = theme::midGrey;
        }
        else if (j != lit)
        {
            g.setColour (theme::borderMid);
            g.drawEllipse (ring, 1.0f);
            textColour = theme::mutedGrey;
        }
        else
        {
            textColour = (s == AnalysisStatus::failed ? theme::danger : theme::teal).withAlpha (pulse);
            g.setColour (textColour);
            g.drawEllipse (ring, 1.2f);
        }

        g.setColour (textColour);
        g.setFont (font);
        g.drawText (texts[j], juce::Rectangle<float> (x + 20.0f, (float) area.getY(), (float) widths[j], (float) area.getHeight()),
                    juce::Justification::centredLeft, true);

        if (j < 2)
        {
            g.setColour (theme::border);
            // The line is 18 px long with 10 px free on either side, which together fill the 38 px
            // connector.
            g.drawHorizontalLine ((int) cy, x + 20.0f + (float) widths[j] + 10.0f, x + 20.0f + (float) widths[j] + 28.0f);
        }
        x += 20.0f + (float) widths[j] + 38.0f;
    }
}

void PhasewellEditor::drawGuideBox (juce::Graphics& g)
{
    const int w = getWidth();
    const auto levelColour = guideLevelColour (guideLevel);

    // overlaidWith lays the translucent charcoal over the faint level colour, so only a hint of
    // the tint remains.
    g.setColour (levelColour.withAlpha (0.08f).overlaidWith (theme::charcoal.withAlpha (0.6f)));
    g.fillRoundedRectangle ({ 20.0f, 244.0f, (float) (w - 40), 40.0f }, 8.0f);
    g.setColour (levelColour.withAlpha (0.35f));
    g.drawRoundedRectangle ({ 20.5f, 244.5f, (float) std::max (0, w - 41), 39.0f }, 8.0f, 1.0f);

    // The minimums and maximums below keep each width from going negative in a narrow window. At w
    // = 860, inner is 792, the icon slot 16 and the gap 10, so the text starts at 60 and is 766 px
    // wide.
    const float inner = (float) std::max (0, (w - 40) - 28);
    const float slot = std::min (inner, 16.0f);
    const float iconX = 34.0f + (slot - 14.0f) / 2.0f;

    if (guideLevel == guide::busy)
    {
        drawSpinner (g, iconX);
    }
    else
    {
        g.setColour (levelColour);
        g.drawEllipse ({ iconX + 0.5f, 257.5f, 13.0f, 13.0f }, 1.4f);
        if (guideLevel == guide::success)
        {
            drawCheckMark (g, iconX);
        }
        else
        {
            g.setFont (theme::ui (10.0f, 700));
            g.drawText (guideLevel == guide::info ? "i" : "!", juce::Rectangle<float> (iconX, 257.0f, 14.0f, 14.0f),
                        juce::Justification::centred, false);
        }
    }

    const float gap = std::min (inner - slot, 10.0f);
    const float textX = 34.0f + slot + gap;
    float textWidth = inner - slot - gap;

    // A negative progress means there is no bar. At w = 860 the bar starts at 666, and the text
    // keeps 766 - 160 - 12 = 594 px.
    if (guideProgress >= 0.0f)
    {
        const float barSlot = std::min (textWidth, 160.0f);
        // The bar keeps its 160 px even if its slot is narrower; the last term then centres it on
        // the slot.
        const float barX = textX + textWidth - barSlot + (barSlot - 160.0f) / 2.0f;
        g.setColour (theme::border);
        g.fillRoundedRectangle ({ barX, 262.0f, 160.0f, 4.0f }, 2.0f);
        g.setColour (theme::teal);
        g.fillRoundedRectangle ({ barX, 262.0f, std::max (0.0f, guideProgress * 160.0f), 4.0f }, 2.0f);
        textWidth -= barSlot;
        textWidth -= std::min (textWidth, 12.0f);
    }

    g.setColour (guideLevel == guide::info ? theme::lightGrey : theme::white);
    g.setFont (theme::ui (13.0f, 500));
    // The text stays on one line and may be squeezed to 90 % of its width before it is cut off.
    g.drawFittedText (guideText, { juce::roundToInt (textX), 244, juce::roundToInt (textWidth), 40 },
                      juce::Justification::centredLeft, 1, 0.9f);
}

void PhasewellEditor::drawFooter (juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();

    g.setColour (theme::border);
    g.drawHorizontalLine (h - 56, 0.0f, (float) w);

    // The sample rate can be 0 before the host has prepared the plug-in, and the lower limit of 1
    // avoids a division by zero. 480 samples at 48000 Hz read as 10.0 MS.
    const double latencyMs = (double) processor.latencySamples * 1000.0 / std::max (1.0, processor.getSampleRate());
    g.setColour (theme::mutedGrey);
    g.setFont (theme::trackedMono (9.5f));
    g.drawText ("LATENCY " + juce::String (latencyMs, 1) + " MS, COMPENSATED BY THE HOST", juce::Rectangle<int> { 144, h - 56, 440, 56 },
                juce::Justification::centredLeft, true);
}
