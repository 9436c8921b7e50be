/*
 * Puts four button widgets into known states, renders them and compares sampled pixels with the
 * expected theme colours. The paint tests walk a table and build a fresh widget for each row;
 * size, enablement and mouse state are set before rendering, and then fixed coordinates that
 * mirror the widget's layout are probed. Moving an icon or a text inside a widget therefore means
 * moving the probes here as well. The other tests read the stored values back and count repaints,
 * which pins down when a setter may skip its work.
 */
#include "editor/Buttons.h"
#include "editor/Icons.h"
#include "editor/Theme.h"

#include "WidgetPictures.h"
#include "WidgetPixels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace phasewell
{
namespace
{
using namespace phasewell::testing;
using juce::Button;

// Widgets leave transparent pixels, for example outside rounded corners, so the picture is laid
// over the ink colour before it is written. The assertions use the image without this backdrop.
void savePicture (const juce::String& name, const juce::Image& image)
{
    writeWidgetPicture (name, onBackdrop (image, theme::ink));
}

// Gives the colour seen where a translucent layer lies on another colour; `alpha` replaces the
// alpha that `colour` had.
juce::Colour wash (juce::Colour below, juce::Colour colour, juce::uint8 alpha)
{
    return over (below, colour.withAlpha (alpha));
}

// A default juce::Colour is fully transparent, so this stands for "nothing painted here", both as
// an expected pixel and as a background for the ink searches.
const juce::Colour none {};

//==============================================================================
// SegmentButton

struct SegmentWidthCase
{
    const char* label;
    const char* value;
    const char* sizingText;
    bool chevron;
    const char* measured; // the text the width follows, empty for none
};

TEST (SegmentButtonTest, IdealWidthFollowsLabelAndWidestValue)
{
    // The second and third rows expect the same width, with no value and with "On", because the
    // sizing text "Off" is the text measured. In the fourth row no sizing text is given and the
    // value itself is measured. The last row shows that a chevron needs room even without a value.
    const SegmentWidthCase cases[] = {
        { "Time", "", "", false, "" },
        { "Time", "", "Off", false, "OFF" },
        { "Time", "On", "Off", false, "OFF" },
        { "Time", "On", "", false, "ON" },
        { "Polarity", "Auto", "Normal", true, "NORMAL" },
        { "Polarity", "", "", true, "" },
    };

    const auto font = theme::trackedUi (11.0f, 600);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.label) + " / " + c.value + " / " + c.sizingText);
        SegmentButton button (c.label, icons::clock);
        button.setValue (c.value);
        button.setSizingText (c.sizingText);
        button.setShowChevron (c.chevron);

        const juce::String measured (c.measured);
        // Besides the label text the button takes 60 px. A value adds its own width and 6 px more,
        // hence 66, and a chevron adds 14. Both texts are measured in upper case, as they are
        // drawn. Without a value the 6 px must not be counted.
        int expected = ceilTextWidth (font, juce::String (c.label).toUpperCase())
                       + (measured.isEmpty() ? 60 : ceilTextWidth (font, measured) + 66) + (c.chevron ? 14 : 0);
        EXPECT_EQ (button.idealWidth(), expected);

        // With a sizing text the width does not move when the value changes.
        if (juce::String (c.sizingText).isNotEmpty())
        {
            button.setValue ("On");
            EXPECT_EQ (button.idealWidth(), expected);
        }
    }
}

TEST (SegmentButtonTest, TextsAreUpperCasedAndChangesRepaint)
{
    SegmentButton button ("Polarity", icons::polarity);
    // The component name keeps the caller's spelling, while the label is stored in upper case.
    EXPECT_EQ (button.getName(), "Polarity");
    EXPECT_EQ (button.getLabel(), "POLARITY");
    EXPECT_EQ (button.getValue(), "");

    RepaintCounter repaints (button);
    button.setValue ("On");
    EXPECT_EQ (button.getValue(), "ON");
    EXPECT_EQ (repaints.count(), 1);

    // "On" differs from the stored "ON", so it is stored again and repaints.
    button.setValue ("On");
    EXPECT_EQ (repaints.count(), 2);

    // This text equals the stored one exactly, so the setter leaves early and the count stays at
    // 2.
    button.setValue ("ON");
    EXPECT_EQ (repaints.count(), 2);

    // The sizing text changes the ideal width, not what is drawn, so no repaint is expected.
    button.setSizingText ("normal");
    EXPECT_EQ (repaints.count(), 2);

    button.setShowChevron (true);
    EXPECT_EQ (repaints.count(), 3);
}

