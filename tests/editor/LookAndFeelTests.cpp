/*
 * Paints stock JUCE widgets with the Phasewell look-and-feel into images and compares sampled
 * pixels, fonts and sizes with the theme's values. State tests run a table of cases: each case
 * builds or adjusts a widget, renders it, saves a picture for people to look at and then probes
 * chosen points. Where single points would prove too little, a test draws the expected result by
 * hand, or with the stock look-and-feel, and compares whole images. The menu layout tests show
 * real menus inside a parent component and need the message loop to run after dismissal. The
 * fixture owns the look-and-feel that the widgets point to.
 */
#include "editor/PhasewellLookAndFeel.h"
#include "editor/Theme.h"

#include "MessageLoop.h"
#include "WidgetPictures.h"
#include "WidgetPixels.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>


namespace
{
namespace theme = phasewell::theme;
using namespace phasewell::testing;
using juce::Button;

// Fully transparent, and used below as the expected colour wherever nothing should be painted.
const juce::Colour none {};

// Only the saved picture gets the backdrop. The tests go on to probe the original image, where
// unpainted pixels are still transparent.
void savePicture (const juce::String& name, const juce::Image& image, juce::Colour backdrop = theme::ink)
{
    writeWidgetPicture (name, onBackdrop (image, backdrop));
}

// Compares face, style and exact height only; letter spacing and horizontal scale are not covered,
// so a tracked and an untracked font can count as the same.
bool sameFont (const juce::Font& a, const juce::Font& b)
{
    return a.getTypefaceName() == b.getTypefaceName() && a.getTypefaceStyle() == b.getTypefaceStyle()
           && a.getHeight() == b.getHeight();
}

// Every component of a test is destroyed before the fixture's look-and-feel.
class LookAndFeelTest : public ::testing::Test
{
protected:
    // The component keeps a plain reference to the look-and-feel and does not own it. It is set
    // before the size, so the layout that setSize triggers already uses it.
    void attach (juce::Component& c, int width, int height)
    {
        c.setLookAndFeel (&lookAndFeel);
        c.setSize (width, height);
    }

