/*
 * Draws four JUCE buttons from theme colours and icons, and works out the width a segment button
 * needs. Setters store what is shown, and the paint methods read it back, together with the
 * enabled, hover and press state that JUCE supplies. The shared helpers fix the outline inset,
 * side margins and fonts, so measuring and drawing agree. Painting changes no member, and nothing
 * here resizes a button: whoever lays it out has to ask for the ideal width again after a text
 * change.
 */
#include "editor/Buttons.h"

#include "editor/Icons.h"
#include "editor/TextMetrics.h"
#include "editor/Theme.h"

#include <algorithm>
#include <cmath>

namespace phasewell
{
namespace
{
// The local bounds moved in by half a pixel, so that 1 px outlines land on whole pixels.
juce::Rectangle<float> halfPixelInset (const juce::Component& c)
{
    // A 100 px wide button gives x from 0.5 to 99.5, and a 1 px stroke centred there covers
    // exactly the outermost pixel column on either side. The clamp keeps the size from going
    // negative while a component still has no size.
    return { 0.5f, 0.5f, (float) std::max (c.getWidth() - 1, 0), (float) std::max (c.getHeight() - 1, 0) };
}

// Icon, label, value and chevron sit between 14 px margins.
juce::Rectangle<float> contentArea (const juce::Component& c)
{
    return { 14.0f, 0.0f, (float) std::max (c.getWidth() - 28, 0), (float) c.getHeight() };
}

// Used for both measuring in idealWidth and drawing in paintButton; if the two used different
// fonts, the text would no longer fit the width that was reserved for it.
juce::Font segmentFont()
{
    return theme::trackedUi (11.0f, 600);
}

juce::Font primaryCaptionFont()
{
    return theme::trackedUi (12.0f, 700);
}

// The default covers analyze. Busy states would land there too, but paintButton draws the spinner
// for them and does not ask for an icon.
const char* primaryIcon (PrimaryActionButton::State state)
{
    switch (state)
    {
        case PrimaryActionButton::aligned:      return icons::check;
        case PrimaryActionButton::analyzeAgain: return icons::refresh;
        default:                                return icons::waveform;
    }
}

// True for analyze and analyzeAgain only. Background and foreground both depend on this test,
// which keeps the dark ink text on the solid teal fill and the teal text on the pale wash.
bool showsSolidFill (PrimaryActionButton::State state)
{
    return ! PrimaryActionButton::isBusy (state) && state != PrimaryActionButton::aligned;
}
} // namespace

//==============================================================================
SegmentButton::SegmentButton (const juce::String& labelText, const char* svgIcon)
    : juce::Button (labelText), label (labelText.toUpperCase()), icon (svgIcon)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

// The incoming text is compared before upper-casing, so "On" over a stored "ON" is stored
// again and repaints.
void SegmentButton::setValue (const juce::String& text)
{
    if (text == value)
        return;

    value = text.toUpperCase();
    repaint();
}

// Needs no repaint because only idealWidth reads this text. An empty text makes idealWidth measure
// the current value again.
void SegmentButton::setSizingText (const juce::String& text)
{
    sizingText = text.toUpperCase();
}

// Also changes idealWidth by 14 px, so the layout has to be redone for the chevron to get its
// room.
void SegmentButton::setShowChevron (bool shouldShow)
{
    showChevron = shouldShow;
    repaint();
}

int SegmentButton::idealWidth() const
{
    const auto font = segmentFont();
    const auto& measured = sizingText.isNotEmpty() ? sizingText : value;

    // The constants follow the layout in paintButton: 28 px of margins, a 16 px icon, an 8 px gap
    // and 1 px beside the label make 53, and a value adds a 6 px gap for 59. Both 60 and 66
    // therefore leave 7 px to spare. A value wider than the sizing text gets no extra room.
    int width = ceilTextWidth (font, label) + (measured.isNotEmpty() ? ceilTextWidth (font, measured) + 66 : 60);
    // The chevron itself takes 10 px in paintButton; the other 4 widen the space before it.
    if (showChevron)
        width += 14;
    return width;
}

// Works by cutting pieces off one content rectangle: icon and gap from the left, chevron from the
// right, then the label, and the value gets what remains. The order of the cuts is the layout.
void SegmentButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const bool enabled = isEnabled();
    // A disabled button that is toggled on looks like any other disabled one; the toggle state
    // itself is kept and shows again once the button is enabled.
    const bool selected = getToggleState() && enabled;
    const bool active = highlighted || down;
    const auto r = halfPixelInset (*this);