struct SegmentPaintCase
{
    const char* name;
    bool toggled;
    bool enabled;
    Button::ButtonState state;
    const char* value;
    // Expected colours at the probes. `valueText` is `none` in the rows without a value, where the
    // value's region is expected to hold no ink.
    juce::Colour fill, outline, icon, label, valueText;
};

TEST (SegmentButtonTest, PaintsEachStateInItsColours)
{
    const auto teal8c = theme::teal.withAlpha ((juce::uint8) 0x8c);
    // Three rules are spread over the rows. Pressed looks like hovered. A button without a value
    // draws its label in the colour the value would have had, white or teal, instead of mid grey.
    // Disabled overrides both the toggle state and the hover, so the last two rows expect the same
    // colours.
    const SegmentPaintCase cases[] = {
        { "idle", false, true, Button::buttonNormal, "Off",
          theme::charcoal, theme::borderMid, theme::lightGrey, theme::midGrey, theme::white },
        { "idle-hover", false, true, Button::buttonOver, "Off",
          theme::surfaceRaised, theme::midGrey, theme::lightGrey, theme::midGrey, theme::white },
        { "idle-down", false, true, Button::buttonDown, "Off",
          theme::surfaceRaised, theme::midGrey, theme::lightGrey, theme::midGrey, theme::white },
        { "idle-label-only", false, true, Button::buttonNormal, "",
          theme::charcoal, theme::borderMid, theme::lightGrey, theme::white, none },
        { "selected", true, true, Button::buttonNormal, "Auto",
          theme::tealWash, teal8c, theme::teal, theme::midGrey, theme::teal },
        { "selected-hover", true, true, Button::buttonOver, "Auto",
          theme::tealWash.brighter (0.12f), teal8c, theme::teal, theme::midGrey, theme::teal },
        { "selected-label-only", true, true, Button::buttonNormal, "",
          theme::tealWash, teal8c, theme::teal, theme::teal, none },
        { "on-but-disabled", true, false, Button::buttonNormal, "On",
          theme::charcoal, theme::border, theme::mutedGrey, theme::mutedGrey, theme::mutedGrey },
        { "disabled-hover", false, false, Button::buttonOver, "Off",
          theme::charcoal, theme::border, theme::mutedGrey, theme::mutedGrey, theme::mutedGrey },
    };

    const auto font = theme::trackedUi (11.0f, 600);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SegmentButton button ("Time", icons::clock);
        // Reserves room for a value even in the label-only rows, so that the value probe below
        // still lies over the button there.
        button.setSizingText ("Off");
        button.setValue (c.value);
        button.setSize (button.idealWidth(), 36);
        button.setToggleState (c.toggled, juce::dontSendNotification);
        button.setEnabled (c.enabled);
        // JUCE recomputes a button's state when its enablement changes, so the forced state has to
        // come after setEnabled; the other way round "disabled-hover" would be rendered as a
        // normal button.
        button.setState (c.state);

        const auto image = render (button);
        savePicture ("segment-" + juce::String (c.name), image);

        // x = 7 lies between the left edge and the icon, which starts at 14, so only the fill is
        // hit.
        EXPECT_TRUE (coloursMatch (pixelAt (image, 7, 18), c.fill));
        // The top row is expected to hold the outline alone, with its own alpha and no fill
        // beneath it. The icon button differs: there the outline is blended over the fill.
        EXPECT_TRUE (coloursMatch (pixelAt (image, (float) button.getWidth() / 2, 0), c.outline));
        // The 16 px icon is centred in the height: 10 + 16 + 10 = 36.
        EXPECT_TRUE (coloursMatch (dominantInk (image, { 14, 10, 16, 16 }, c.fill), c.icon));

        // The label starts at 38, 8 px after the icon's right edge at 30. The extra pixel keeps
        // antialiased edges of the last letter inside the label's region and out of the value's.
        const float labelWidth = (float) ceilTextWidth (font, "TIME") + 1.0f;
        EXPECT_TRUE (coloursMatch (dominantInk (image, { 38, 8, labelWidth, 20 }, c.fill), c.label));
        EXPECT_TRUE (coloursMatch (dominantInk (image, { 38 + labelWidth + 6, 8, 40, 20 }, c.fill), c.valueText));
    }
}