    PhasewellLookAndFeel lookAndFeel;
};

//==============================================================================
TEST_F (LookAndFeelTest, InstallsTheThemeColoursForStockWidgets)
{
    const std::pair<int, juce::Colour> settings[] = {
        { juce::ResizableWindow::backgroundColourId, theme::ink },
        { juce::TextButton::buttonColourId, theme::charcoal },
        { juce::TextButton::buttonOnColourId, theme::teal },
        { juce::TextButton::textColourOffId, theme::white },
        { juce::TextButton::textColourOnId, theme::ink },
        { juce::Label::textColourId, theme::white },
        { juce::ToggleButton::textColourId, theme::white },
        { juce::Slider::thumbColourId, theme::teal },
        { juce::Slider::trackColourId, theme::tealDeep },
        { juce::Slider::backgroundColourId, theme::borderMid },
        { juce::Slider::textBoxTextColourId, theme::white },
        { juce::Slider::textBoxBackgroundColourId, theme::surfaceRaised },
        { juce::Slider::textBoxOutlineColourId, theme::border },
        { juce::TextEditor::backgroundColourId, theme::surfaceRaised },
        { juce::TextEditor::outlineColourId, theme::border },
        { juce::TextEditor::focusedOutlineColourId, theme::teal },
        { juce::TextEditor::textColourId, theme::white },
        { juce::PopupMenu::backgroundColourId, theme::surfaceRaised },
        { juce::PopupMenu::textColourId, theme::white },
        { juce::PopupMenu::highlightedBackgroundColourId, theme::tealWash },
        { juce::PopupMenu::highlightedTextColourId, theme::white },
    };

    // The id is printed in hex because that is how JUCE's headers declare colour ids, which makes
    // a failing entry easy to search for.
    for (const auto& [id, colour] : settings)
        EXPECT_EQ (lookAndFeel.findColour (id), colour) << "colour id 0x" << juce::String::toHexString (id);
}

TEST_F (LookAndFeelTest, FontsAndMetrics)
{
    juce::TextButton button ("Reset");
    EXPECT_TRUE (sameFont (lookAndFeel.getTextButtonFont (button, 36), theme::ui (12.0f, 600)));
    EXPECT_TRUE (sameFont (lookAndFeel.getPopupMenuFont(), theme::ui (12.5f, 500)));
    EXPECT_EQ (lookAndFeel.getPopupMenuBorderSize(), 6);

    juce::Component content, parent;
    content.setSize (40, 40);
    parent.setSize (300, 300);
    // With a parent given, JUCE adds the box to that component instead of opening a desktop
    // window. It is declared after content and parent, so it is destroyed before them.
    juce::CallOutBox box (content, { 100, 100, 10, 10 }, &parent);
    EXPECT_EQ (lookAndFeel.getCallOutBoxBorderSize (box), 14);
    EXPECT_FLOAT_EQ (lookAndFeel.getCallOutBoxCornerSize (box), 12.0f);
}

//==============================================================================
struct TextButtonCase
{
    const char* name;
    bool toggled;
    bool enabled;
    // The mouse state to force, as no real mouse takes part.
    Button::ButtonState state;
    juce::Colour fill, outline, caption;
};

TEST_F (LookAndFeelTest, TextButtonStates)
{
    // The rows also fix which state wins. Pressing beats toggled, since "on-down" expects the same
    // colours as "down", and disabled beats toggled, since both disabled rows match. The caption
    // changes colour only when the button is disabled.
    const TextButtonCase cases[] = {
        { "rest", false, true, Button::buttonNormal, theme::charcoal, theme::borderMid, theme::white },
        { "hover", false, true, Button::buttonOver, theme::surfaceRaised, theme::lightGrey, theme::white },
        { "down", false, true, Button::buttonDown, theme::ink, theme::lightGrey, theme::white },
        { "on", true, true, Button::buttonNormal, theme::teal, theme::borderMid, theme::white },
        { "on-down", true, true, Button::buttonDown, theme::ink, theme::lightGrey, theme::white },
        { "disabled", false, false, Button::buttonNormal, theme::surface, theme::border, theme::midGrey },
        { "disabled-on", true, false, Button::buttonNormal, theme::surface, theme::border, theme::midGrey },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::TextButton button ("Reset");
        attach (button, 104, 36);
        button.setToggleState (c.toggled, juce::dontSendNotification);
        button.setEnabled (c.enabled);
        // Set last, because a change of enablement makes JUCE work the button state out again from
        // the real mouse, which would undo a forced one.
        button.setState (c.state);

        const auto image = render (button);
        savePicture ("text-button-" + juce::String (c.name), image);

        // x = 6 lies left of the caption area, which starts at x = 16, so only the fill can be
        // there.
        EXPECT_TRUE (coloursMatch (pixelAt (image, 6, 18), c.fill));
        // The outline is a 1 px stroke centred half a pixel inside the edge, so it covers the top
        // row completely and its colour can be read without blending.
        EXPECT_TRUE (coloursMatch (pixelAt (image, 52, 0), c.outline));
        EXPECT_TRUE (coloursMatch (dominantInk (image, { 16, 8, 72, 20 }, c.fill), c.caption));
    }
}

TEST_F (LookAndFeelTest, TextButtonCaptionIsUpperCasedAndCentred)
{
    juce::TextButton button ("Reset");
    attach (button, 104, 36);
    const auto image = render (button);

    // Repeats the expected drawing step by step. A change to the button's radius, insets, font or
    // colours has to be made here as well.
    const auto expected = renderWith (104, 36, [] (juce::Graphics& g) {
        g.setColour (theme::charcoal);
        // The half pixel inset puts the centre of the 1 px outline at 0.5, so it covers 0 to 1
        // exactly and stays sharp.
        g.fillRoundedRectangle ({ 0.5f, 0.5f, 103.0f, 35.0f }, 10.0f);
        g.setColour (theme::borderMid);
        g.drawRoundedRectangle ({ 0.5f, 0.5f, 103.0f, 35.0f }, 10.0f, 1.0f);
        g.setColour (theme::white);
        // This differs from what getTextButtonFont returns in FontsAndMetrics, theme::ui (12.0f,
        // 600), so changing one of the two fonts does not change the other.
        g.setFont (theme::trackedUi (11.5f, 700));
        // The caption keeps 16 px free on both sides: 104 - 2 * 16 = 72.
        g.drawFittedText ("RESET", { 16, 0, 72, 36 }, juce::Justification::centred, 1);
    });

    // Pixels are counted rather than asserted one by one, so a mismatch gives a single failure
    // whose number shows how large it is. A colour distance of up to 2 is accepted as rounding.
    int differing = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            differing += colourDistance (image.getPixelAt (x, y), expected.getPixelAt (x, y)) > 2 ? 1 : 0;
    EXPECT_EQ (differing, 0);
}

struct ToggleCase
{
    const char* name;
    bool toggled;
    bool enabled;
    Button::ButtonState state;
    // A tick of none means that the box must show nothing but its fill.
    juce::Colour boxFill, boxOutline, tick, caption;
};

TEST_F (LookAndFeelTest, ToggleButtonStates)
{
    // A disabled button keeps its teal box and ink tick and only the caption turns grey. Hover
    // changes the outline alone, while pressing also darkens the fill to ink.
    const ToggleCase cases[] = {
        { "off", false, true, Button::buttonNormal, theme::charcoal, theme::borderMid, none, theme::white },
        { "off-hover", false, true, Button::buttonOver, theme::charcoal, theme::lightGrey, none, theme::white },
        { "off-down", false, true, Button::buttonDown, theme::ink, theme::lightGrey, none, theme::white },
        { "on", true, true, Button::buttonNormal, theme::teal, theme::teal, theme::ink, theme::white },
        { "on-disabled", true, false, Button::buttonNormal, theme::teal, theme::teal, theme::ink, theme::mutedGrey },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::ToggleButton button ("Follow the host's track colour");
        attach (button, 240, 24);
        button.setToggleState (c.toggled, juce::dontSendNotification);
        button.setEnabled (c.enabled);
        button.setState (c.state);

        const auto image = render (button);
        savePicture ("toggle-button-" + juce::String (c.name), image);

        // The box is (3, 4, 16, 16) for a 24 px high button.
        EXPECT_TRUE (coloursMatch (pixelAt (image, 11, 6), c.boxFill));
        // Row 4 is the top edge of the box, while row 6 above is already inside it but still over
        // the area searched for the tick, which starts at row 7.
        EXPECT_TRUE (coloursMatch (pixelAt (image, 11, 4), c.boxOutline));
        EXPECT_TRUE (coloursMatch (dominantInk (image, { 5, 7, 12, 10 }, c.boxFill), c.tick));
        // Nothing is painted behind the caption, so it is measured against transparent instead of
        // a fill. The area starts at x = 28, clear of the box, which ends at 19.
        EXPECT_TRUE (coloursMatch (dominantInk (image, { 28, 2, 120, 20 }, none), c.caption));
    }
}

//==============================================================================
struct MenuItemCase
{
    const char* name;
    bool active, highlighted, ticked, withIcon;
    // Expected colours by place in the row. The two columns hold the icon or the tick, or none
    // when they must stay empty.
    juce::Colour highlight, leftColumn, rightColumn, text;
};

TEST_F (LookAndFeelTest, PopupMenuItems)
{
    const juce::Colour dotColour (0xffe8615a);
    // Active text without a tick is a little lighter than lightGrey; ticked text is white.
    const auto plainText = theme::lightGrey.brighter (0.2f);
    // The tick sits in the left column until an icon takes that place, and then it moves to the
    // right one: compare "ticked" with "icon-ticked". An inactive item gets no highlight even when
    // it is marked as highlighted.
    const MenuItemCase cases[] = {
        { "plain", true, false, false, false, none, none, none, plainText },
        { "highlighted", true, true, false, false, theme::surfaceRaised, none, none, plainText },
        { "inactive-highlighted", false, true, false, false, none, none, none, theme::midGrey },
        { "ticked", true, false, true, false, none, theme::teal, none, theme::white },
        { "icon", true, false, false, true, none, dotColour, none, plainText },
        { "icon-ticked", true, true, true, true, theme::surfaceRaised, dotColour, theme::teal, theme::white },
    };

    juce::DrawablePath dot;
    juce::Path circle;
    circle.addEllipse (0.0f, 0.0f, 10.0f, 10.0f);
    dot.setPath (circle);
    dot.setFill (dotColour);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto image = renderWith (240, 30, [&] (juce::Graphics& g) {
            // The submenu flag, the shortcut and a text colour are passed in every case, yet no
            // case expects to see them. The text is never dotColour, and the sampled right column
            // holds the tick or nothing.
            lookAndFeel.drawPopupMenuItem (g, { 0, 0, 240, 30 }, false, c.active, c.highlighted, c.ticked, true,
                                           "Overheads", "Ctrl+O", c.withIcon ? &dot : nullptr, &dotColour);
        });
        savePicture ("menu-item-" + juce::String (c.name), image, theme::charcoal);

        // Item area less 4 px at the sides; the 18 px column starts 10 px further in.
        EXPECT_TRUE (coloursMatch (pixelAt (image, 9, 15), c.highlight));
        // 4 + 10 = 14, so the column covers x 14 to 32.
        EXPECT_TRUE (coloursMatch (dominantInk (image, { 14, 6, 18, 18 }, c.highlight), c.leftColumn));
        // Ends at 226, which is 14 px from the right edge and mirrors the left column's start.
        EXPECT_TRUE (coloursMatch (dominantInk (image, { 160, 6, 66, 18 }, c.highlight), c.rightColumn));
        // Samples x 40 to 120, between the two columns, so neither an icon nor a tick can be taken
        // for text.
        EXPECT_TRUE (coloursMatch (dominantInk (image, { 40, 6, 80, 18 }, c.highlight), c.text));
    }
}