    if (selected)
        g.setColour (active ? theme::tealWash.brighter (0.12f) : theme::tealWash);
    else
        g.setColour (enabled && active ? theme::surfaceRaised : theme::charcoal);
    g.fillRoundedRectangle (r, 8.0f);

    if (! enabled)
        g.setColour (theme::border);
    else if (selected)
        g.setColour (theme::teal.withAlpha ((juce::uint8) 0x8c));
    else
        g.setColour (highlighted ? theme::midGrey : theme::borderMid);
    g.drawRoundedRectangle (r, 8.0f, 1.0f);

    auto content = contentArea (*this);

    const auto iconSlot = content.removeFromLeft (16.0f);
    // Centres a 15 px icon in the 16 px slot, so x is 14.5; at a height of 36 its top is 10.5. The
    // literal 14 repeats the left margin of contentArea, and the two must change together.
    const juce::Rectangle<float> iconBox { 14.0f + (iconSlot.getWidth() - 15.0f) / 2.0f,
                                           ((float) getHeight() - 15.0f) / 2.0f, 15.0f, 15.0f };
    icons::draw (g, icon, iconBox, ! enabled ? theme::mutedGrey : selected ? theme::teal : theme::lightGrey);
    content.removeFromLeft (8.0f);

    if (showChevron)
        icons::chevronDown (g, content.removeFromRight (10.0f), enabled ? theme::midGrey : theme::mutedGrey);

    const auto font = segmentFont();
    g.setFont (font);

    const auto labelArea = content.removeFromLeft ((float) ceilTextWidth (font, label) + 1.0f);
    // With a value present the label steps back to grey and the value carries the white or teal;
    // without one the label carries it.
    if (! enabled)
        g.setColour (theme::mutedGrey);
    else if (value.isNotEmpty())
        g.setColour (theme::midGrey);
    else
        g.setColour (selected ? theme::teal : theme::white);
    g.drawText (label, labelArea, juce::Justification::centredLeft, false);

    if (value.isEmpty())
        return;

    content.removeFromLeft (6.0f);
    g.setColour (! enabled ? theme::mutedGrey : selected ? theme::teal : theme::white);
    g.drawText (value, content, juce::Justification::centredLeft, false);
}

//==============================================================================
IconButton::IconButton (const juce::String& name, const char* svgText, int svgLength)
    : juce::Button (name)
{
    // Null text or a zero length leaves the pictogram empty, and paintButton then draws just the
    // frame.
    if (svgText != nullptr && svgLength != 0)
        svg = juce::String::fromUTF8 (svgText, svgLength);

    setTooltip (name);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

// The toggle state plays no part: icon buttons act on click only.
void IconButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const bool enabled = isEnabled();
    const auto bounds = getLocalBounds().toFloat();
    const auto r = halfPixelInset (*this);

    // Pressed is tested first and so wins over highlighted, which is normally set as well while
    // the mouse is down.
    if (down)
    {
        g.setColour (theme::tealWash);
        g.fillRoundedRectangle (bounds, 8.0f);
        g.setColour (theme::teal);
    }
    else if (highlighted && enabled)
    {
        g.setColour (theme::tealWash.withAlpha ((juce::uint8) 0x99));
        g.fillRoundedRectangle (bounds, 8.0f);
        g.setColour (theme::teal.withAlpha ((juce::uint8) 0xb2));
    }
    else
    {
        g.setColour (theme::border);
    }
    g.drawRoundedRectangle (r, 8.0f, 1.0f);

    if (svg.isEmpty())
        return;

    const auto iconColour = ! enabled ? theme::mutedGrey : down ? theme::white : highlighted ? theme::teal : theme::midGrey;
    const float w = bounds.getWidth();
    const float h = bounds.getHeight();
    // The margin is 26 % of the width but at least 6 px: 36 px wide gives 9.36 and a 17.28 px
    // icon, while 20 px wide gives 6 instead of 5.2 and an 8 px icon. It comes from the width
    // alone and is used vertically too, which suits a square button.
    const float m = std::max (0.26f * w, 6.0f);
    icons::draw (g, svg.toRawUTF8(), { m, m, std::max (w - 2.0f * m, 0.0f), std::max (h - 2.0f * m, 0.0f) },
                 iconColour);
}