TEST (SegmentButtonTest, ChevronSitsAtTheRightEnd)
{
    SegmentButton button ("Polarity", icons::polarity);
    button.setSizingText ("Normal");
    button.setValue ("Normal");
    // The 14 px added are what a chevron will ask for, so the same size serves both halves of the
    // test and the ideal width catches up with it once the chevron is shown.
    button.setSize (button.idealWidth() + 14, 36);
    const juce::Rectangle<float> chevronColumn { (float) button.getWidth() - 24, 10, 10, 16 };

    // The column has to be empty first; otherwise ink found there later could belong to the value
    // text instead of the chevron.
    EXPECT_FALSE (hasInk (render (button), chevronColumn, theme::charcoal));

    button.setShowChevron (true);
    EXPECT_EQ (button.idealWidth(), button.getWidth());
    const auto image = render (button);
    savePicture ("segment-chevron", image);
    EXPECT_TRUE (coloursMatch (dominantInk (image, chevronColumn, theme::charcoal), theme::midGrey));
    // The value still fits between the label and the chevron.
    EXPECT_FALSE (hasInk (image, { chevronColumn.getX() - 5, 4, 5, 28 }, theme::charcoal));
}

//==============================================================================
// IconButton

struct IconPaintCase
{
    const char* name;
    bool enabled;
    Button::ButtonState state;
    juce::Colour fill, outline, icon;
};

TEST (IconButtonTest, PaintsEachStateInItsColours)
{
    // At rest and when disabled there is no fill at all, just an outline and the icon. Hovering
    // brings a wash at alpha 0x99 (60 %) and an outline at 0xb2 (70 %); pressing makes both full
    // strength and turns the icon white. A disabled button ignores the hover.
    const IconPaintCase cases[] = {
        { "rest", true, Button::buttonNormal, none, theme::border, theme::midGrey },
        { "hover", true, Button::buttonOver, theme::tealWash.withAlpha ((juce::uint8) 0x99),
          theme::teal.withAlpha ((juce::uint8) 0xb2), theme::teal },
        { "down", true, Button::buttonDown, theme::tealWash, theme::teal, theme::white },
        { "disabled", false, Button::buttonNormal, none, theme::border, theme::mutedGrey },
        { "disabled-hover", false, Button::buttonOver, none, theme::border, theme::mutedGrey },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        IconButton button ("Settings", icons::gear, (int) std::strlen (icons::gear));
        button.setSize (36, 36);
        button.setEnabled (c.enabled);
        button.setState (c.state);
        // Icon buttons ignore their toggle state.
        button.setToggleState (true, juce::dontSendNotification);

        const auto image = render (button);
        savePicture ("icon-button-" + juce::String (c.name), image);

        // The fill covers the whole button, the outline the half-pixel rectangle over it.
        EXPECT_TRUE (coloursMatch (pixelAt (image, 3, 18), c.fill));
        // Since the fill reaches the edge, a translucent outline is seen mixed with it. With the
        // fill `none` the mix is simply the outline colour.
        EXPECT_TRUE (coloursMatch (pixelAt (image, 18, 0), over (c.fill, c.outline)));
        // The search area leaves 9 px on each side of the 36 px button, which keeps the outline
        // out of it.
        EXPECT_TRUE (coloursMatch (dominantInk (image, { 9, 9, 18, 18 }, c.fill), c.icon));
    }
}

