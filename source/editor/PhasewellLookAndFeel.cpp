/*
 * Paints stock JUCE widgets with the colours and fonts of the theme. JUCE calls each override with
 * the widget's current state, and the override picks colours from that state and draws at once;
 * the class methods here keep no state of their own. The constructor fills in default colours,
 * which the drawing methods partly look up again through findColour and partly bypass by using
 * theme colours directly. Sizes and drawing are coupled: the menu size queries must leave room for
 * the margins that the item and header painters take, and both sides have to use matching fonts.
 */
#include "editor/PhasewellLookAndFeel.h"

#include "editor/TextMetrics.h"
#include "editor/Theme.h"

#include <algorithm>
#include <cmath>

namespace theme = phasewell::theme;

namespace
{
// Shared by both variants of the header size query, so that a header is equally high under either
// JUCE version.
constexpr int sectionHeaderHeight = 24;


// The local bounds moved in by half a pixel, so that 1 px outlines land on whole pixels.
juce::Rectangle<float> halfPixelInset (int width, int height)
{
    // A 100 x 30 component gives a rectangle from 0.5 to 99.5 and from 0.5 to 29.5; a 1 px line
    // centred on 0.5 then covers exactly the pixel from 0 to 1. The clamp keeps the size from
    // going negative for an empty component.
    return { 0.5f, 0.5f, (float) std::max (width - 1, 0), (float) std::max (height - 1, 0) };
}

juce::Rectangle<float> halfPixelInset (const juce::Component& c)
{
    return halfPixelInset (c.getWidth(), c.getHeight());
}

// Used for both measuring and drawing section headers; a font change made in only one of those
// places would cut captions off or leave them too much room.
juce::Font sectionHeaderFont()
{
    return theme::trackedMono (9.5f);
}

// The mono face has one advance for every letter, so measuring the text in its own case
// also fits the upper-cased caption that is drawn.
int sectionHeaderWidth (const juce::String& text)
{
    // The drawing code takes 14 px off each side, 28 in all, so 40 leaves 12 px to spare.
    return phasewell::ceilTextWidth (sectionHeaderFont(), text) + 40;
}

// Strokes a tick about 9 px wide and 6.5 px high around the given centre, so callers need to
// reserve a column wider than that; the item painter uses 18 px on the left and 16 px on the
// right.
void drawMenuCheckMark (juce::Graphics& g, juce::Point<float> centre)
{
    juce::Path tick;
    tick.startNewSubPath (centre.x - 4.5f, centre.y);
    tick.lineTo (centre.x - 1.5f, centre.y + 3.0f);
    tick.lineTo (centre.x + 4.5f, centre.y - 3.5f);

    g.setColour (theme::teal);
    g.strokePath (tick, juce::PathStrokeType (1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace

PhasewellLookAndFeel::PhasewellLookAndFeel()
{
    // The base class constructor has already installed its own colour scheme, so ids not listed
    // here keep the JUCE defaults. A colour set directly on a component takes precedence over
    // these.
    setColour (juce::ResizableWindow::backgroundColourId, theme::ink);
    setColour (juce::TextButton::buttonColourId, theme::charcoal);
    setColour (juce::TextButton::buttonOnColourId, theme::teal);
    setColour (juce::TextButton::textColourOffId, theme::white);
    setColour (juce::TextButton::textColourOnId, theme::ink);
    // The label background id is deliberately absent from this list: its JUCE default is
    // transparent, and a visible default would make getLabelFont treat ordinary labels as value
    // boxes and switch them to the mono face.
    setColour (juce::Label::textColourId, theme::white);
    setColour (juce::ToggleButton::textColourId, theme::white);
    setColour (juce::Slider::thumbColourId, theme::teal);
    setColour (juce::Slider::trackColourId, theme::tealDeep);
    setColour (juce::Slider::backgroundColourId, theme::borderMid);
    setColour (juce::Slider::textBoxTextColourId, theme::white);
    setColour (juce::Slider::textBoxBackgroundColourId, theme::surfaceRaised);
    setColour (juce::Slider::textBoxOutlineColourId, theme::border);
    setColour (juce::TextEditor::backgroundColourId, theme::surfaceRaised);
    setColour (juce::TextEditor::outlineColourId, theme::border);
    setColour (juce::TextEditor::focusedOutlineColourId, theme::teal);
    setColour (juce::TextEditor::textColourId, theme::white);
    setColour (juce::PopupMenu::backgroundColourId, theme::surfaceRaised);
    setColour (juce::PopupMenu::textColourId, theme::white);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, theme::tealWash);
    setColour (juce::PopupMenu::highlightedTextColourId, theme::white);
}

//==============================================================================
// Text and toggle buttons

void PhasewellLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                                 const juce::Colour& backgroundColour,
                                                 bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto r = halfPixelInset (button);
    const bool enabled = button.isEnabled();

    // The order of the tests matters. JUCE also reports a pressed button as highlighted, so the
    // pressed state has to be tested first, and a disabled button ignores both. The caller's
    // colour survives only in the enabled, idle state.
    juce::Colour fill = backgroundColour;
    if (! enabled)
        fill = theme::surface;
    else if (shouldDrawButtonAsDown)
        fill = theme::ink;
    else if (shouldDrawButtonAsHighlighted)
        fill = theme::surfaceRaised;

    g.setColour (fill);
    g.fillRoundedRectangle (r, 10.0f);

    if (button.hasKeyboardFocus (true))
    {
        g.setColour (theme::teal);
        g.drawRoundedRectangle (r.expanded (2.0f), 12.0f, 1.5f);
    }

    g.setColour (! enabled ? theme::border : shouldDrawButtonAsHighlighted ? theme::lightGrey : theme::borderMid);
    g.drawRoundedRectangle (r, 10.0f, 1.0f);
}

juce::Font PhasewellLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    // Answers JUCE's own font queries. drawButtonText sets a different font, so changing this one
    // does not alter the drawn caption.
    return theme::ui (12.0f, 600);
}

void PhasewellLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // Takes the colour straight from the theme, so text colour ids set on a single button have no
    // effect on the caption.
    g.setColour (button.isEnabled() ? theme::white : theme::midGrey);
    g.setFont (theme::trackedUi (11.5f, 700));
    // The caption is upper-cased here and the button's own text stays as it was set. It keeps 16
    // px free on both sides, and the clamp covers buttons narrower than 32 px.
    g.drawFittedText (button.getButtonText().toUpperCase(),
                      { 16, 0, std::max (button.getWidth() - 32, 0), button.getHeight() },
                      juce::Justification::centred, 1);
}

void PhasewellLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                             bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const bool on = button.getToggleState();
    // Centres the 16 px box vertically: a 24 px high button puts its top at 4. The tick and the
    // focus ring are placed relative to this value and move with it.
    const float by = (float) button.getHeight() / 2.0f - 8.0f;
    const juce::Rectangle<float> box { 3.0f, by, 16.0f, 16.0f };

    g.setColour (on ? theme::teal : shouldDrawButtonAsDown ? theme::ink : theme::charcoal);
    g.fillRoundedRectangle (box, 4.0f);
    g.setColour (on ? theme::teal : shouldDrawButtonAsHighlighted ? theme::lightGrey : theme::borderMid);
    g.drawRoundedRectangle (box, 4.0f, 1.0f);

    if (on)
    {
        juce::Path tick;
        // The tick's x positions are absolute and belong to a box that starts at 3; moving the box
        // means moving these three points as well.
        tick.startNewSubPath (6.0f, by + 7.5f);
        tick.lineTo (9.0f, by + 10.5f);
        tick.lineTo (15.0f, by + 4.5f);
        g.setColour (theme::ink);
        g.strokePath (tick, juce::PathStrokeType (1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }

    if (button.hasKeyboardFocus (true))
    {
        g.setColour (theme::teal);
        // The ring lies 2 px outside the box on every side, from 1 to 21, which is why the box
        // starts at 3 and not at the component's edge.
        g.drawRoundedRectangle ({ 1.0f, by - 2.0f, 20.0f, 20.0f }, 6.0f, 1.5f);
    }

    g.setColour (button.isEnabled() ? theme::white : theme::mutedGrey);
    g.setFont (theme::ui (12.0f, 400));
    // The text starts 9 px after the box ends at 19, clear of the focus ring.
    g.drawFittedText (button.getButtonText(),
                      { 28, 1, std::max (button.getWidth() - 28, 0), std::max (button.getHeight() - 2, 0) },
                      juce::Justification::centredLeft, 1);
}

//==============================================================================
// Text editors

void PhasewellLookAndFeel::fillTextEditorBackground (juce::Graphics& g, int width, int height,
                                                     juce::TextEditor& editor)
{
    // An enabled editor's colour is looked up through the editor, so one with its own background
    // colour keeps it; a disabled one gets the theme's surface colour regardless.
    g.setColour (editor.isEnabled() ? editor.findColour (juce::TextEditor::backgroundColourId) : theme::surface);
    g.fillRoundedRectangle (0.0f, 0.0f, (float) width, (float) height, 8.0f);
}

void PhasewellLookAndFeel::drawTextEditorOutline (juce::Graphics& g, int width, int height,
                                                  juce::TextEditor& editor)
{
    const bool focused = editor.hasKeyboardFocus (true);
    g.setColour (focused && editor.isEnabled() ? theme::teal : theme::border);
    // The outline shares the 8 px corner radius of the fill above; the two have to change together
    // or the fill shows outside the corners.
    g.drawRoundedRectangle (halfPixelInset (width, height), 8.0f, focused ? 1.5f : 1.0f);
}

//==============================================================================
// Pop-up menus

void PhasewellLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.fillAll (theme::charcoal);
    g.setColour (theme::borderMid);
    g.drawRect (0, 0, width, height, 1);
}

