/*
 * Declares the look-and-feel that JUCE calls back to draw and measure stock widgets. An object of
 * the class takes effect once it is passed to a component's setLookAndFeel, and then also serves
 * that component's children unless they have their own. It has to outlive its use by those
 * components. Most overrides come in pairs that depend on each other: one tells JUCE a font or
 * size, the other draws within it, so a change to one usually calls for a look at the other.
 */
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// JUCE 8.0.5 gave section headers of pop-up menus their own size query; older versions
// size them through the ordinary item query (see the .cpp).
#if JUCE_VERSION >= 0x080005
 #define PHASEWELL_HAS_SECTION_HEADER_SIZE_QUERY 1
#else
 // Defined as 0 and not left undefined, so that both files can test it with a plain #if. They have
 // to agree, since exactly one of the two header size queries is declared and defined.
 #define PHASEWELL_HAS_SECTION_HEADER_SIZE_QUERY 0
#endif

// Draws the stock JUCE widgets of the editor and its panels (text and toggle buttons,
// labels, text editors, horizontal sliders, pop-up menus and call-out boxes) in the
// editor's theme. The project's own widgets paint themselves.
class PhasewellLookAndFeel : public juce::LookAndFeel_V4
{
public:
    PhasewellLookAndFeel();

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&,
                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuItem (juce::Graphics&, const juce::Rectangle<int>& area,
                            bool isSeparator, bool isActive, bool isHighlighted, bool isTicked,
                            bool hasSubMenu, const juce::String& text,
                            const juce::String& shortcutKeyText,
                            const juce::Drawable* icon, const juce::Colour* textColour) override;
    void drawPopupMenuSectionHeader (juce::Graphics&, const juce::Rectangle<int>& area,
                                     const juce::String& sectionName) override;
    juce::Font getPopupMenuFont() override;
    // Gives its answer through the two reference parameters and sets both on every path.
    void getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                    int& idealWidth, int& idealHeight) override;
#if PHASEWELL_HAS_SECTION_HEADER_SIZE_QUERY
    void getIdealPopupMenuSectionHeaderSizeWithOptions (const juce::String& text, int standardMenuItemHeight,
                                                        int& idealWidth, int& idealHeight,
                                                        const juce::PopupMenu::Options&) override;
#else
    // Also receives the queries for ordinary items and separators, which it passes on to
    // getIdealPopupMenuItemSize.
    void getIdealPopupMenuItemSizeWithOptions (const juce::String& text, bool isSeparator,
                                               int standardMenuItemHeight, int& idealWidth, int& idealHeight,
                                               const juce::PopupMenu::Options&) override;
#endif
    int getPopupMenuBorderSize() override;

    void drawLabel (juce::Graphics&, juce::Label&) override;
    // Called by drawLabel as well as by JUCE, so both see the same font.
    juce::Font getLabelFont (juce::Label&) override;

    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle, juce::Slider&) override;
    // Returns a new label that the calling slider owns.
    juce::Label* createSliderTextBox (juce::Slider&) override;

    void drawCallOutBoxBackground (juce::CallOutBox&, juce::Graphics&, const juce::Path&,
                                   juce::Image& cachedImage) override;
    int getCallOutBoxBorderSize (const juce::CallOutBox&) override;
    float getCallOutBoxCornerSize (const juce::CallOutBox&) override;
};