TEST (IconButtonTest, CopiesItsIconTextAndShowsItsNameAsTooltip)
{
    const auto fullLength = (int) std::strlen (icons::sliders);
    struct Case
    {
        const char* name;
        const char* svg;
        // Number of bytes to read from `svg`, or -1 to read up to the terminating zero.
        int length;
        // Whether an icon is expected. Text that is null, empty or cut off after 40 bytes must
        // give a button without an icon, not a crash; for null text the length 503 must be
        // disregarded.
        bool drawsIcon;
    } cases[] = {
        { "exact length", icons::sliders, fullLength, true },
        { "up to the terminating zero", icons::sliders, -1, true },
        { "null text", nullptr, 503, false },
        { "zero length", icons::sliders, 0, false },
        { "cut short", icons::sliders, 40, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        IconButton button ("Manual trim: set a delay by hand", c.svg, c.length);
        EXPECT_EQ (button.getTooltip(), "Manual trim: set a delay by hand");
        EXPECT_EQ (button.getName(), "Manual trim: set a delay by hand");
        EXPECT_EQ (button.getMouseCursor(), juce::MouseCursor::PointingHandCursor);

        button.setSize (36, 36);
        const auto image = render (button);
        // The frame is drawn in all five cases, so a missing icon leaves an otherwise normal
        // button.
        EXPECT_TRUE (coloursMatch (pixelAt (image, 18, 0), theme::border));
        // The area starts 6 px inside the button, clear of the outline. A resting button has no
        // fill, so anything visible there is the icon.
        EXPECT_EQ (hasInk (image, { 6, 6, 24, 24 }, none), c.drawsIcon);
    }
}

//==============================================================================
// PrimaryActionButton

using State = PrimaryActionButton::State;

struct PrimaryPaintCase
{
    const char* name;
    State state;
    // Zero in all rows; the progress fill has a test of its own below.
    float progress;
    bool enabled;
    Button::ButtonState mouse;
    const char* caption;
    juce::Colour fill;    // behind the content, at both ends
    juce::Colour outline; // top edge
    juce::Colour text;    // caption over the fill
    juce::Colour icon;    // icon or spinner over the fill
};

TEST (PrimaryActionButtonTest, PaintsEveryStateWithItsCaptionAndIcon)
{
    const auto washOutline = theme::teal.withAlpha ((juce::uint8) 0x99);
    const auto dimTeal = theme::teal.withAlpha ((juce::uint8) 0x59);
    // Solid teal marks the states that invite a click to analyse, and they have no outline. The
    // other states use the wash with an outline. In the disabled row the caption is ink at alpha
    // 0x8c, about 55 %, over the dimmed teal, so its expected colour has to be mixed first.
    const PrimaryPaintCase cases[] = {
        { "analyze", State::analyze, 0.0f, true, Button::buttonNormal, "ANALYZE & ALIGN",
          theme::teal, none, theme::ink, theme::ink },
        { "analyze-hover", State::analyze, 0.0f, true, Button::buttonOver, "ANALYZE & ALIGN",
          theme::tealHover, none, theme::ink, theme::ink },
        { "analyze-down", State::analyze, 0.0f, true, Button::buttonDown, "ANALYZE & ALIGN",
          theme::tealDeep, none, theme::ink, theme::ink },
        { "analyze-disabled", State::analyze, 0.0f, false, Button::buttonNormal, "ANALYZE & ALIGN",
          dimTeal, none, over (dimTeal, theme::ink.withAlpha ((juce::uint8) 0x8c)), over (dimTeal, theme::ink) },
        { "press-play", State::pressPlay, 0.0f, true, Button::buttonNormal, "PRESS PLAY",
          theme::tealWash, washOutline, theme::teal, theme::teal },
        { "capturing", State::capturing, 0.0f, true, Button::buttonNormal, "CAPTURING 4 / 20 S",
          theme::tealWash, washOutline, theme::teal, theme::teal },
        { "analyzing", State::analyzing, 0.0f, true, Button::buttonNormal, "ANALYZING",
          theme::tealWash, washOutline, theme::teal, theme::teal },
        { "aligned", State::aligned, 0.0f, true, Button::buttonNormal, "ALIGNED",
          theme::tealWash, washOutline, theme::teal, theme::teal },
        { "analyze-again", State::analyzeAgain, 0.0f, true, Button::buttonNormal, "ANALYZE AGAIN",
          theme::teal, none, theme::ink, theme::ink },
    };

    const auto font = theme::trackedUi (12.0f, 700);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PrimaryActionButton button;
        button.setSize (320, 44);
        button.setEnabled (c.enabled);
        // All rows pass the same progress text, but just the capturing caption contains it:
        // "CAPTURING 4 / 20 S". The others must ignore it.
        button.setDisplayState (c.state, c.progress, "4 / 20 S");
        button.setState (c.mouse);
        EXPECT_EQ (button.caption(), c.caption);

        const auto image = render (button);
        savePicture ("primary-" + juce::String (c.name), image);

        EXPECT_TRUE (coloursMatch (pixelAt (image, 14, 22), c.fill));
        EXPECT_TRUE (coloursMatch (pixelAt (image, 306, 22), c.fill));
        EXPECT_TRUE (coloursMatch (pixelAt (image, 160, 0), c.outline));

        // The icon, a 10 px gap and the caption are centred as one group.
        const float contentWidth = (float) ceilTextWidth (font, c.caption) + 26.0f;
        // Centres the group in a 319 px wide rectangle that starts at 0.5. A content width of 150,
        // for example, gives (319 - 150) / 2 + 0.5 = 85.
        const float x0 = (319.0f - contentWidth) / 2.0f + 0.5f;
        EXPECT_TRUE (coloursMatch (dominantInk (image, { x0, 14.5f, 16, 16 }, c.fill), c.icon, 4));
        EXPECT_TRUE (coloursMatch (dominantInk (image, { x0 + 26, 12, contentWidth - 26, 20 }, c.fill), c.text, 4));
        // From x = 20 to 4 px before the icon nothing may be drawn. This catches a group that is
        // too wide or shifted to the left, which the two colour searches above could miss.
        EXPECT_FALSE (hasInk (image, { 20, 8, x0 - 24, 28 }, c.fill));
    }
}

