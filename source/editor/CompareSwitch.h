#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace phasewell
{
// The ORIGINAL / ALIGNED switch of the compare card. It holds which half is selected,
// follows the half under the mouse and reports clicks that change the selection; the
// editor turns them into the group's listen-original flag and shows the flag back.
class CompareSwitch : public juce::Component, public juce::SettableTooltipClient
{
public:
    CompareSwitch();

    // Called with the new selection (true for ORIGINAL) when a click changes it.
    std::function<void (bool)> onChange;

    // Shows a selection made elsewhere; does not call onChange.
    void setOriginal (bool shouldBeOriginal);
    bool isOriginal() const noexcept { return original; }

    // -1 when the mouse is outside, 0 over ORIGINAL (left), 1 over ALIGNED (right).
    int getHoverHalf() const noexcept { return hoverHalf; }

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

private:
    bool original = false;
    int hoverHalf = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompareSwitch)
};
} // namespace phasewell