TEST_F (LookAndFeelTest, PopupMenuSeparatorBackgroundAndSectionHeader)
{
    // The state flags are all set and a text is given to show that a separator ignores them and
    // draws only its line.
    const auto separator = renderWith (240, 11, [&] (juce::Graphics& g) {
        lookAndFeel.drawPopupMenuItem (g, { 0, 0, 240, 11 }, true, true, true, true, false, "ignored", {}, nullptr,
                                       nullptr);
    });
    // The line is one pixel high in row 5, the middle of 11 rows. It leaves 8 px free on both
    // sides, so x = 8 and 231 are its ends, while 7 and 232 are empty.
    EXPECT_TRUE (coloursMatch (pixelAt (separator, 120, 5), theme::border));
    EXPECT_TRUE (coloursMatch (pixelAt (separator, 8, 5), theme::border));
    EXPECT_TRUE (coloursMatch (pixelAt (separator, 7, 5), none));
    EXPECT_TRUE (coloursMatch (pixelAt (separator, 232, 5), none));
    EXPECT_TRUE (coloursMatch (pixelAt (separator, 120, 4), none));
    EXPECT_TRUE (coloursMatch (pixelAt (separator, 120, 6), none));

    const auto background = renderWith (200, 100, [&] (juce::Graphics& g) {
        lookAndFeel.drawPopupMenuBackground (g, 200, 100);
    });
    EXPECT_TRUE (coloursMatch (pixelAt (background, 100, 50), theme::charcoal));
    EXPECT_TRUE (coloursMatch (pixelAt (background, 100, 0), theme::borderMid));
    // The border colour reaches the very corner, so the menu background is square and not rounded.
    EXPECT_TRUE (coloursMatch (pixelAt (background, 0, 0), theme::borderMid));

    // The header is the upper-cased name in the tracked mono face, 14 px in and 4 px down.
    for (const juce::String name : { "Polarity, this track", "The reference keeps its polarity" })
    {
        SCOPED_TRACE (name);
        const auto header = renderWith (150, 24, [&] (juce::Graphics& g) {
            lookAndFeel.drawPopupMenuSectionHeader (g, { 0, 0, 150, 24 }, name);
        });
        const auto expected = renderWith (150, 24, [&] (juce::Graphics& g) {
            g.setColour (theme::mutedGrey);
            g.setFont (theme::trackedMono (9.5f));
            // The width is 150 - 2 * 14 = 122 and the height 24 - 4 = 20. The final true lets a
            // name that is too wide end in an ellipsis.
            g.drawText (name.toUpperCase(), juce::Rectangle<int> { 14, 4, 122, 20 }, juce::Justification::centredLeft,
                        true);
        });
        // The length keeps the two file names apart, 20 and 32 here. Another name of the same
        // length would overwrite a picture.
        savePicture ("menu-section-header-" + juce::String (name.length()), header, theme::charcoal);

        int differing = 0;
        for (int y = 0; y < header.getHeight(); ++y)
            for (int x = 0; x < header.getWidth(); ++x)
                differing += header.getPixelAt (x, y) != expected.getPixelAt (x, y) ? 1 : 0;
        // Both images come from the same text renderer, so they have to agree exactly, with no
        // tolerance.
        EXPECT_EQ (differing, 0);
        // Two blank images would also be equal, so this makes sure that the header drew something.
        EXPECT_TRUE (hasInk (header, { 14, 4, 20, 20 }, none));
    }
}

