/*
 * Implements a two-way switch whose left half means ORIGINAL and right half ALIGNED. Mouse moves
 * update only the hover half, while a release can change the selection and report it through
 * onChange. Painting derives all colours from the selection, the hover half and the enabled state.
 */
#include "editor/CompareSwitch.h"

#include "editor/Theme.h"

#include <algorithm>

namespace phasewell
{
namespace
{
// These values are also what getHoverHalf returns, with -1 for no half, so callers depend on them.
constexpr int originalHalf = 0;
constexpr int alignedHalf = 1;

// The halves meet at the middle; a point exactly on it belongs to ALIGNED.
bool isInOriginalHalf (const juce::Component& c, float x)
{
    return x < (float) c.getWidth() * 0.5f;
}

juce::Colour halfColour (int half)
{
    return half == originalHalf ? theme::warning : theme::teal;
}
} // namespace

CompareSwitch::CompareSwitch()
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

// Staying silent here lets an onChange handler pass the selection straight back without starting a
// loop.
void CompareSwitch::setOriginal (bool shouldBeOriginal)
{
    if (shouldBeOriginal == original)
        return;

    original = shouldBeOriginal;
    repaint();
}

void CompareSwitch::mouseMove (const juce::MouseEvent& e)
{
    const int half = isInOriginalHalf (*this, e.position.x) ? originalHalf : alignedHalf;
    if (half == hoverHalf)
        return;

    hoverHalf = half;
    repaint();
}

void CompareSwitch::mouseExit (const juce::MouseEvent&)
{
    if (hoverHalf == -1)
        return;

    hoverHalf = -1;
    repaint();
}

// The half under the release decides, wherever the press began; a release outside the
// switch cancels the click.
void CompareSwitch::mouseUp (const juce::MouseEvent& e)
{
    if (! isEnabled())
        return;

    const auto releasePoint = e.getPosition();
    if (! getLocalBounds().contains (releasePoint))
        return;

    const bool pickedOriginal = isInOriginalHalf (*this, e.position.x);
    if (pickedOriginal == original)
        return;

    // The new selection is stored before the callback runs, so a handler that reads isOriginal
    // sees it, and one that calls setOriginal with it returns at once.
    original = pickedOriginal;
    repaint();

    if (onChange)
        onChange (original);
}

void CompareSwitch::paint (juce::Graphics& g)
{
    const juce::Rectangle<float> r { 0.5f, 0.5f, (float) std::max (getWidth() - 1, 0),
                                     (float) std::max (getHeight() - 1, 0) };
    g.setColour (theme::charcoal);
    g.fillRoundedRectangle (r, 10.0f);
    g.setColour (theme::borderMid);
    g.drawRoundedRectangle (r, 10.0f, 1.0f);

    auto leftHalf = r.reduced (4.0f);
    // removeFromRight also shrinks leftHalf to the remainder. At a width of 201 the halves meet at
    // 100.5, the same boundary that isInOriginalHalf tests.
    const auto rightHalf = leftHalf.removeFromRight (leftHalf.getWidth() * 0.5f);
    const bool enabled = isEnabled();
    const int selectedHalf = original ? originalHalf : alignedHalf;

    // A disabled switch shows no selected half at all, just two grey labels.
    if (enabled)
    {
        const auto colour = halfColour (selectedHalf);
        const auto area = selectedHalf == originalHalf ? leftHalf : rightHalf;
        g.setColour (colour.withAlpha ((juce::uint8) 0x24));
        g.fillRoundedRectangle (area, 7.0f);
        g.setColour (colour.withAlpha ((juce::uint8) 0x8c));
        g.drawRoundedRectangle (area, 7.0f, 1.0f);
    }

    // Disabled outranks selected, and selected outranks hover, so hovering brightens only the half
    // that is not selected.
    const auto labelColour = [&] (int half) {
        if (! enabled)
            return theme::mutedGrey;
        if (half == selectedHalf)
            return halfColour (half);
        return hoverHalf == half ? theme::white : theme::midGrey;
    };

    g.setFont (theme::trackedUi (11.5f, 700));
    g.setColour (labelColour (originalHalf));
    g.drawText ("ORIGINAL", leftHalf, juce::Justification::centred, false);
    g.setColour (labelColour (alignedHalf));
    g.drawText ("ALIGNED", rightHalf, juce::Justification::centred, false);
}
} // namespace phasewell