//==============================================================================
PrimaryActionButton::PrimaryActionButton()
    : juce::Button ("Analyze and align")
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

// Decides the cursor, the spinner, the repeated repaints and, through showsSolidFill, the
// background, so a state added here changes all four.
bool PrimaryActionButton::isBusy (State state) noexcept
{
    return state == pressPlay || state == capturing || state == analyzing;
}

juce::String PrimaryActionButton::caption() const
{
    switch (displayState)
    {
        case pressPlay:    return "PRESS PLAY";
        case capturing:    return "CAPTURING " + progressText;
        case analyzing:    return "ANALYZING";
        case aligned:      return "ALIGNED";
        case analyzeAgain: return "ANALYZE AGAIN";
        case analyze:
        default:           return "ANALYZE & ALIGN";
    }
}

// The editor calls this on every refresh tick; busy states repaint each time so that the
// spinner turns and the progress fill grows. A non-finite progress counts as none, so a
// bad value can neither reach the fill nor block later updates.
void PrimaryActionButton::setDisplayState (State newState, float newProgress, const juce::String& newProgressText)
{
    if (! std::isfinite (newProgress))
        newProgress = 0.0f;

    // Progress is compared with the stored value, not the previous call's, so small steps add up:
    // from 0.5, calls with 0.5004 and 0.5008 are dropped and 0.5012 is stored.
    if (newState != displayState || std::abs (newProgress - progress) > 0.001f || newProgressText != progressText)
    {
        displayState = newState;
        progress = newProgress;
        progressText = newProgressText;
        setMouseCursor (isBusy (newState) ? juce::MouseCursor::NormalCursor : juce::MouseCursor::PointingHandCursor);
    }

    if (isBusy (displayState))
        repaint();
}

// Solid states return early without an outline. The others get the wash, the capture fill and then
// the outline on top, and do not react to hover or press.
void PrimaryActionButton::paintBackground (juce::Graphics& g, bool highlighted, bool down)
{
    const auto r = halfPixelInset (*this);

    if (showsSolidFill (displayState))
    {
        if (! isEnabled())
            g.setColour (theme::teal.withAlpha ((juce::uint8) 0x59));
        else
            g.setColour (down ? theme::tealDeep : highlighted ? theme::tealHover : theme::teal);
        g.fillRoundedRectangle (r, 10.0f);
        return;
    }

    g.setColour (theme::tealWash);
    g.fillRoundedRectangle (r, 10.0f);

    if (displayState == capturing && progress > 0.0f)
    {
        // At a width of 201 and a progress of 0.25 the clip is 50 px wide. Filling the same
        // rounded shape through a clip keeps the left corners round and the leading edge straight,
        // and progress above 1 cannot paint outside the shape. The saved state ends with this
        // block, so the outline is not clipped.
        const float filled = std::max (progress * (float) std::max (getWidth() - 1, 0), 0.0f);
        juce::Graphics::ScopedSaveState saved (g);
        g.reduceClipRegion (0, 0, juce::roundToInt (filled), std::max (getHeight() - 1, 0));
        g.setColour (theme::teal.withAlpha ((juce::uint8) 0x38));
        g.fillRoundedRectangle (r, 10.0f);
    }

    g.setColour (theme::teal.withAlpha ((juce::uint8) 0x99));
    g.drawRoundedRectangle (r, 10.0f, 1.0f);
}