TEST_F (LookAndFeelTest, IdealPopupMenuItemSizes)
{
    int width = 0, height = 0;
    // A separator ignores both its text and the standard height of 40.
    lookAndFeel.getIdealPopupMenuItemSize ("anything", true, 40, width, height);
    EXPECT_EQ (width, 50);
    EXPECT_EQ (height, 11);

    for (const juce::String text : { "Normal", "Auto: use the analysis", "Rename or recolour this group..." })
    {
        SCOPED_TRACE (text);
        // The three heights must give the same result, which shows that the row height is fixed at
        // 30 whatever JUCE suggests.
        for (const int standardHeight : { 0, 17, 40 })
        {
            lookAndFeel.getIdealPopupMenuItemSize (text, false, standardHeight, width, height);
            // The text width is rounded up before the fixed 64 px are added, so a text 100.3 px
            // wide asks for 101 + 64 = 165.
            EXPECT_EQ (width, ceilTextWidth (theme::ui (12.5f, 500), text) + 64);
            EXPECT_EQ (height, 30);
        }
    }
}

// Shows a real menu made of one section header inside a parent component, as the editor
// does, and reads the sizes JUCE gave it.
TEST_F (LookAndFeelTest, SectionHeadersOfAShownMenuAre24PxHighAndFitTheirText)
{
    // Has to equal getPopupMenuBorderSize(), which FontsAndMetrics checks as 6.
    constexpr int menuBorder = 6;
    juce::Component parent;
    parent.setSize (860, 600);
    parent.setVisible (true);

    for (const juce::String text : { "Group", "Polarity, this track", "The reference keeps its polarity",
                                     "A much longer section header that decides the menu's width" })
    {
        SCOPED_TRACE (text);
        // The width the header row should end up with, before the menu's own border is added.
        const int wanted = ceilTextWidth (theme::trackedMono (9.5f), text) + 40;

        juce::PopupMenu menu;
        menu.setLookAndFeel (&lookAndFeel);
        menu.addSectionHeader (text);
        menu.showMenuAsync (juce::PopupMenu::Options()
                                .withParentComponent (&parent)
                                .withTargetScreenArea ({ 100, 100, 10, 10 }));

        // withParentComponent makes the menu window a child of parent, so it can be found here
        // without a desktop window. The assertion protects the lookup by index that follows.
        ASSERT_EQ (parent.getNumChildComponents(), 1);
        auto* window = parent.getChildComponent (0);
        ASSERT_EQ (window->getNumChildComponents(), 1);
        const auto* header = window->getChildComponent (0);

        EXPECT_EQ (header->getHeight(), 24);
        // The window is the row plus a border on both sides. For the case without the size query
        // below: a width of 83 grows to 83 + 20 = 103 and 84 grows to 84 + 21 = 105, so a wanted
        // 104 cannot be reached and comes out as 105.
        const int width = window->getWidth() - 2 * menuBorder;
#if PHASEWELL_HAS_SECTION_HEADER_SIZE_QUERY
        EXPECT_EQ (width, wanted);
#else
        // Older JUCE grows a header's width by a quarter, which misses one width in five by a pixel.
        EXPECT_EQ (width, wanted + (wanted % 5 == 4 ? 1 : 0));
#endif

        juce::PopupMenu::dismissAllActiveMenus();
        // The menu window is removed while messages are handled, so the loop has to run before the
        // count is read. The next round also relies on finding only its own menu in parent.
        runMessageLoopFor (20);
        EXPECT_EQ (parent.getNumChildComponents(), 0);
    }
}