// Menus show neither sub-menu arrows nor shortcut texts, and always use the theme's text
// colours, so the corresponding arguments are ignored.
void PhasewellLookAndFeel::drawPopupMenuItem (juce::Graphics& g, const juce::Rectangle<int>& area,
                                              bool isSeparator, bool isActive, bool isHighlighted, bool isTicked,
                                              bool, const juce::String& text, const juce::String&,
                                              const juce::Drawable* icon, const juce::Colour*)
{
    if (isSeparator)
    {
        g.setColour (theme::border);
        // Centres a 1 px line: in the 11 px height that the size query asks for, it sits at offset
        // 5 with 5 px free above and below.
        g.fillRect (area.getX() + 8, area.getY() + (area.getHeight() - 1) / 2, area.getWidth() - 16, 1);
        return;
    }

    const auto r = area.toFloat().reduced (4.0f, 1.0f);
    // A disabled item gets no highlight even when the mouse is over it.
    if (isHighlighted && isActive)
    {
        g.setColour (theme::surfaceRaised);
        g.fillRoundedRectangle (r, 6.0f);
    }

    // Divides the row from left to right. In an area 200 px wide starting at 0, the content runs
    // from 14 to 186, the tick or icon column from 14 to 32, and the text starts at 40, leaving it
    // 146 px.
    auto content = r.reduced (10.0f, 0.0f);
    const auto leftColumn = content.removeFromLeft (18.0f);
    // An icon takes the left column, so a ticked item with an icon gets its tick at the right end
    // instead, which costs the text another 16 px.
    if (icon != nullptr)
        icon->drawWithin (g, juce::Rectangle<float> (10.0f, 10.0f).withCentre (leftColumn.getCentre()),
                          juce::RectanglePlacement::centred, 1.0f);
    else if (isTicked)
        drawMenuCheckMark (g, leftColumn.getCentre());
    content.removeFromLeft (8.0f);

    if (icon != nullptr && isTicked)
        drawMenuCheckMark (g, content.removeFromRight (16.0f).getCentre());

    // The active font has to match the one measured in getIdealPopupMenuItemSize. Inactive items
    // use a smaller one and so fit in the same width.
    g.setFont (isActive ? theme::ui (12.5f, 500) : theme::ui (11.5f, 400));
    g.setColour (! isActive ? theme::midGrey : isTicked ? theme::white : theme::lightGrey.brighter (0.2f));
    // The text may be squeezed to 90 percent of its width before it is shortened with an ellipsis.
    g.drawFittedText (text, content.toNearestInt(), juce::Justification::centredLeft, 1, 0.9f);
}

void PhasewellLookAndFeel::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area,
                                                       const juce::String& sectionName)
{
    g.setFont (sectionHeaderFont());
    g.setColour (theme::mutedGrey);
    // The 14 px offset lines the caption up with the left edge of the items' tick column (4 + 10).
    // The 4 px taken off the top moves the caption slightly down, towards the items it introduces.
    g.drawText (sectionName.toUpperCase(),
                juce::Rectangle<int> (area.getX() + 14, area.getY() + 4,
                                      std::max (area.getWidth() - 28, 0), std::max (area.getHeight() - 4, 0)),
                juce::Justification::centredLeft, true);
}

juce::Font PhasewellLookAndFeel::getPopupMenuFont()
{
    // The same font as for active items in drawPopupMenuItem and for the width measurement below;
    // keep the three equal.
    return theme::ui (12.5f, 500);
}

