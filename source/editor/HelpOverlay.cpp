// The quick guide over the window: five steps on a card, closed by any click.
#include "editor/PhasewellEditor.h"

#include "editor/Theme.h"

#include <algorithm>

namespace
{
// The order here gives the printed numbers. Each text has to fit two lines of 482 px, the space
// paint leaves it.
const char* const helpSteps[] = {
    "Insert Phasewell on every mic of the same source and choose the same group.",
    "Click the star on the track the others should line up to.",
    "Press ANALYZE & ALIGN and play the song until the capture finishes.",
    "GROUP FIT shows how well each track now sums with the others. Use ORIGINAL / ALIGNED to compare.",
    "Stereo tracks move as a pair (LINKED) and keep their stereo image. Click LINKED to align each side on its own.",
};
} // namespace

void PhasewellEditor::HelpOverlay::mouseDown (const juce::MouseEvent&)
{
    // The overlay is only hidden, not deleted, so it can be shown again.
    setVisible (false);
}

void PhasewellEditor::HelpOverlay::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&)
{
}

void PhasewellEditor::HelpOverlay::paint (juce::Graphics& g)
{
    using namespace phasewell;

    // Alpha 0xdb is 219 of 255, about 86 %, so the window stays faintly visible behind the card.
    g.fillAll (theme::ink.withAlpha ((juce::uint8) 0xdb));

    // The card has a fixed size and is centred: a width of 900 gives cx = 170.
    const float cx = ((float) getWidth() - 560.0f) * 0.5f;
    const float cy = ((float) getHeight() - 290.0f) * 0.5f;

    g.setColour (theme::charcoal);
    g.fillRoundedRectangle ({ cx, cy, 560.0f, 290.0f }, 16.0f);
    g.setColour (theme::borderMid);
    // The half-pixel inset keeps the 1 px outline inside the card's filled area.
    g.drawRoundedRectangle ({ cx + 0.5f, cy + 0.5f, 559.0f, 289.0f }, 16.0f, 1.0f);

    g.setColour (theme::white);
    g.setFont (theme::ui (16.0f, 700));
    g.drawText ("How to use Phasewell", juce::Rectangle<float> (cx + 28.0f, cy + 24.0f, 504.0f, 24.0f),
                juce::Justification::centredLeft, true);

    g.setFont (theme::ui (13.0f, 400));
    auto steps = juce::Rectangle<float> (cx + 28.0f, cy + 60.0f, 504.0f, 206.0f);
    int number = 1;
    for (const auto* step : helpSteps)
    {
        // Five rows of 38 px use 190 of the 206 px. A sixth step would get only the remaining 16
        // px.
        const auto row = steps.removeFromTop (std::min (38.0f, steps.getHeight()));

        g.setColour (theme::teal);
        g.drawText (juce::String (number++), row.withWidth (22.0f), juce::Justification::topLeft, true);

        g.setColour (theme::lightGrey);
        // A minimum scale of 1.0 keeps the letters from being squeezed to fit. The number column
        // and the text, 22 + 482, fill the 504 px row.
        g.drawFittedText (step, juce::Rectangle<float> (row.getX() + 22.0f, row.getY(), 482.0f, row.getHeight()).toNearestInt(),
                          juce::Justification::topLeft, 2, 1.0f);
    }

    g.setColour (theme::mutedGrey);
    g.setFont (theme::trackedMono (9.0f));
    // The box ends at cy + 274, which puts the hint 16 px above the card's lower edge and clear of
    // the last step.
    g.drawText ("CLICK ANYWHERE TO CLOSE", juce::Rectangle<float> (cx + 28.0f, cy + 16.0f, 504.0f, 258.0f),
                juce::Justification::bottomRight, true);
}