// A menu built like the group menu: every row keeps its own height inside JUCE's layout.
TEST_F (LookAndFeelTest, ShownMenuRowsHaveHeaderItemAndSeparatorHeights)
{
    juce::Component parent;
    parent.setSize (860, 600);
    parent.setVisible (true);

    juce::PopupMenu menu;
    menu.setLookAndFeel (&lookAndFeel);
    menu.addSectionHeader ("Group");
    for (int i = 0; i < 8; ++i)
    {
        // An item takes ownership of its image, so each row needs a drawable of its own.
        auto dot = std::make_unique<juce::DrawablePath>();
        juce::Path circle;
        circle.addEllipse (0.0f, 0.0f, 10.0f, 10.0f);
        dot->setPath (circle);
        // Spreads the hues evenly: 0, 0.125 and so on up to 0.875.
        dot->setFill (juce::Colour::fromHSV ((float) i / 8.0f, 0.5f, 0.9f, 1.0f));
        // The ids start at 1 because JUCE uses 0 for a menu that was closed without a choice.
        // "Group 3" is ticked and "Group 6" is disabled, so the heights below cover those states
        // too.
        menu.addItem (juce::PopupMenu::Item ("Group " + juce::String (i + 1))
                          .setID (i + 1)
                          .setTicked (i == 2)
                          .setEnabled (i != 5)
                          .setImage (std::move (dot)));
    }
    menu.addSeparator();
    menu.addItem (100, "Rename or recolour this group...");

    menu.showMenuAsync (juce::PopupMenu::Options()
                            .withParentComponent (&parent)
                            .withTargetScreenArea ({ 100, 100, 10, 10 })
                            .withMinimumWidth (240));
    ASSERT_EQ (parent.getNumChildComponents(), 1);
    auto* window = parent.getChildComponent (0);
    // One header, eight groups, one separator and the last item make 11 rows.
    ASSERT_EQ (window->getNumChildComponents(), 11);

    std::vector<int> heights;
    for (auto* row : window->getChildren())
        heights.push_back (row->getHeight());
    // The 11 px separator between 30 px rows shows that JUCE did not stretch it to a common row
    // height.
    EXPECT_EQ (heights, (std::vector<int> { 24, 30, 30, 30, 30, 30, 30, 30, 30, 11, 30 }));
    EXPECT_GE (window->getWidth(), 240);

    // Must come before the dismissal below, which removes the window.
    savePicture ("menu-group", render (*window));

    // The menu still refers to parent and to the fixture's look-and-feel, so it is closed and its
    // messages are handled before either is destroyed.
    juce::PopupMenu::dismissAllActiveMenus();
    runMessageLoopFor (20);
}