void PhasewellLookAndFeel::getIdealPopupMenuItemSize (const juce::String& text, bool isSeparator, int,
                                                      int& idealWidth, int& idealHeight)
{
    if (isSeparator)
    {
        idealWidth = 50;
        idealHeight = 11;
        return;
    }

    // The row's fixed parts take 54 px (8 outside, 20 inside, 18 for the column and 8 for the
    // gap), so 64 leaves 10 px of slack. The requested standard height is ignored and rows are 30
    // px high.
    idealWidth = phasewell::ceilTextWidth (theme::ui (12.5f, 500), text) + 64;
    idealHeight = 30;
}

#if PHASEWELL_HAS_SECTION_HEADER_SIZE_QUERY
void PhasewellLookAndFeel::getIdealPopupMenuSectionHeaderSizeWithOptions (const juce::String& text, int,
                                                                          int& idealWidth, int& idealHeight,
                                                                          const juce::PopupMenu::Options&)
{
    idealWidth = sectionHeaderWidth (text);
    idealHeight = sectionHeaderHeight;
}
#else
// Before JUCE 8.0.5 a section header asks the item query with a standard item height of -1
// and then grows the answer by half its height and a quarter of its width. Answering with
// the smallest size that grows to the header's size gives a 24 px header; where no integer
// width grows to exactly the wanted one (one width in five), the header is 1 px wider.
void PhasewellLookAndFeel::getIdealPopupMenuItemSizeWithOptions (const juce::String& text, bool isSeparator,
                                                                 int standardMenuItemHeight,
                                                                 int& idealWidth, int& idealHeight,
                                                                 const juce::PopupMenu::Options&)
{
    // The height of -1 is the only sign that a header is being measured, so menu options must not
    // use it as a standard item height, or ordinary items would be sized as headers.
    constexpr int sectionHeaderQueryHeight = -1;
    if (isSeparator || standardMenuItemHeight != sectionHeaderQueryHeight)
    {
        getIdealPopupMenuItemSize (text, isSeparator, standardMenuItemHeight, idealWidth, idealHeight);
        return;
    }

    const int wantedWidth = sectionHeaderWidth (text);
    // Starts from the rounded-down inverse of growing by a quarter, then steps up until the grown
    // width suffices. For 100 it starts at 80, and 80 + 20 is exact. For 104 it starts at 83,
    // which gives 103, so 84 is used and grows to 105.
    int width = (wantedWidth * 4) / 5;
    while (width + width / 4 < wantedWidth)
        ++width;

    idealWidth = width;
    // 24 * 2 / 3 is 16, and 16 plus its half is 24 again. A different header height has to be
    // divisible by 3 to come back exactly.
    idealHeight = (sectionHeaderHeight * 2) / 3;
}
#endif

int PhasewellLookAndFeel::getPopupMenuBorderSize()
{
    return 6;
}

//==============================================================================
// Labels

void PhasewellLookAndFeel::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // A disabled label is drawn with the same colours at half their opacity, background and
    // outline included.
    const float alpha = label.isEnabled() ? 1.0f : 0.5f;
    const auto r = halfPixelInset (label);

    const auto background = label.findColour (juce::Label::backgroundColourId).withMultipliedAlpha (alpha);
    if (background.getAlpha() > 0)
    {
        g.setColour (background);
        g.fillRoundedRectangle (r, 6.0f);
    }

    const auto outline = label.findColour (juce::Label::outlineColourId).withMultipliedAlpha (alpha);
    if (outline.getAlpha() > 0)
    {
        g.setColour (outline);
        g.drawRoundedRectangle (r, 6.0f, 1.0f);
    }

    // While the label is edited, its inline text editor shows the text; drawing it here too would
    // put the old value behind the one being typed.
    if (label.isBeingEdited())
        return;

    const auto font = getLabelFont (label);
    const auto textArea = label.getBorderSize().subtractedFrom (label.getLocalBounds());
    const float fontHeight = font.getHeight();
    // As many lines as fit in whole: an area 30 px high with a font 11 px high gives 2. At least
    // one line is allowed even if the area is lower than the font, and the height test avoids a
    // division by zero.
    const int lines = fontHeight > 0.0f
                          ? std::max (1, (int) std::floor ((float) textArea.getHeight() / fontHeight))
                          : 1;

    g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (alpha));
    g.setFont (font);
    g.drawFittedText (label.getText(), textArea, label.getJustificationType(), lines,
                      label.getMinimumHorizontalScale());
}

// Labels with a visible background are value boxes and show their value in the mono face.
juce::Font PhasewellLookAndFeel::getLabelFont (juce::Label& label)
{
    // Tests the undimmed colour, so disabling a label does not change its face. For such labels a
    // font set through setFont is overridden.
    if (label.findColour (juce::Label::backgroundColourId).getAlpha() != 0)
        return theme::mono (11.0f);

    return label.getFont();
}

