// The window as a whole: its size and layout, the window scale, the group index, the
// session card's controls and sentence, and the help overlay.
#include "EditorInput.h"
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace phasewell
{
namespace
{
using namespace phasewell::testing;
using Probe = PhasewellEditorProbe;

// The checks run straight after openEditor, with no tick of the test's own, so the size, the
// button state and the sentence must already be right by then. The group holds two tracks, yet the
// sentence says 1 of 1, because the reference isn't counted among the corrected tracks.
TEST (EditorWindow, FullSizeFromTheStartAndTheFirstFrameShowsTheStatus)
{
    ScopedEditorClock clock;
    TestTrack reference ({ 0, "OH", true }), own ({ 0, "Snare" });
    publishGroup ({ &reference, &own }, 0x31);
    auto& editor = own.openEditor();

    EXPECT_EQ (editor.getWidth(), 860);
    EXPECT_EQ (editor.getHeight(), 828);
    // The scale test passes this same 248 to windowScaleFor, so a change of the list height has to
    // be carried over there.
    EXPECT_EQ (Probe::listHeight (editor), 248);
    EXPECT_EQ (Probe::analyzeButton (editor).getDisplayState(), PrimaryActionButton::analyzeAgain);
    EXPECT_TRUE (Probe::guideText (editor).startsWith ("Done. 1 of 1 tracks corrected")) << Probe::guideText (editor);
    EXPECT_TRUE (Probe::compareSwitch (editor).isEnabled());
}

TEST (EditorWindow, LayoutTable)
{
    ScopedEditorClock clock;
    TestTrack own ({ 0, "OH", true });
    auto& editor = own.openEditor();
    // The two segments take their width from idealWidth, so the table works with whatever the
    // buttons report. The guards below stop a zero width from matching a collapsed button.
    const int iwT = Probe::timeButton (editor).idealWidth();
    const int iwP = Probe::polarityButton (editor).idealWidth();
    ASSERT_GT (iwT, 0);
    ASSERT_GT (iwP, 0);

    // The header row is chained from the right: settings starts at 788, trim ends 8 px before it
    // at 780, polarity ends at 728, and time ends 8 px before polarity starts. A wider polarity
    // segment therefore pushes time to the left. The overlay covers y 64 to 772 and stops above
    // the bottom row at 782, which leaves the help button reachable while help is open.
    const struct { const char* name; juce::Component& child; juce::Rectangle<int> bounds; } cases[] = {
        { "group chip", Probe::groupChip (editor), { 36, 96, 188, 36 } },
        { "settings", Probe::settingsButton (editor), { 788, 96, 36, 36 } },
        { "trim", Probe::trimButton (editor), { 744, 96, 36, 36 } },
        { "polarity", Probe::polarityButton (editor), { 728 - iwP, 96, iwP, 36 } },
        { "time", Probe::timeButton (editor), { 728 - iwP - 8 - iwT, 96, iwT, 36 } },
        { "session sentence", Probe::sessionLabel (editor), { 36, 142, 788, 18 } },
        { "compare switch", Probe::compareSwitch (editor), { 20, 188, 252, 44 } },
        { "analyze", Probe::analyzeButton (editor), { 520, 188, 320, 44 } },
        { "reset", Probe::resetButton (editor), { 20, 782, 104, 36 } },
        { "help", Probe::helpButton (editor), { 804, 782, 36, 36 } },
        { "help overlay", Probe::helpOverlay (editor), { 0, 64, 860, 708 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.child.getBounds(), c.bounds) << c.name;

    // The segments keep their width whatever their values say.
    own.set ("alignTime", 0.0f);
    own.set ("polarityMode", 2.0f);
    tick (editor);
    EXPECT_EQ (Probe::timeButton (editor).getWidth(), iwT);
    EXPECT_EQ (Probe::polarityButton (editor).getWidth(), iwP);
}

TEST (EditorWindow, ScaleForEachChoiceAndAutoFromTheUserAreaHeight)
{
    struct Case { int index; float userAreaHeight; float scale; };
    // Choice 0 follows the user area: 1088 px still gives full size and 1087 drops to 0.9, then
    // 1006 holds 0.9 and 1005 drops to 0.8, the floor even at 400. A height of -1 gives 1.0
    // instead of the floor. Choices 1 to 4 ignore the height, so 500 px still gives 1.15.
    const Case cases[] = {
        { 0, 1088.0f, 1.0f }, { 0, 1087.0f, 0.9f }, { 0, 1006.0f, 0.9f }, { 0, 1005.0f, 0.8f },
        { 0, 400.0f, 0.8f },  { 0, -1.0f, 1.0f },   { 1, 2000.0f, 0.8f }, { 2, 2000.0f, 0.9f },
        { 3, 500.0f, 1.0f },  { 4, 500.0f, 1.15f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (PhasewellEditor::windowScaleFor (c.index, c.userAreaHeight, 248), c.scale)
            << "choice " << c.index << ", user area " << c.userAreaHeight << " px";
}

TEST (EditorWindow, ScaleIsAppliedOnlyWhenTheChoiceChangesAndKeepsTheHostScale)
{
    ScopedEditorClock clock;
    TestTrack own ({ 0, "OH", true });
    auto& editor = own.openEditor();
    EXPECT_FLOAT_EQ (Probe::scale (editor), 1.0f);

    own.set ("uiScale", 1.0f); // 80%
    tick (editor);
    EXPECT_FLOAT_EQ (Probe::scale (editor), 0.8f);

    // Something else scales the window; choosing 80% again does not re-apply it.
    editor.juce::AudioProcessorEditor::setScaleFactor (0.5f);
    own.set ("uiScale", 1.0f);
    tick (editor);
    // Still 0.5 means the tick left the scale alone. Applying the 80% choice again would have
    // brought back 0.8.
    EXPECT_FLOAT_EQ (Probe::scale (editor), 0.5f);

    own.set ("uiScale", 4.0f);
    tick (editor);
    EXPECT_FLOAT_EQ (Probe::scale (editor), 1.15f);

    // From here the two factors multiply: 1.15 x 2 = 2.3. The later switch to 80% must keep the
    // host's part, so 0.8 x 2 = 1.6 is expected and not 0.8.
    editor.setScaleFactor (2.0f); // the host's display scale multiplies the window's
    EXPECT_FLOAT_EQ (Probe::scale (editor), 2.3f);
    own.set ("uiScale", 1.0f);
    tick (editor);
    EXPECT_FLOAT_EQ (Probe::scale (editor), 1.6f);
}

TEST (EditorWindow, CurrentGroupRoundsAndClampsTheRawValue)
{
    ScopedEditorClock clock;
    TestTrack own ({ 0, "OH", true });
    auto& editor = own.openEditor();
    // Writing to the raw atomic goes around the parameter's own range handling, which is how
    // out-of-range values and NaN get as far as currentGroup.
    auto& raw = *own.processor->parameters.getRawParameterValue ("groupId");

    // Rounding comes with a clamp to 0..7: 7.6 would round to 8 and is held at 7, and 3.5 goes up
    // to 4. NaN needs its own answer, 0, because it compares false with both limits.
    const struct { float raw; int group; } cases[] = {
        { 7.6f, 7 }, { -0.3f, 0 }, { 3.5f, 4 }, { 2.4f, 2 }, { 1.0e9f, 7 }, { -1.0e9f, 0 },
        { std::numeric_limits<float>::quiet_NaN(), 0 },
    };
    for (const auto& c : cases)
    {
        raw = c.raw;
        EXPECT_EQ (editor.currentGroup(), c.group) << c.raw;
    }
    // The last case leaves NaN in the parameter, so a valid value goes back before the editor and
    // the processor are torn down.
    raw = 0.0f;
}

TEST (EditorWindow, SessionSentenceAndSegments)
{
    struct Case { const char* name; bool reference; float alignTime; float polarityMode; const char* sentence; };
    // On the reference the sentence ignores both segments, so the last two rows share one text
    // although their settings differ. The segments themselves are still checked in those rows.
    const Case cases[] = {
        { "defaults", false, 1, 0, "Group 1 gets timing and polarity from the analysis." },
        { "time off, normal", false, 0, 1, "Group 1 gets polarity from the analysis. Timing stays as recorded. This track keeps its polarity." },
        { "time on, invert", false, 1, 2, "Group 1 gets timing and polarity from the analysis. This track is inverted by hand." },
        { "reference, time off, invert", true, 0, 2, "This track is the reference. The rest of Group 1 lines up to it." },
        { "reference, defaults", true, 1, 0, "This track is the reference. The rest of Group 1 lines up to it." },
    };

    ScopedEditorClock clock;
    TestTrack own ({ 0, "OH" });
    auto& editor = own.openEditor();
    // One editor serves all rows. Each row sets all three parameters, so nothing carries over from
    // the row before.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        own.set ("phaseReference", c.reference ? 1.0f : 0.0f);
        own.set ("alignTime", c.alignTime);
        own.set ("polarityMode", c.polarityMode);
        tick (editor);

        EXPECT_EQ (Probe::sessionLabel (editor).getText(), juce::String (c.sentence));
        EXPECT_EQ (Probe::timeButton (editor).getToggleState(), c.alignTime > 0.5f);
        EXPECT_EQ (Probe::timeButton (editor).getValue(), c.alignTime > 0.5f ? "ON" : "OFF");
        // The polarity segment is lit for AUTO alone; NORMAL and INVERT are both manual choices
        // and leave it unlit.
        EXPECT_EQ (Probe::polarityButton (editor).getToggleState(), c.polarityMode == 0.0f);
        static const char* const modes[] = { "AUTO", "NORMAL", "INVERT" };
        EXPECT_EQ (Probe::polarityButton (editor).getValue(), modes[(int) c.polarityMode]);
    }
}

TEST (EditorWindow, HelpOverlayTogglesStaysInFrontAndAnyClickHidesIt)
{
    ScopedEditorClock clock;
    TestTrack own ({ 0, "OH", true });
    auto& editor = own.openEditor();
    auto& overlay = Probe::helpOverlay (editor);
    auto& help = Probe::helpButton (editor);
    // JUCE draws children in index order, so the last index is the one in front.
    const auto isFrontmost = [&] { return editor.getIndexOfChildComponent (&overlay) == editor.getNumChildComponents() - 1; };

    EXPECT_FALSE (overlay.isVisible());
    EXPECT_TRUE (isFrontmost()) << "added last";

    // This puts a sibling above the overlay. Without it the overlay would still be last from
    // construction, and the check after the click would pass even if showing help never raised it.
    Probe::analyzeButton (editor).toFront (false); // something else came forward meanwhile
    ASSERT_TRUE (click (help));
    EXPECT_TRUE (overlay.isVisible());
    EXPECT_TRUE (isFrontmost());
    EXPECT_FALSE (overlay.hasKeyboardFocus (true));

    ASSERT_TRUE (click (help));
    EXPECT_FALSE (overlay.isVisible());

    // The points are in the overlay's own coordinates. It measures 860 x 708, so (430, 354) is its
    // centre and (10, 10) lies near a corner.
    for (const auto point : { juce::Point<float> (10.0f, 10.0f), juce::Point<float> (430.0f, 354.0f) }) // dimmed area, card
    {
        ASSERT_TRUE (click (help));
        ASSERT_TRUE (overlay.isVisible());
        mouseDownAt (overlay, point);
        EXPECT_FALSE (overlay.isVisible()) << point.toString();
    }
}
} // namespace
} // namespace phasewell
