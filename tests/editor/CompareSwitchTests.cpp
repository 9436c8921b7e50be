/*
 * Feeds mouse events straight into the two-part compare switch and checks the selected half, the
 * reports through onChange, the hovered half, the repaints and the painted colours.
 * SwitchUnderTest holds one switch with its recorder, and each test or table row makes a new one.
 * The left half stands for the original and the right half for the aligned signal, split at x =
 * 126. A release selects and reports, while setOriginal just selects.
 */
#include "editor/CompareSwitch.h"
#include "editor/Theme.h"

#include "EditorInput.h"
#include "WidgetPictures.h"
#include "WidgetPixels.h"

#include <gtest/gtest.h>

#include <vector>

namespace phasewell
{
namespace
{
using namespace phasewell::testing;

constexpr int switchWidth = 252;

void savePicture (const juce::String& name, const juce::Image& image)
{
    // Transparent parts of the switch are put over the ink colour, for the written picture only.
    writeWidgetPicture (name, onBackdrop (image, theme::ink));
}
constexpr int switchHeight = 44;


struct SwitchUnderTest
{
    SwitchUnderTest()
    {
        compareSwitch.setSize (switchWidth, switchHeight);
        // The callback keeps a pointer to this object, so a SwitchUnderTest must stay where it was
        // built; a copy would still report into the first one's vector.
        compareSwitch.onChange = [this] (bool original) { reported.push_back (original); };
    }

    // Sends the release without a press before it. The press position travels inside the event, so
    // a row can press over one half and release over the other.
    void release (juce::Point<float> at, juce::Point<float> pressedAt)
    {
        compareSwitch.mouseUp (mouseAt (compareSwitch, at, pressedAt));
    }

    void moveTo (float x) { compareSwitch.mouseMove (mouseAt (compareSwitch, { x, 20.0f }, { x, 20.0f })); }