//==============================================================================
TEST_F (LookAndFeelTest, LabelsWithABackgroundAreMonoValueBoxes)
{
    juce::Label label ("offset", "-0.42 ms");
    attach (label, 120, 24);
    label.setFont (theme::ui (14.0f, 400));
    // With no background colour set, the label keeps the font it was given.
    EXPECT_TRUE (sameFont (lookAndFeel.getLabelFont (label), theme::ui (14.0f, 400)));

    // An alpha of 1 out of 255 is the faintest visible background, and it is already enough to
    // turn the label into a value box.
    label.setColour (juce::Label::backgroundColourId, theme::surface.withAlpha ((juce::uint8) 1));
    EXPECT_TRUE (sameFont (lookAndFeel.getLabelFont (label), theme::mono (11.0f)));

    label.setColour (juce::Label::backgroundColourId, theme::surface);
    label.setColour (juce::Label::outlineColourId, theme::border);
    label.setColour (juce::Label::textColourId, theme::lightGrey);

    struct Case
    {
        bool enabled;
        // The factor by which fill, outline and text are all faded.
        float alpha;
    } cases[] = { { true, 1.0f }, { false, 0.5f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.enabled);
        label.setEnabled (c.enabled);
        const auto image = render (label);
        savePicture (c.enabled ? "label-value-box" : "label-value-box-disabled", image);

        const auto fill = theme::surface.withMultipliedAlpha (c.alpha);
        EXPECT_TRUE (coloursMatch (pixelAt (image, 60, 3), fill));
        EXPECT_TRUE (coloursMatch (pixelAt (image, 60, 0), theme::border.withMultipliedAlpha (c.alpha)));
        // The text lies on top of the faded fill, so its expected colour is a blend of both. When
        // disabled, two opaque theme colours at half strength give an alpha of 0.5 + 0.5 * 0.5 =
        // 0.75.
        EXPECT_TRUE (coloursMatch (dominantInk (image, { 2, 4, 116, 16 }, fill),
                                   over (fill, theme::lightGrey.withMultipliedAlpha (c.alpha))));
    }

    // A label being edited shows its editor instead of its text.
    label.setEnabled (true);
    label.setEditable (true);
    label.showEditor();
    // Calls drawLabel directly, because rendering the whole component would paint the open editor
    // as well and its text would count as ink.
    const auto editing = renderWith (120, 24, [&] (juce::Graphics& g) { lookAndFeel.drawLabel (g, label); });
    EXPECT_FALSE (hasInk (editing, { 2, 4, 116, 16 }, theme::surface));
    // Passing true discards what is in the editor, so the label's text stays as it was.
    label.hideEditor (true);
}

