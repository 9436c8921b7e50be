#pragma once

#include "editor/PhasewellLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>

// The small pop-up panels of the window, each shown in a call-out box that points at the
// control that opened it.
namespace phasewell::panels
{
// A panel drawn in the editor's theme; it owns the look-and-feel its children use.
class ThemedPanel : public juce::Component
{
public:
    ThemedPanel() = default;
    ~ThemedPanel() override;

protected:
    PhasewellLookAndFeel lookAndFeel;
};

// Capture length and window size.
class SettingsPanel : public ThemedPanel
{
public:
    explicit SettingsPanel (juce::AudioProcessorValueTreeState& parameters);
    ~SettingsPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void chooseWindowSize (juce::AudioParameterChoice& choice, int index);

    std::array<juce::TextButton, 5> scaleButtons;
    juce::Slider captureSlider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> captureAttachment;
};

// A fixed delay set by hand; locked while the analysis sets the track's timing.
class ManualTrimPanel : public ThemedPanel
{
public:
    ManualTrimPanel (juce::AudioProcessorValueTreeState& parameters, bool timingLocked);
    ~ManualTrimPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    bool timingLocked;
    juce::ToggleButton delayToggle;
    juce::Label delayLabel;
    juce::Slider delaySlider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> toggleAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> delayAttachment;
};

// The group's name and colour; every edit goes to `onApply` at once.
class GroupEditPanel : public ThemedPanel
{
public:
    using ApplyFunction = std::function<void (const juce::String&, juce::Colour)>;

    GroupEditPanel (const juce::String& name, juce::Colour colour, ApplyFunction onApply);
    ~GroupEditPanel() override;

    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    static constexpr int maximumNameLength = 24;

    // The square that swatch `index` (0..7) answers clicks in.
    static juce::Rectangle<int> swatchSquare (int index);

private:
    juce::TextEditor nameEditor;
    juce::Colour colour;
    ApplyFunction onApply;
};

// Shows `panel` in a call-out box pointing at `area` (in `parent`'s coordinates), as a
// child of `parent`. The box owns the panel; both go when the box is dismissed.
void launchPanel (std::unique_ptr<juce::Component> panel, juce::Rectangle<int> area, juce::Component& parent);

// Deletes at once every call-out box that `parent` holds, with its panel: a window that
// closes takes its panels with it before the processor they are bound to can go.
void closePanelsOf (juce::Component& parent);
} // namespace phasewell::panels