// An arc of 1.4 pi that turns once per second while the button is repainted.
void PrimaryActionButton::paintSpinner (juce::Graphics& g, juce::Rectangle<float> iconBox)
{
    // The angle comes from the clock, so no animation state is kept: 250 ms into a second gives
    // 0.25, a quarter turn. The repaint rate affects only smoothness.
    const auto turn = (float) (juce::Time::getMillisecondCounter() % 1000u) / 1000.0f;

    juce::Path arc;
    // The centre is the middle of the 16 px icon box. Radius 6.5 plus half the 1.8 px stroke
    // reaches 7.4, just inside the box's 8.
    arc.addCentredArc (iconBox.getX() + 8.0f, iconBox.getY() + 8.0f, 6.5f, 6.5f,
                       juce::MathConstants<float>::twoPi * turn, 0.0f, 1.4f * juce::MathConstants<float>::pi, true);

    g.setColour (theme::teal);
    g.strokePath (arc, juce::PathStrokeType (1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

void PrimaryActionButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    paintBackground (g, highlighted, down);

    juce::Colour foreground = theme::teal;
    if (showsSolidFill (displayState))
        foreground = isEnabled() ? theme::ink : theme::ink.withAlpha ((juce::uint8) 0x8c);

    // Icon, gap and caption are centred as one group, so the group re-centres as the
    // caption changes.
    const auto text = caption();
    const auto font = primaryCaptionFont();
    const float innerWidth = (float) std::max (getWidth() - 1, 0);
    const float innerHeight = (float) std::max (getHeight() - 1, 0);
    // The 26 px are the 16 px icon plus the 10 px gap. A 94 px caption makes the group 120 wide;
    // in a 221 px button x0 is then 50.5 and the caption starts at 76.5.
    const float contentWidth = (float) ceilTextWidth (font, text) + 26.0f;
    const float iconSize = std::min (contentWidth, 16.0f);
    const float x0 = (innerWidth - contentWidth) / 2.0f + 0.5f;
    const juce::Rectangle<float> iconBox { x0 + (iconSize - 16.0f) / 2.0f, 0.5f + (innerHeight - 16.0f) / 2.0f,
                                           16.0f, 16.0f };

    if (isBusy (displayState))
        paintSpinner (g, iconBox);
    else
        icons::draw (g, primaryIcon (displayState), iconBox, foreground);

    const float gap = std::min (contentWidth - iconSize, 10.0f);
    g.setColour (foreground);
    g.setFont (font);
    g.drawText (text, juce::Rectangle<float> { x0 + iconSize + gap, 0.5f, contentWidth - iconSize - gap, innerHeight },
                juce::Justification::centredLeft, false);
}

//==============================================================================
GroupChip::GroupChip()
    : juce::Button ("Group"), colour (theme::teal)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

// An unchanged name and colour return early, so repeated calls with the same group cost no
// repaint.
void GroupChip::setGroup (const juce::String& name, juce::Colour newColour)
{
    if (name == groupName && newColour == colour)
        return;

    groupName = name;
    colour = newColour;
    repaint();
}

// The chip has no disabled look.
void GroupChip::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto r = halfPixelInset (*this);
    g.setColour (highlighted || down ? theme::surfaceRaised : theme::charcoal);
    g.fillRoundedRectangle (r, 8.0f);
    g.setColour (highlighted ? theme::midGrey : theme::borderMid);
    g.drawRoundedRectangle (r, 8.0f, 1.0f);

    auto content = contentArea (*this);

    const auto dotColumn = content.removeFromLeft (10.0f);
    g.setColour (colour);
    g.fillEllipse (juce::Rectangle<float> (10.0f, 10.0f).withCentre (dotColumn.getCentre()));
    content.removeFromLeft (10.0f);

    // The chevron and its gap are cut off before the name is drawn, so a long name cannot run
    // under it. A 160 px chip leaves 96 px for the name.
    icons::chevronDown (g, content.removeFromRight (10.0f), theme::midGrey);
    content.removeFromRight (6.0f);

    // Long names are squeezed to 85 % of their width before they are cut.
    g.setColour (theme::white);
    g.setFont (theme::ui (13.0f, 600));
    g.drawFittedText (groupName, content.toNearestInt(), juce::Justification::centredLeft, 1, 0.85f);
}
} // namespace phasewell
