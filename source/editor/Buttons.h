#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

namespace phasewell
{
// A labelled setting of the session card: an icon, the label, optionally its current
// value and a down chevron. Toggled on, it is drawn selected.
class SegmentButton : public juce::Button
{
public:
    // `svgIcon` is not copied and must outlive the button.
    SegmentButton (const juce::String& label, const char* svgIcon);

    void setValue (const juce::String& text);
    // The text measured in place of the value, so that the width stays put as the value changes.
    void setSizingText (const juce::String& text);
    void setShowChevron (bool shouldShow);

    int idealWidth() const;

    const juce::String& getLabel() const noexcept { return label; }
    const juce::String& getValue() const noexcept { return value; }

protected:
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    juce::String label;
    juce::String value;
    juce::String sizingText;
    const char* icon = nullptr;
    bool showChevron = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SegmentButton)
};

// A square pictogram button; its name doubles as its tooltip.
class IconButton : public juce::Button
{
public:
    // Copies `svgLength` bytes of `svg` (up to its terminating zero when negative).
    IconButton (const juce::String& name, const char* svg, int svgLength);

protected:
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    juce::String svg;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IconButton)
};

// The analyze button. Besides starting an analysis it shows the group's progress:
// waiting for playback, capturing (with a progress fill), analysing, aligned.
class PrimaryActionButton : public juce::Button
{
public:
    enum State : std::int32_t
    {
        analyze = 0,
        pressPlay = 1,
        capturing = 2,
        analyzing = 3,
        aligned = 4,
        analyzeAgain = 5
    };

    PrimaryActionButton();

    // `progress` (0 to 1) fills the button while capturing; `progressText` follows the
    // capturing caption.
    void setDisplayState (State state, float progress, const juce::String& progressText);

    State getDisplayState() const noexcept { return displayState; }
    float getProgress() const noexcept { return progress; }
    const juce::String& getProgressText() const noexcept { return progressText; }

    static bool isBusy (State state) noexcept;
    juce::String caption() const;

protected:
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    void paintBackground (juce::Graphics&, bool highlighted, bool down);
    void paintSpinner (juce::Graphics&, juce::Rectangle<float> iconBox);

    State displayState = analyze;
    float progress = 0.0f;
    juce::String progressText;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PrimaryActionButton)
};

// The group selector: the group's colour as a dot, its name and a down chevron.
class GroupChip : public juce::Button
{
public:
    GroupChip();

    void setGroup (const juce::String& name, juce::Colour colour);

    const juce::String& getGroupName() const noexcept { return groupName; }
    juce::Colour getColour() const noexcept { return colour; }

protected:
    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    juce::String groupName { "Group 1" };
    juce::Colour colour;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GroupChip)
};
} // namespace phasewell