//==============================================================================
TEST_F (LookAndFeelTest, HorizontalSliderTrackFillAndThumb)
{
    struct Case
    {
        bool enabled;
        // The disabled colours are translucent, so they are worked out by stacking: the fill over
        // the track, and the thumb over the ring over the track.
        juce::Colour fill, thumb;
    } cases[] = {
        { true, theme::tealDeep, theme::teal },
        { false, over (theme::borderMid, theme::mutedGrey.withAlpha ((juce::uint8) 0x59)),
          over (over (theme::borderMid, theme::white.withAlpha ((juce::uint8) 0x99)),
                theme::midGrey.withAlpha ((juce::uint8) 0x59)) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.enabled);
        juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
        attach (slider, 200, 20);
        slider.setRange (0.0, 1.0);
        slider.setValue (0.25, juce::dontSendNotification);
        slider.setEnabled (c.enabled);

        const auto image = render (slider);
        savePicture (c.enabled ? "slider" : "slider-disabled", image);

        // Asks the slider for the thumb's position, so the probes do not depend on how JUCE insets
        // the track.
        const auto thumbX = (float) slider.getPositionOfValue (0.25);
        // The value of 0.25 leaves room on both sides: 20 px to the left is filled track, and 40
        // px to the right is plain track.
        EXPECT_TRUE (coloursMatch (pixelAt (image, thumbX - 20, 10), c.fill));
        EXPECT_TRUE (coloursMatch (pixelAt (image, thumbX + 40, 10), theme::borderMid));
        // Three pixels above the centre line is already outside the track, which shows that it is
        // thin.
        EXPECT_TRUE (coloursMatch (pixelAt (image, thumbX + 40, 7), none));
        EXPECT_TRUE (coloursMatch (pixelAt (image, thumbX, 10), c.thumb));
        // The ring between thumb and its 5 px radius.
        EXPECT_TRUE (coloursMatch (pixelAt (image, thumbX, 5.25f), theme::white.withAlpha ((juce::uint8) 0x99)));
    }
}

TEST_F (LookAndFeelTest, VerticalSlidersKeepTheStockLook)
{
    juce::LookAndFeel_V4 stock;
    // Sets the colours on the slider itself, since the two look-and-feels have different colour
    // tables. That way only a difference in drawing can show up in the comparison.
    const auto draw = [] (juce::LookAndFeel& lf) {
        juce::Slider slider (juce::Slider::LinearVertical, juce::Slider::NoTextBox);
        slider.setColour (juce::Slider::backgroundColourId, theme::borderMid);
        slider.setColour (juce::Slider::trackColourId, theme::tealDeep);
        slider.setColour (juce::Slider::thumbColourId, theme::teal);
        slider.setLookAndFeel (&lf);
        slider.setSize (24, 160);
        slider.setValue (0.3, juce::dontSendNotification);
        auto image = render (slider);
        slider.setLookAndFeel (nullptr);
        return image;
    };

    const auto ours = draw (lookAndFeel);
    const auto theirs = draw (stock);
    int differing = 0;
    for (int y = 0; y < ours.getHeight(); ++y)
        for (int x = 0; x < ours.getWidth(); ++x)
            differing += ours.getPixelAt (x, y) != theirs.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0);
    // Guards against two blank images passing as equal.
    EXPECT_TRUE (hasInk (ours, { 0, 0, 24, 160 }, none));
}