    CompareSwitch compareSwitch;
    std::vector<bool> reported;
};

struct ClickCase
{
    const char* name;
    bool startOriginal;
    bool enabled;
    juce::Point<float> pressedAt;
    juce::Point<float> releasedAt;
    // The flag after the release; when a report is expected, this is also the value it carries.
    bool endOriginal;
    bool reports;
};

TEST (CompareSwitchTest, ReleaseOverAHalfSelectsIt)
{
    constexpr float middle = switchWidth * 0.5f;
    // The release position decides and the press position does not matter. The middle, x = 126,
    // belongs to the right half, and 125.5 to the left one. Points outside cancel the click; y =
    // 44 is already outside, because the switch covers 0 up to but not including 44.
    const ClickCase cases[] = {
        { "click ORIGINAL", false, true, { 60, 20 }, { 60, 20 }, true, true },
        { "click ALIGNED", true, true, { 190, 20 }, { 190, 20 }, false, true },
        { "click the selected half", false, true, { 190, 20 }, { 190, 20 }, false, false },
        { "press ALIGNED, release ORIGINAL", false, true, { 190, 20 }, { 30, 20 }, true, true },
        { "press ORIGINAL, release ALIGNED", true, true, { 30, 20 }, { 200, 20 }, false, true },
        { "release exactly in the middle", true, true, { 30, 20 }, { middle, 20 }, false, true },
        { "release just left of the middle", false, true, { 200, 20 }, { middle - 0.5f, 20 }, true, true },
        { "release right of the switch", false, true, { 60, 20 }, { switchWidth + 4.0f, 20 }, false, false },
        { "release on the bottom edge", false, true, { 60, 20 }, { 60, (float) switchHeight }, false, false },
        { "release above the switch", false, true, { 60, 20 }, { 60, -1 }, false, false },
        { "disabled", false, false, { 60, 20 }, { 60, 20 }, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SwitchUnderTest s;
        s.compareSwitch.setOriginal (c.startOriginal);
        s.compareSwitch.setEnabled (c.enabled);

        // Created after the setup calls, so that their repaints are not counted.
        RepaintCounter repaints (s.compareSwitch);
        s.release (c.releasedAt, c.pressedAt);

        EXPECT_EQ (s.compareSwitch.isOriginal(), c.endOriginal);
        // Comparing whole vectors checks the value and also that there was one report and no more.
        EXPECT_EQ (s.reported, c.reports ? std::vector<bool> { c.endOriginal } : std::vector<bool> {});
        EXPECT_EQ (repaints.count() > 0, c.reports);
    }
}

TEST (CompareSwitchTest, ShowsAFlagSetElsewhereWithoutReportingIt)
{
    SwitchUnderTest s;
    EXPECT_FALSE (s.compareSwitch.isOriginal());
    EXPECT_EQ (s.compareSwitch.getMouseCursor(), juce::MouseCursor::PointingHandCursor);

    RepaintCounter repaints (s.compareSwitch);
    // The flag is already false, so the call must not repaint.
    s.compareSwitch.setOriginal (false);
    EXPECT_EQ (repaints.count(), 0);

    s.compareSwitch.setOriginal (true);
    EXPECT_TRUE (s.compareSwitch.isOriginal());
    EXPECT_EQ (repaints.count(), 1);
    EXPECT_TRUE (s.reported.empty());
}

TEST (CompareSwitchTest, HoverFollowsTheHalfUnderTheMouse)
{
    SwitchUnderTest s;
    // -1 means no half is hovered, 0 is the left half and 1 the right.
    EXPECT_EQ (s.compareSwitch.getHoverHalf(), -1);

    RepaintCounter repaints (s.compareSwitch);
    s.moveTo (switchWidth * 0.5f);
    EXPECT_EQ (s.compareSwitch.getHoverHalf(), 1);
    EXPECT_EQ (repaints.count(), 1);

    // Still the right half: moving within a half costs no repaint.
    s.moveTo (230.0f);
    EXPECT_EQ (repaints.count(), 1);

    s.moveTo (switchWidth * 0.5f - 0.25f);
    EXPECT_EQ (s.compareSwitch.getHoverHalf(), 0);
    EXPECT_EQ (repaints.count(), 2);

    s.compareSwitch.mouseExit (mouseAt (s.compareSwitch, { -2, 20 }, { -2, 20 }));
    EXPECT_EQ (s.compareSwitch.getHoverHalf(), -1);
    EXPECT_EQ (repaints.count(), 3);

    // A second exit finds nothing hovered and therefore changes nothing.
    s.compareSwitch.mouseExit (mouseAt (s.compareSwitch, { -2, 20 }, { -2, 20 }));
    EXPECT_EQ (repaints.count(), 3);
}

struct PaintCase
{
    const char* name;
    bool original;
    bool enabled;
    float hoverX; // < 0 for no hover
    juce::Colour leftFill, rightFill, leftOutline, rightOutline, leftLabel, rightLabel;
};

TEST (CompareSwitchTest, PaintsTheSelectedHalfInItsColour)
{
    // The alpha 0x24 is about 14 %, so a selected half is mostly charcoal with a tint of its
    // colour.
    const auto wash = [] (juce::Colour c) { return over (theme::charcoal, c.withAlpha ((juce::uint8) 0x24)); };
    // The half's outline straddles its edge; sampled just outside the half's fill.
    const auto edge = [] (juce::Colour c) { return over (theme::charcoal, c.withAlpha ((juce::uint8) 0x8c)); };
    const auto plain = theme::charcoal;

    // Hovering brightens just the label of the half that is not selected, from mid grey to white.
    // The last row has a selected half and a hover, yet a disabled switch shows neither.
    const PaintCase cases[] = {
        { "aligned", false, true, -1, plain, wash (theme::teal), plain, edge (theme::teal), theme::midGrey, theme::teal },
        { "original", true, true, -1, wash (theme::warning), plain, edge (theme::warning), plain, theme::warning,
          theme::midGrey },
        { "aligned-hover-original", false, true, 40, plain, wash (theme::teal), plain, edge (theme::teal),
          theme::white, theme::teal },
        { "original-hover-aligned", true, true, 200, wash (theme::warning), plain, edge (theme::warning), plain,
          theme::warning, theme::white },
        { "disabled", true, false, 200, plain, plain, plain, plain, theme::mutedGrey, theme::mutedGrey },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SwitchUnderTest s;
        s.compareSwitch.setOriginal (c.original);
        s.compareSwitch.setEnabled (c.enabled);
        if (c.hoverX >= 0)
            s.moveTo (c.hoverX);

        const auto image = render (s.compareSwitch);
        savePicture ("compare-switch-" + juce::String (c.name), image);

        // Frame, then the halves of the inner rectangle (4.5 .. 247.5, split at 126).
        EXPECT_TRUE (coloursMatch (pixelAt (image, 2, 22), plain));
        EXPECT_TRUE (coloursMatch (pixelAt (image, 126, 0), theme::borderMid));
        // The rows 4 and 7 lie above the labels, which are searched from y = 12. The columns 66
        // and 186 are near the middle of each half, away from its rounded ends.
        EXPECT_TRUE (coloursMatch (pixelAt (image, 66, 7), c.leftFill));
        EXPECT_TRUE (coloursMatch (pixelAt (image, 186, 7), c.rightFill));
        EXPECT_TRUE (coloursMatch (pixelAt (image, 66, 4), c.leftOutline));
        EXPECT_TRUE (coloursMatch (pixelAt (image, 186, 4), c.rightOutline));

        EXPECT_TRUE (coloursMatch (dominantInk (image, { 20, 12, 90, 20 }, c.leftFill), c.leftLabel));
        EXPECT_TRUE (coloursMatch (dominantInk (image, { 140, 12, 90, 20 }, c.rightFill), c.rightLabel));
    }
}
} // namespace
} // namespace phasewell