//==============================================================================
// Sliders

void PhasewellLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                             float sliderPos, float minSliderPos, float maxSliderPos,
                                             juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // Only the plain horizontal style is drawn here; vertical, rotary-free bar and multi-thumb
    // styles keep the JUCE look.
    if (style != juce::Slider::LinearHorizontal)
    {
        juce::LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos,
                                                style, slider);
        return;
    }

    const bool enabled = slider.isEnabled();
    const bool active = slider.isMouseOverOrDragging();
    const float cy = (float) y + (float) height * 0.5f;
    // Never negative, because std::clamp below requires its upper limit not to be less than its
    // lower one.
    const float trackWidth = (float) std::max (width, 0);

    g.setColour (theme::borderMid);
    g.fillRoundedRectangle ((float) x, cy - 2.0f, trackWidth, 4.0f, 2.0f);

    g.setColour (! enabled ? theme::mutedGrey.withAlpha ((juce::uint8) 0x59) : active ? theme::teal : theme::tealDeep);
    // sliderPos is a pixel position in the component and not a proportion. With x = 10, a width of
    // 200 and sliderPos = 60, the filled part is 50 px long.
    g.fillRoundedRectangle ((float) x, cy - 2.0f, std::clamp (sliderPos - (float) x, 0.0f, trackWidth), 4.0f, 2.0f);

    g.setColour (theme::white.withAlpha ((juce::uint8) 0x99));
    // A disc of 10 px under the 8 px thumb leaves a pale ring 1 px wide, so it has to be painted
    // first.
    g.fillEllipse (sliderPos - 5.0f, cy - 5.0f, 10.0f, 10.0f);

    g.setColour (! enabled ? theme::midGrey.withAlpha ((juce::uint8) 0x59) : active ? theme::tealHover : theme::teal);
    g.fillEllipse (sliderPos - 4.0f, cy - 4.0f, 8.0f, 8.0f);

    if (slider.hasKeyboardFocus (true))
    {
        g.setColour (theme::teal);
        g.drawEllipse (sliderPos - 7.0f, cy - 7.0f, 14.0f, 14.0f, 1.5f);
    }
}

juce::Label* PhasewellLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    // The base version first copies the slider's own text box colours to the label; the calls
    // below then replace them, so those colour ids on a single slider do not show for text,
    // background or outline. The slider takes ownership of the returned label.
    auto* label = juce::LookAndFeel_V4::createSliderTextBox (slider);

    // The label's setters repaint only when the value changes.
    label->setFont (theme::mono (11.0f));
    label->setJustificationType (juce::Justification::centredRight);
    label->setBorderSize ({ 0, 8, 0, 8 });

    label->setColour (juce::Label::backgroundColourId, theme::surface);
    label->setColour (juce::Label::outlineColourId, theme::border);
    label->setColour (juce::Label::textColourId, theme::lightGrey);
    label->setColour (juce::Label::backgroundWhenEditingColourId, theme::surface);
    label->setColour (juce::Label::outlineWhenEditingColourId, theme::teal.withAlpha ((juce::uint8) 0xb2));
    label->setColour (juce::Label::textWhenEditingColourId, theme::white);
    // A text editor id on a label works because JUCE copies the colours set on a label to the
    // inline editor it opens, where this one tints the selection.
    label->setColour (juce::TextEditor::highlightColourId, theme::teal.withAlpha ((juce::uint8) 0x4c));
    return label;
}

//==============================================================================
// Call-out boxes

// The background is cheap to paint, so it is drawn directly on every paint rather than
// through the cached image.
void PhasewellLookAndFeel::drawCallOutBoxBackground (juce::CallOutBox&, juce::Graphics& g, const juce::Path& path,
                                                     juce::Image&)
{
    // The shadow is the same shape moved down by 3 px. It has to come first, so that the body
    // covers all but its lower rim.
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x59));
    g.fillPath (path, juce::AffineTransform::translation (0.0f, 3.0f));

    g.setColour (theme::charcoal);
    g.fillPath (path);

    g.setColour (theme::borderMid);
    g.strokePath (path, juce::PathStrokeType (1.0f));
}

int PhasewellLookAndFeel::getCallOutBoxBorderSize (const juce::CallOutBox&)
{
    // Space around the content that has to hold the box's edge and arrow; the shadow also needs 3
    // px below the shape, or it is clipped.
    return 14;
}

float PhasewellLookAndFeel::getCallOutBoxCornerSize (const juce::CallOutBox&)
{
    return 12.0f;
}