TEST_F (LookAndFeelTest, SliderTextBoxIsAMonoValueBox)
{
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight);
    attach (slider, 300, 28);
    slider.setRange (0.0, 50.0, 0.01);

    // The slider has no accessor for its text box, so the box is looked up among the children by
    // type.
    juce::Label* box = nullptr;
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            box = label;
    ASSERT_NE (box, nullptr);

    EXPECT_TRUE (sameFont (box->getFont(), theme::mono (11.0f)));
    EXPECT_EQ (box->getJustificationType(), juce::Justification (juce::Justification::centredRight));
    // The border order is top, left, bottom, right, so this pads the left and right by 8 px.
    EXPECT_EQ (box->getBorderSize(), juce::BorderSize<int> (0, 8, 0, 8));

    // The editing colours are set on the label because JUCE passes a label's own colours on to the
    // editor it opens. That is also why a TextEditor id appears in this list.
    const std::pair<int, juce::Colour> colours[] = {
        { juce::Label::backgroundColourId, theme::surface },
        { juce::Label::outlineColourId, theme::border },
        { juce::Label::textColourId, theme::lightGrey },
        { juce::Label::backgroundWhenEditingColourId, theme::surface },
        { juce::Label::outlineWhenEditingColourId, theme::teal.withAlpha ((juce::uint8) 0xb2) },
        { juce::Label::textWhenEditingColourId, theme::white },
        { juce::TextEditor::highlightColourId, theme::teal.withAlpha ((juce::uint8) 0x4c) },
    };
    for (const auto& [id, colour] : colours)
        EXPECT_EQ (box->findColour (id), colour) << "colour id 0x" << juce::String::toHexString (id);

    savePicture ("slider-with-text-box", render (slider));
}

//==============================================================================
TEST_F (LookAndFeelTest, TextEditorBackgroundAndOutline)
{
    struct Case
    {
        bool enabled;
        juce::Colour fill;
    } cases[] = { { true, theme::surfaceRaised }, { false, theme::surface } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.enabled);
        juce::TextEditor editor;
        attach (editor, 200, 28);
        editor.setEnabled (c.enabled);

        const auto image = render (editor);
        savePicture (c.enabled ? "text-editor" : "text-editor-disabled", image);
        // The editor is empty, so its centre shows the fill and no text.
        EXPECT_TRUE (coloursMatch (pixelAt (image, 100, 14), c.fill));
        EXPECT_TRUE (coloursMatch (pixelAt (image, 100, 0), theme::border));
        // The corner pixel stays transparent, which shows that the background is rounded, unlike
        // that of the popup menu.
        EXPECT_TRUE (coloursMatch (pixelAt (image, 0, 0), none));
    }
}

TEST_F (LookAndFeelTest, CallOutBoxBackgroundHasShadowFillAndOutline)
{
    juce::Component content, parent;
    content.setSize (40, 40);
    parent.setSize (300, 300);
    juce::CallOutBox box (content, { 100, 100, 10, 10 }, &parent);

    juce::Path outline;
    // The bubble covers y 10 to 70, and the rows probed below are measured from those two edges.
    outline.addRoundedRectangle (10.0f, 10.0f, 100.0f, 60.0f, 12.0f);
    juce::Image cache;
    const auto image = renderWith (120, 80, [&] (juce::Graphics& g) {
        lookAndFeel.drawCallOutBoxBackground (box, g, outline, cache);
    });
    savePicture ("call-out-background", image);

    EXPECT_TRUE (coloursMatch (pixelAt (image, 60, 40), theme::charcoal));
    // The outline is centred on the path's top edge at y = 10, so 9.75 falls in its outer half.
    EXPECT_TRUE (coloursMatch (pixelAt (image, 60, 9.75f), theme::borderMid));
    // Below the bottom edge only the shadow is left, at one flat alpha. It has ended by 73.5 and
    // does not show above the bubble at 8.5, so it is shifted downwards and has no soft edge
    // reaching that far.
    EXPECT_TRUE (coloursMatch (pixelAt (image, 60, 71.5f), juce::Colours::black.withAlpha ((juce::uint8) 0x59)));
    EXPECT_TRUE (coloursMatch (pixelAt (image, 60, 73.5f), none));
    EXPECT_TRUE (coloursMatch (pixelAt (image, 60, 8.5f), none));
    // JUCE offers this image for keeping a rendered shadow between paints. It must stay unset, as
    // the shadow is drawn afresh each time.
    EXPECT_FALSE (cache.isValid());
}
} // namespace