TEST (PrimaryActionButtonTest, CaptureProgressFillsFromTheLeftInsideTheRoundedShape)
{
    // Progress is a teal layer at alpha 0x38, about 22 %, over the wash, so the filled part is a
    // mix and not plain teal.
    const auto filled = wash (theme::tealWash, theme::teal, 0x38);
    struct Case
    {
        float progress;
        juce::Colour left, right;
    } cases[] = {
        { 0.0f, theme::tealWash, theme::tealWash },
        { 0.5f, filled, theme::tealWash },
        { 1.0f, filled, filled },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.progress);
        PrimaryActionButton button;
        button.setSize (320, 44);
        button.setDisplayState (State::capturing, c.progress, "10 / 20 S");

        const auto image = render (button);
        savePicture ("primary-capturing-" + juce::String (c.progress, 1), image);

        // At half progress the fill ends at x = 160, so the probes at 150 and 170 enclose its
        // edge. The rows 6 and 38 lie above and below the caption.
        EXPECT_TRUE (coloursMatch (pixelAt (image, 60, 6), c.left));
        EXPECT_TRUE (coloursMatch (pixelAt (image, 150, 38), c.left));
        EXPECT_TRUE (coloursMatch (pixelAt (image, 170, 38), c.right));
        EXPECT_TRUE (coloursMatch (pixelAt (image, 300, 6), c.right));
        // The corner outside the rounded shape stays empty.
        EXPECT_EQ (image.getPixelAt (1, 1).getAlpha(), 0);
    }
}

TEST (PrimaryActionButtonTest, StoresOnlyRealChangesButRepaintsEveryBusyCall)
{
    PrimaryActionButton button;
    EXPECT_EQ (button.getName(), "Analyze and align");
    EXPECT_EQ (button.getDisplayState(), State::analyze);
    EXPECT_EQ (button.getMouseCursor(), juce::MouseCursor::PointingHandCursor);

    RepaintCounter repaints (button);

    button.setDisplayState (State::capturing, 0.5f, "10 / 20 S");
    EXPECT_EQ (button.getDisplayState(), State::capturing);
    // Capturing takes the hand cursor away and the aligned state further down brings it back, so
    // the cursor has to follow each stored change of state.
    EXPECT_EQ (button.getMouseCursor(), juce::MouseCursor::NormalCursor);
    EXPECT_EQ (repaints.count(), 1);

    // A change of progress within 0.001 is not stored, but the busy button repaints.
    button.setDisplayState (State::capturing, 0.5009f, "10 / 20 S");
    EXPECT_FLOAT_EQ (button.getProgress(), 0.5f);
    EXPECT_EQ (repaints.count(), 2);

    button.setDisplayState (State::capturing, 0.55f, "11 / 20 S");
    EXPECT_FLOAT_EQ (button.getProgress(), 0.55f);
    EXPECT_EQ (button.getProgressText(), "11 / 20 S");
    EXPECT_EQ (repaints.count(), 3);

    // Resting states are repainted with the whole window, not by the button.
    button.setDisplayState (State::aligned, 0.0f, "0 / 0 S");
    EXPECT_EQ (button.getDisplayState(), State::aligned);
    EXPECT_EQ (button.getMouseCursor(), juce::MouseCursor::PointingHandCursor);
    EXPECT_EQ (repaints.count(), 3);
}

TEST (PrimaryActionButtonTest, NonFiniteProgressCountsAsNoneAndDoesNotBlockUpdates)
{
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        PrimaryActionButton button;
        button.setSize (320, 44);
        button.setDisplayState (State::capturing, bad, "1 / 20 S");
        EXPECT_EQ (button.getProgress(), 0.0f);
        EXPECT_TRUE (coloursMatch (pixelAt (render (button), 60, 6), theme::tealWash));

        button.setDisplayState (State::capturing, 0.25f, "5 / 20 S");
        EXPECT_FLOAT_EQ (button.getProgress(), 0.25f);
    }
}

//==============================================================================
// GroupChip

TEST (GroupChipTest, PaintsFrameDotNameAndChevron)
{
    struct Case
    {
        const char* name;
        bool enabled;
        Button::ButtonState state;
        juce::Colour fill, outline;
    } cases[] = {
        { "rest", true, Button::buttonNormal, theme::charcoal, theme::borderMid },
        { "hover", true, Button::buttonOver, theme::surfaceRaised, theme::midGrey },
        { "down", true, Button::buttonDown, theme::surfaceRaised, theme::midGrey },
        { "disabled", false, Button::buttonNormal, theme::charcoal, theme::borderMid },
    };

    // Differs from the teal a new chip starts with, so the dot probe fails if setGroup does not
    // reach the painting.
    const juce::Colour groupColour (0xffe8615a);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        GroupChip chip;
        chip.setSize (188, 36);
        chip.setEnabled (c.enabled);
        chip.setGroup ("Drums", groupColour);
        chip.setState (c.state);

        const auto image = render (chip);
        savePicture ("group-chip-" + juce::String (c.name), image);

        // The probes follow the chip from left to right: free fill at 7, the centre of the dot at
        // 19, the name from 34, and the chevron column from 188 - 24 = 164.
        EXPECT_TRUE (coloursMatch (pixelAt (image, 7, 18), c.fill));
        EXPECT_TRUE (coloursMatch (pixelAt (image, 94, 0), c.outline));
        EXPECT_TRUE (coloursMatch (pixelAt (image, 19, 18), groupColour));
        EXPECT_TRUE (coloursMatch (dominantInk (image, { 34, 8, 60, 20 }, c.fill), theme::white));
        EXPECT_TRUE (coloursMatch (dominantInk (image, { 164, 10, 10, 16 }, c.fill), theme::midGrey));
    }
}

TEST (GroupChipTest, StartsAsGroupOneAndRepaintsOnlyOnChange)
{
    GroupChip chip;
    EXPECT_EQ (chip.getName(), "Group");
    EXPECT_EQ (chip.getGroupName(), "Group 1");
    EXPECT_EQ (chip.getColour(), theme::teal);
    EXPECT_EQ (chip.getMouseCursor(), juce::MouseCursor::PointingHandCursor);

    RepaintCounter repaints (chip);
    // Name and colour both equal the initial ones, so nothing is repainted. The next two calls
    // change one of them at a time, and either change alone is enough for a repaint.
    chip.setGroup ("Group 1", theme::teal);
    EXPECT_EQ (repaints.count(), 0);

    chip.setGroup ("Group 1", theme::warning);
    EXPECT_EQ (chip.getColour(), theme::warning);
    EXPECT_EQ (repaints.count(), 1);

    chip.setGroup ("Overheads", theme::warning);
    EXPECT_EQ (chip.getGroupName(), "Overheads");
    EXPECT_EQ (repaints.count(), 2);
}

TEST (GroupChipTest, LongNameStaysClearOfTheChevron)
{
    GroupChip chip;
    chip.setSize (188, 36);
    // The name has 158 - 34 = 124 px. This one is meant to need more, so it must be shortened and
    // still reach close to the limit; a chip without any name would fail the first check below.
    chip.setGroup ("Drum overheads and room microphones", theme::teal);

    const auto image = render (chip);
    savePicture ("group-chip-long-name", image);

    // The name ends 6 px before the chevron column, which starts 24 px from the right.
    EXPECT_TRUE (hasInk (image, { 140, 8, 18, 20 }, theme::charcoal));
    EXPECT_FALSE (hasInk (image, { 158, 4, 5, 28 }, theme::charcoal));
}
} // namespace
} // namespace phasewell
