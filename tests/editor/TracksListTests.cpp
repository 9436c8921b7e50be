// The tracks card: wheel, hit areas and row texts as tables over the list model, then
// clicks, hover and wheel through a real window on real processors of one group.
#include "editor/Theme.h"
#include "editor/TracksListModel.h"

#include "EditorInput.h"
#include "EditorTestSupport.h"
#include "MemberSnapshots.h"
#include "MessageLoop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace phasewell
{
namespace
{
using namespace phasewell::testing;
using namespace phasewell::trackslist;
using Probe = PhasewellEditorProbe;

// Passed to indexAt with the points of the click table, whose x values hold for this width.
constexpr int windowWidth = 860;

//==============================================================================
// The model

TEST (TracksListModel, WheelSequences)
{
    // A negative deltaY moves down the list and raises the scroll value, unless reversed is set.
    // scrollAfter is the expected scroll in pixels after that turn.
    struct Turn { float deltaY; bool reversed; float scrollAfter; };
    struct Case { const char* name; size_t members; float startScroll; std::vector<Turn> turns; };
    // One unit of deltaY is 640 px of wheel travel, and a row takes 56 px. Small turns add up
    // until they are worth a row: 12.8 px does nothing, 25.6 px moves one. Longer travel is
    // rounded to rows: 64 / 56 = 1.14 gives one, 96 / 56 = 1.71 gives two. Scroll ends on a
    // multiple of 56, so from 30 a notch goes to 112: 30 rounds to row 1, plus one row.
    const Case cases[] = {
        { "one notch of 32 px scrolls a row", 6, 0, { { -0.05f, false, 56 } } },
        { "12.8 px twice: a row on the second", 6, 0, { { -0.02f, false, 0 }, { -0.02f, false, 56 } } },
        { "a reversal restarts the distance", 6, 56, { { -0.02f, false, 56 }, { 0.02f, false, 56 }, { 0.02f, false, 0 } } },
        { "reversed wheels scroll the other way", 6, 112, { { -0.05f, true, 56 }, { 0.05f, true, 112 } } },
        { "up from the top stays at 0", 6, 0, { { 0.05f, false, 0 } } },
        { "64 px is still one row", 6, 0, { { -0.1f, false, 56 } } },
        { "96 px rounds to two rows", 6, 0, { { -0.15f, false, 112 } } },
        { "a long throw stops at the end", 6, 0, { { -0.5f, false, 168 }, { -0.05f, false, 168 } } },
        { "a long throw up stops at the top", 6, 168, { { 0.5f, false, 0 } } },
        { "an uneven scroll lands on a whole row", 6, 30, { { -0.05f, false, 112 } } },
        { "a non-finite turn is ignored", 6, 112, { { std::nanf (""), false, 112 }, { 0.05f, false, 56 }, { -0.05f, false, 112 } } },
        { "four members: one row of scroll", 4, 0, { { -0.05f, false, 56 }, { -0.05f, false, 56 }, { 0.05f, false, 0 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // One state lives through all turns of a case, since distance left over from a turn that
        // did not scroll must count towards the next.
        WheelState state { c.startScroll, 0.0f };
        // Three rows fit in view, so six members give (6 - 3) x 56 = 168.
        const float largest = largestScroll (c.members);
        for (size_t t = 0; t < c.turns.size(); ++t)
        {
            applyWheel (state, c.turns[t].deltaY, c.turns[t].reversed, largest);
            EXPECT_FLOAT_EQ (state.scroll, c.turns[t].scrollAfter) << "after turn " << t;
        }
    }

    // With three members or fewer the limit is 0 and does not go negative. The fourth member adds
    // the first row of scroll.
    EXPECT_FLOAT_EQ (largestScroll (0), 0.0f);
    EXPECT_FLOAT_EQ (largestScroll (3), 0.0f);
    EXPECT_FLOAT_EQ (largestScroll (4), 56.0f);
}

TEST (TracksListModel, ClicksOnCellEdges)
{
    // Row 0: the reference (stereo), row 1: a stereo track, rows 2, 3: mono tracks.
    const Snapshots members { referenceMember (1), trackMember (2), trackMember (3, {}, 1), trackMember (4, {}, 1) };
    // index is the row that was hit, or -1 when the point lies outside the cell or the cell does
    // not act for that member.
    struct Case { const char* name; Cell cell; float scroll; float x, y; int index; };
    // Unscrolled, row 0 spans y 368 to 420 and the next one starts 56 px lower, leaving a 4 px
    // gap. Left and top edges belong to a cell, right and bottom edges do not: the star takes x
    // 44.0 but not 72.0. Hits also need the visible band from 366 to 534. Scrolled by 10, row 0
    // starts at 358, so y 365.9 is inside the row but above the band and gives -1.
    const Case cases[] = {
        { "star, left edge", Cell::star, 0, 44.0f, 380.0f, 0 },
        { "star, left of it", Cell::star, 0, 43.9f, 380.0f, -1 },
        { "star, right edge", Cell::star, 0, 71.9f, 407.9f, 0 },
        { "star, right of it", Cell::star, 0, 72.0f, 390.0f, -1 },
        { "star, above it", Cell::star, 0, 58.0f, 379.9f, -1 },
        { "star, below it", Cell::star, 0, 58.0f, 408.0f, -1 },
        { "star of the second row", Cell::star, 0, 58.0f, 436.0f, 1 },
        { "mode, top left corner", Cell::mode, 0, 422.0f, 436.0f, 1 },
        { "mode, left of it", Cell::mode, 0, 421.9f, 440.0f, -1 },
        { "mode, bottom right corner", Cell::mode, 0, 481.9f, 459.9f, 1 },
        { "mode, right of it", Cell::mode, 0, 482.0f, 440.0f, -1 },
        { "mode, below it", Cell::mode, 0, 450.0f, 460.0f, -1 },
        { "mode of the reference", Cell::mode, 0, 450.0f, 390.0f, -1 },
        { "mode of a mono track", Cell::mode, 0, 450.0f, 500.0f, -1 },
        { "auto, top left corner", Cell::autoCell, 0, 772.0f, 440.0f, 1 },
        { "auto, left of it", Cell::autoCell, 0, 771.9f, 445.0f, -1 },
        { "auto, bottom right corner", Cell::autoCell, 0, 823.9f, 459.9f, 1 },
        { "auto, right of it", Cell::autoCell, 0, 824.0f, 445.0f, -1 },
        { "auto, above it", Cell::autoCell, 0, 798.0f, 439.9f, -1 },
        { "auto of the reference", Cell::autoCell, 0, 798.0f, 394.0f, -1 },
        { "auto of a mono track", Cell::autoCell, 0, 798.0f, 506.0f, 2 },
        { "row, top edge", Cell::row, 0, 300.0f, 424.0f, 1 },
        { "row, between rows", Cell::row, 0, 300.0f, 421.0f, -1 },
        { "row, bottom edge", Cell::row, 0, 300.0f, 475.9f, 1 },
        { "row, left end of the area", Cell::row, 0, 28.0f, 390.0f, 0 },
        { "row, left of the area", Cell::row, 0, 27.9f, 390.0f, -1 },
        { "row, right end of the area", Cell::row, 0, 825.9f, 390.0f, 0 },
        { "row, right of the area", Cell::row, 0, 826.0f, 390.0f, -1 },
        { "row, above the visible band", Cell::row, 10, 300.0f, 365.9f, -1 },
        { "row, top of the visible band", Cell::row, 10, 300.0f, 366.0f, 0 },
        { "row, bottom of the visible band", Cell::row, 10, 300.0f, 533.9f, 3 },
        { "row, below the visible band", Cell::row, 10, 300.0f, 534.0f, -1 },
        { "row, scrolled into view", Cell::row, 56, 300.0f, 390.0f, 1 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (indexAt (c.cell, members, c.scroll, windowWidth, { c.x, c.y }), c.index) << c.name;
}

TEST (TracksListModel, ModeCellActsOnlyForStereoTracksWithTwoSides)
{
    // A stereo track whose two sides are flagged identical has nothing to link or split, so it is
    // expected to look and act like a mono one.
    auto identical = trackMember (3);
    identical.identicalStereo = true;
    struct Case { const char* name; Snapshot member; bool clickable; const char* text; };
    // Text and clickability are separate: a stereo reference reads STEREO yet is inert. A channel
    // count of 0, as before preparation, is shown as MONO.
    const Case cases[] = {
        { "stereo", trackMember (2), true, "LINKED" },
        { "mono", trackMember (2, {}, 1), false, "MONO" },
        { "identical sides", identical, false, "MONO" },
        { "reference", referenceMember (1), false, "STEREO" },
        { "mono reference", referenceMember (1, {}, 1), false, "MONO" },
        { "never prepared", trackMember (2, {}, 0), false, "MONO" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (hasClickableModeCell (c.member), c.clickable);
        // The mode cell is expected to come out right from the member alone, so a default context
        // is enough.
        const auto row = describeRow (c.member, {});
        EXPECT_EQ (row.modeClickable, c.clickable);
        EXPECT_EQ (row.mode.text, juce::String (c.text));
    }

    // A split track changes colour as well as text: light grey for L / R, teal for LINKED.
    auto split = trackMember (2);
    split.stereoSplit = true;
    const auto row = describeRow (split, {});
    EXPECT_EQ (row.mode.text, "L / R");
    EXPECT_EQ (row.mode.colour, theme::lightGrey);
    EXPECT_EQ (describeRow (trackMember (2), {}).mode.colour, theme::teal);
}

// One change to a healthy group and the complete row text expected from it. Since change edits the
// whole group, a case can alter one member and look at the row of another.
struct RowCase
{
    const char* name;
    std::function<void (Snapshots&)> change; // on an analysed group of a reference and two tracks
    size_t row;
    const char* badge;
    juce::Colour badgeColour;
    const char* offset;
    const char* polarity;
    const char* fitText; // empty: no fit values shown
    const char* autoCell;
    // Stands last with a default so that just the case with time alignment off has to spell it
    // out.
    bool alignTimeOn = true;
};

TEST (TracksListModel, RowTexts)
{
    const auto grey = theme::mutedGrey;
    // Offsets are in samples, one per side. At the group's 48 kHz, 48.0 is 1.00 ms.
    const auto setOffsets = [] (Snapshot& m, double first, double second) { m.offset = { first, second }; };
    // Two sides are shown separately only if their rounded texts differ: 48.288 samples is 1.006
    // ms and reads 1.01, while 48.192 is 1.004 ms and reads 1.00 like the other side. Without a
    // sample rate the division uses 1, so 3 samples read 3000.00 ms. The fit shown is the lower
    // side, capped at 1. A missing or foreign token gives NEW, and a reference that was not the
    // reference in the analysis makes the tracks OUTDATED. OFFLINE keeps its values, while
    // unfinished states hide them.
    const RowCase cases[] = {
        { "analysed track", [&] (auto& m) { setOffsets (m[1], 48.0, 48.0); }, 1, "ANALYZED", theme::midGrey, "1.00 ms", "NORMAL", "0.90", "ON" },
        { "reference", [] (auto&) {}, 0, "ANALYZED", theme::midGrey, "0.00 ms", "NORMAL", "REF", "REF" },
        { "sides 0.006 ms apart", [&] (auto& m) { setOffsets (m[1], 48.0, 48.288); }, 1, "ANALYZED", theme::midGrey, "1.00 / 1.01 ms", "NORMAL", "0.90", "ON" },
        { "sides 0.004 ms apart", [&] (auto& m) { setOffsets (m[1], 48.0, 48.192); }, 1, "ANALYZED", theme::midGrey, "1.00 ms", "NORMAL", "0.90", "ON" },
        { "negative offset", [&] (auto& m) { setOffsets (m[1], -96.0, -96.0); }, 1, "ANALYZED", theme::midGrey, "-2.00 ms", "NORMAL", "0.90", "ON" },
        { "at 44.1 kHz, 5 ms late", [&] (auto& m) { setOffsets (m[1], 220.5, 220.5); m[1].sampleRate = 44100.0; }, 1, "ANALYZED", theme::midGrey, "5.00 ms", "NORMAL", "0.90", "ON" },
        { "no sample rate", [&] (auto& m) { setOffsets (m[1], 3.0, 3.0); m[1].sampleRate = 0.0; }, 1, "ANALYZED", theme::midGrey, "3000.00 ms", "NORMAL", "0.90", "ON" },
        { "inverted", [] (auto& m) { m[1].polarity = { -1, -1 }; }, 1, "ANALYZED", theme::midGrey, "0.00 ms", "INVERT", "0.90", "ON" },
        { "left side inverted", [] (auto& m) { m[1].polarity = { -1, 1 }; }, 1, "ANALYZED", theme::midGrey, "0.00 ms", "L INV", "0.90", "ON" },
        { "right side inverted", [] (auto& m) { m[1].polarity = { 1, -1 }; }, 1, "ANALYZED", theme::midGrey, "0.00 ms", "R INV", "0.90", "ON" },
        { "mono ignores the second side", [] (auto& m) { m[1].channels = 1; m[1].polarity = { 1, -1 }; }, 1, "ANALYZED", theme::midGrey, "0.00 ms", "NORMAL", "0.90", "ON" },
        { "time off reads the polarity without time", [] (auto& m) { m[1].polarityNoTime = { -1, -1 }; }, 1, "ANALYZED", theme::midGrey, "0.00 ms", "INVERT", "0.90", "ON", false },
        { "low fit on one side", [] (auto& m) { m[1].fitAfter = { 0.9, 0.15 }; }, 1, "ANALYZED", theme::midGrey, "0.00 ms", "NORMAL", "0.15", "ON" },
        { "fit above 1 shows 1", [] (auto& m) { m[1].fitAfter = { 1.4, 1.2 }; }, 1, "ANALYZED", theme::midGrey, "0.00 ms", "NORMAL", "1.00", "ON" },
        { "nothing to apply", [] (auto& m) { m[1].autoApplied = false; }, 1, "ANALYZED", theme::midGrey, "--", "NO MATCH", "", "SKIP" },
        { "excluded from auto", [] (auto& m) { m[1].correctionBypass = true; }, 1, "ANALYZED", theme::midGrey, "0.00 ms", "NORMAL", "0.90", "OFF" },
        { "auto mode off", [] (auto& m) { m[1].autoCorrection = false; }, 1, "ANALYZED", theme::midGrey, "0.00 ms", "NORMAL", "0.90", "--" },
        { "joined after the analysis", [] (auto& m) { m[2] = trackMember (9); m[2].status = AnalysisStatus::complete; m[2].autoCorrection = true; }, 2, "NEW", theme::warning, "--", "--", "", "ON" },
        { "joined, ready", [] (auto& m) { m[2] = trackMember (9); }, 2, "NEW", theme::warning, "--", "--", "", "--" },
        { "results of another job", [] (auto& m) { m[2].token = 0x77; }, 2, "NEW", theme::warning, "--", "--", "", "ON" },
        { "reference changed", [] (auto& m) { m[0].wasReference = false; }, 1, "OUTDATED", theme::warning, "--", "--", "", "ON" },
        { "offline", [] (auto& m) { m[1].captureReady = false; }, 1, "OFFLINE", grey, "0.00 ms", "NORMAL", "0.90", "ON" },
        { "ready", [] (auto& m) { m[1].status = AnalysisStatus::ready; }, 1, "READY", grey, "--", "--", "", "ON" },
        { "armed", [] (auto& m) { m[1].status = AnalysisStatus::armed; }, 1, "ARMED", theme::warning, "--", "--", "", "ON" },
        { "capturing", [] (auto& m) { m[1].status = AnalysisStatus::capturing; }, 1, "CAPTURING", theme::teal, "--", "--", "", "ON" },
        { "analyzing", [] (auto& m) { m[1].status = AnalysisStatus::analyzing; }, 1, "ANALYZING", theme::teal, "--", "--", "", "ON" },
        { "failed", [] (auto& m) { m[1].status = AnalysisStatus::failed; }, 1, "CHECK", theme::danger, "--", "--", "", "ON" },
        { "unknown status", [] (auto& m) { m[1].status = (AnalysisStatus) 9; }, 1, "READY", grey, "--", "--", "", "ON" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case gets a fresh group, so no change carries over to the next one.
        auto members = analysedGroup (2);
        c.change (members);
        // The context is built after the change and from all members, which is how an edit to the
        // reference in row 0 reaches the badge of row 1.
        const auto row = describeRow (members[c.row], rowContextFor (members, c.alignTimeOn));
        EXPECT_EQ (row.badge.text, juce::String (c.badge));
        EXPECT_EQ (row.badge.colour, c.badgeColour);
        EXPECT_EQ (row.offset.text, juce::String (c.offset));
        EXPECT_EQ (row.polarity.text, juce::String (c.polarity));
        // The expected colour follows from the text: INVERT, L INV and R INV contain INV and warn,
        // NORMAL does not. NO MATCH and the dashes appear without values, so they are muted.
        EXPECT_EQ (row.polarity.colour, row.polarity.text.contains ("INV") ? theme::warning
                                        : row.valuesShown                  ? theme::lightGrey
                                                                           : theme::mutedGrey);
        // An empty fitText in the table stands for hidden values, in which case the row's own fit
        // text is left unchecked.
        EXPECT_EQ (row.valuesShown, juce::String (c.fitText).isNotEmpty());
        if (row.valuesShown)
        {
            EXPECT_EQ (row.fitText, juce::String (c.fitText));
        }
        EXPECT_EQ (row.autoCell.text, juce::String (c.autoCell));
    }
}

TEST (TracksListModel, LowFitGreysTheOffsetAndWarnsOnTheBar)
{
    auto members = analysedGroup (2);
    // The two tracks sit on either side of the limit: 0.19 is low, 0.2 is already fine. The other
    // side has 0.9 in both, so the lower side decides and not the average.
    members[1].fitAfter = { 0.9, 0.19 };
    members[2].fitAfter = { 0.9, 0.2 };
    const auto context = rowContextFor (members, true);

    const auto low = describeRow (members[1], context);
    EXPECT_TRUE (low.lowFit);
    EXPECT_FLOAT_EQ (low.fit, 0.19f);
    EXPECT_EQ (low.offset.colour, theme::mutedGrey);
    EXPECT_EQ (low.fitColour, theme::warning);

    const auto fine = describeRow (members[2], context);
    EXPECT_FALSE (fine.lowFit);
    EXPECT_EQ (fine.offset.colour, theme::white);
    EXPECT_EQ (fine.fitColour, theme::teal);

    // The reference has no fit of its own to judge, and its bar stays neutral grey.
    EXPECT_EQ (describeRow (members[0], context).fitColour, theme::midGrey);
}

TEST (TracksListModel, AutoCellLooks)
{
    auto members = analysedGroup (3);
    // Rows 2 and 3 each get one change, so the four rows show the four looks at once: reference,
    // corrected, nothing to apply, excluded.
    members[2].autoApplied = false;
    members[3].correctionBypass = true;
    const auto context = rowContextFor (members, true);
    struct Case { size_t row; const char* text; juce::Colour colour, outline; bool framed; };
    const Case cases[] = {
        { 0, "REF", theme::mutedGrey, {}, false },
        { 1, "ON", theme::teal, theme::teal, true },
        { 2, "SKIP", theme::warning, theme::border, true },
        { 3, "OFF", theme::lightGrey, theme::borderMid, true },
    };
    for (const auto& c : cases)
    {
        const auto row = describeRow (members[c.row], context);
        EXPECT_EQ (row.autoCell.text, juce::String (c.text));
        EXPECT_EQ (row.autoCell.colour, c.colour) << c.text;
        EXPECT_EQ (row.autoCellFramed, c.framed) << c.text;
        // The outline colour matters only with a frame, so the empty colour given for REF is never
        // compared.
        if (c.framed)
        {
            EXPECT_EQ (row.autoOutline, c.outline) << c.text;
        }
    }
}

TEST (TracksListModel, NamesCountLine)
{
    EXPECT_EQ (displayName (referenceMember (1)), "Reference");
    // Numbers are padded to two digits but not cut, so 7 becomes 07 and 123 stays whole. A name
    // given by the host or user replaces the numbered one.
    EXPECT_EQ (displayName (trackMember (7)), "Track 07");
    EXPECT_EQ (displayName (trackMember (123)), "Track 123");
    EXPECT_EQ (displayName (trackMember (7, "Snare Top")), "Snare Top");

    struct Case { const char* name; Snapshots members; const char* text; };
    // Of five members one counts as corrected: the reference never does, track 2 is excluded,
    // track 3 had nothing to apply, and track 4 holds another token.
    auto mixed = analysedGroup (4);
    mixed[2].correctionBypass = true;
    mixed[3].autoApplied = false;
    mixed[4].token = 0x99; // joined after the analysis
    auto autoOff = analysedGroup (2);
    autoOff[1].autoCorrection = false;
    // The track count includes the reference, and exactly one member drops the plural S, while
    // zero keeps it.
    const Case cases[] = {
        { "empty group", {}, "0 TRACKS  /  0 CORRECTED" },
        { "one track", { analysed (referenceMember (1), 5, 1) }, "1 TRACK  /  0 CORRECTED" },
        { "mixed", mixed, "5 TRACKS  /  1 CORRECTED" },
        { "one with auto off", autoOff, "3 TRACKS  /  1 CORRECTED" },
        { "none analysed", { referenceMember (1), trackMember (2) }, "2 TRACKS  /  0 CORRECTED" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (countLine (c.members, rowContextFor (c.members, true)), juce::String (c.text)) << c.name;
}

//==============================================================================
// Through a window

juce::Point<float> starOf (int row) { return { 58.0f, (float) rowTop (row, 0) + 26.0f }; }
// The centre of the cell: x 422 to 482 gives 452, and y 12 to 36 below the row's top gives 24.
juce::Point<float> modeOf (int row) { return { 452.0f, (float) rowTop (row, 0) + 24.0f }; }
juce::Point<float> autoOf (int row) { return { 798.0f, (float) rowTop (row, 0) + 26.0f }; }
// These points are computed for scroll 0, so row means a position on screen. Once the list is
// scrolled by two rows, bodyOf (0) hits the third member.
juce::Point<float> bodyOf (int row) { return { 300.0f, (float) rowTop (row, 0) + 26.0f }; }

struct ThreeTracks
{
    explicit ThreeTracks (int group)
        : reference ({ group, "OH", true }), snare ({ group, "Snare" }), own ({ group, "Tom" })
    {
    }

    // Opens the editor on the last track and ticks it once, so that the member list is filled
    // before a test clicks. The editor thus belongs to a track that is not the reference.
    PhasewellEditor& window()
    {
        auto& editor = own.openEditor();
        tick (editor);
        return editor;
    }

    // Members are constructed in the order they are declared here, and the tests rely on the
    // resulting rows.
    TestTrack reference, snare, own; // rows 0, 1, 2
};

TEST (TracksListWindow, StarMakesTheReferenceModeSplitsAutoExcludesAndEachClickStopsThere)
{
    // Declared first, so it is destroyed last and covers the whole life of the tracks and their
    // editor.
    ScopedEditorClock clock;
    ThreeTracks tracks (1);
    auto& editor = tracks.window();
    ASSERT_EQ (Probe::members (editor).size(), 3u);
    ASSERT_EQ (Probe::compareTrackId (editor), tracks.own.id());

    // The same click is made twice to show a toggle. There is no tick in between, so the shared
    // state and the editor's own copy must both follow from the click itself.
    mouseDownAt (editor, modeOf (1));
    EXPECT_TRUE (tracks.snare.state().stereoSplit.load());
    EXPECT_TRUE (Probe::members (editor)[1].stereoSplit) << "the list shows it at once";
    mouseDownAt (editor, modeOf (1));
    EXPECT_FALSE (tracks.snare.state().stereoSplit.load());

    mouseDownAt (editor, autoOf (1));
    EXPECT_TRUE (tracks.snare.state().correctionBypass.load());
    EXPECT_TRUE (Probe::members (editor)[1].correctionBypass);
    mouseDownAt (editor, autoOf (1));
    EXPECT_FALSE (tracks.snare.state().correctionBypass.load());
    EXPECT_EQ (Probe::compareTrackId (editor), tracks.own.id()) << "a cell click does not choose the row";

    mouseDownAt (editor, modeOf (0));
    mouseDownAt (editor, autoOf (0));
    EXPECT_FALSE (tracks.reference.state().stereoSplit.load()) << "the reference's cells are inert";
    EXPECT_FALSE (tracks.reference.state().correctionBypass.load());

    mouseDownAt (editor, starOf (0));
    EXPECT_TRUE (tracks.reference.state().isReference.load()) << "the reference's star only refreshes";

    // Making a track the reference must clear the old one, in the instance state as well as in the
    // phaseReference parameter, where 0.5 divides off from on.
    mouseDownAt (editor, starOf (1));
    EXPECT_TRUE (tracks.snare.state().isReference.load());
    EXPECT_GT (tracks.snare.processor->parameters.getRawParameterValue ("phaseReference")->load(), 0.5f);
    EXPECT_FALSE (tracks.reference.state().isReference.load());
    EXPECT_LT (tracks.reference.processor->parameters.getRawParameterValue ("phaseReference")->load(), 0.5f);
    ASSERT_EQ (Probe::members (editor).front().instanceId, tracks.snare.id()) << "the new reference is listed first";
    EXPECT_EQ (Probe::compareTrackId (editor), tracks.own.id()) << "a star click does not choose the row";

    // The order is now snare, old reference, own. The old reference has become an ordinary track
    // and can be compared.
    mouseDownAt (editor, bodyOf (1));
    EXPECT_EQ (Probe::compareTrackId (editor), tracks.reference.id()) << "row 1 is now the old reference";
    mouseDownAt (editor, bodyOf (0));
    EXPECT_EQ (Probe::compareTrackId (editor), tracks.reference.id()) << "the reference's row is not compared";
    // Three members fill rows 0 to 2, so this point lies inside the band but on no row, and the
    // choice stays.
    mouseDownAt (editor, bodyOf (3));
    EXPECT_EQ (Probe::compareTrackId (editor), tracks.reference.id()) << "below the last row";
}

TEST (TracksListWindow, ComparedTrackFallsBackToTheOwnTrackThenTheFirstOther)
{
    ScopedEditorClock clock;
    ThreeTracks tracks (2);
    auto& editor = tracks.window();

    mouseDownAt (editor, bodyOf (1));
    ASSERT_EQ (Probe::compareTrackId (editor), tracks.snare.id());
    tick (editor);
    EXPECT_EQ (Probe::compareTrackId (editor), tracks.snare.id()) << "kept while it stays a member";

    // Leaving the group takes effect in the editor at the next tick, which then falls back to the
    // window's own track.
    tracks.snare.set ("groupId", 5.0f); // leaves the group
    tick (editor);
    EXPECT_EQ (Probe::compareTrackId (editor), tracks.own.id());

    // On its return the snare takes row 1 again, but it has to be clicked to be compared: the
    // earlier choice is not remembered.
    tracks.snare.set ("groupId", 2.0f);
    tick (editor);
    mouseDownAt (editor, bodyOf (1));
    ASSERT_EQ (Probe::compareTrackId (editor), tracks.snare.id());
    // The reference is changed through the coordinator, not by a click, so the editor has to
    // notice it at its tick.
    PhaseSessionCoordinator::instance().setGroupReference (2, tracks.snare.id());
    tick (editor);
    EXPECT_EQ (Probe::compareTrackId (editor), tracks.own.id()) << "the compared track became the reference";

    // Now the own track is the reference and cannot be compared with itself, so the second
    // fallback applies. The list reads own, reference, snare, and the first after the top row is
    // taken.
    PhaseSessionCoordinator::instance().setGroupReference (2, tracks.own.id());
    tick (editor);
    EXPECT_EQ (Probe::compareTrackId (editor), tracks.reference.id()) << "the first other track in list order";
}

TEST (TracksListWindow, HoverShowsThePointingHandOnlyWhereAClickActs)
{
    ScopedEditorClock clock;
    TestTrack reference ({ 3, "OH", true }), mono ({ 3, "Kick", false, 1 });
    auto& editor = mono.openEditor();
    tick (editor);

    struct Case { const char* name; juce::Point<float> point; bool pointing; };
    // An inert cell does not block the row beneath it. On the mono track the mode cell still shows
    // the hand, because a click there chooses the row; on the reference neither cell nor row acts.
    // Its star does show the hand, as that click refreshes. The point at y 422 falls into the gap
    // between 420 and 424.
    const Case cases[] = {
        { "star of the reference", starOf (0), true },
        { "body of the reference", bodyOf (0), false },
        { "mode cell of the reference", modeOf (0), false },
        { "auto cell of the reference", autoOf (0), false },
        { "star of a track", starOf (1), true },
        { "body of a track", bodyOf (1), true },
        { "inert mode cell of a mono track", modeOf (1), true },
        { "between the rows", { 300.0f, 422.0f }, false },
        { "below the last row", bodyOf (2), false },
        { "left of the list", { 20.0f, 450.0f }, false },
        { "header", { 300.0f, 40.0f }, false },
    };
    for (const auto& c : cases)
    {
        hoverAt (editor, c.point);
        const auto expected = c.pointing ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor;
        EXPECT_TRUE (editor.getMouseCursor() == juce::MouseCursor (expected)) << c.name;
    }
}

// JUCE passes an unhandled wheel event up to the parent component, so this count tells how many
// turns the editor did not keep. The override does not call the base class, which ends the journey
// here.
struct WheelCountingParent : juce::Component
{
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override { ++wheelEvents; }
    int wheelEvents = 0;
};

TEST (TracksListWindow, WheelScrollsTheListOrGoesToTheParent)
{
    ScopedEditorClock clock;
    TestTrack a ({ 4, "OH", true }), b ({ 4, "B" }), c ({ 4, "C" });
    auto& editor = c.openEditor();
    WheelCountingParent parent;
    parent.setSize (900, 900);
    parent.addAndMakeVisible (editor);
    tick (editor);

    // With three members the largest scroll is 0, and the editor hands the turn on so that a
    // surrounding view could use it.
    wheelAt (editor, bodyOf (1), -0.05f);
    EXPECT_EQ (parent.wheelEvents, 1) << "three tracks: nothing to scroll";

    // Five members allow (5 - 3) x 56 = 112 px of scroll. The tick is needed for the editor to
    // learn of the two new tracks.
    TestTrack d ({ 4, "D" }), e ({ 4, "E" });
    tick (editor);
    wheelAt (editor, { 300.0f, 200.0f }, -0.05f);
    EXPECT_EQ (parent.wheelEvents, 2) << "outside the list";
    EXPECT_FLOAT_EQ (Probe::listScroll (editor), 0.0f);

    wheelAt (editor, bodyOf (1), -0.05f);
    EXPECT_EQ (parent.wheelEvents, 2);
    EXPECT_FLOAT_EQ (Probe::listScroll (editor), 56.0f);
    // Two turns of 12.8 px add up to one row, as in the model, so the leftover distance must
    // survive between separate events.
    wheelAt (editor, bodyOf (1), -0.02f);
    wheelAt (editor, bodyOf (1), -0.02f);
    EXPECT_FLOAT_EQ (Probe::listScroll (editor), 112.0f) << "five tracks scroll two rows at most";

    // A scrolled list hits the rows under the point.
    mouseDownAt (editor, bodyOf (0));
    // At scroll 112 the first visible row is index 2, which is c, and the next one is d.
    EXPECT_EQ (Probe::compareTrackId (editor), c.id());
    mouseDownAt (editor, bodyOf (1));
    EXPECT_EQ (Probe::compareTrackId (editor), d.id());

    // The parent is declared after c and so dies before it. Taking the editor out first ends their
    // link while both exist.
    parent.removeChildComponent (&editor);
}

TEST (TracksListWindow, ScrollFollowsAGroupThatShrinksUnderAScrolledList)
{
    ScopedEditorClock clock;
    // Tracks are held by pointer, so growing the vector does not move them and one can be
    // destroyed on its own.
    std::vector<std::unique_ptr<TestTrack>> tracks;
    for (const char* name : { "OH", "B", "C", "D", "E", "F" })
        tracks.push_back (std::make_unique<TestTrack> (TestTrack::Options { 5, name, tracks.empty() }));
    // The window belongs to the fourth track, which stays in the group to the end, so the editor
    // outlives the removals.
    auto& own = *tracks[3];
    auto& editor = own.openEditor();
    tick (editor);

    wheelAt (editor, bodyOf (1), -0.5f);
    ASSERT_FLOAT_EQ (Probe::listScroll (editor), 168.0f) << "rows 3 to 5 in view";

    // One track moves to another group and one leaves the session: four are left.
    tracks[5]->set ("groupId", 6.0f);
    // reset leaves an empty slot in the vector, so the other indices keep their meaning. After
    // both removals the group is tracks 0 to 3.
    tracks[4].reset();
    tick (editor);
    ASSERT_EQ (Probe::members (editor).size(), 4u);
    // Four members allow one row of scroll, so 168 is cut back to 56. Position 0 then shows
    // tracks[1] and position 2 shows tracks[3], the own track.
    EXPECT_FLOAT_EQ (Probe::listScroll (editor), 56.0f) << "the last row stays at the bottom of the band";
    mouseDownAt (editor, bodyOf (0));
    EXPECT_EQ (Probe::compareTrackId (editor), tracks[1]->id());
    mouseDownAt (editor, bodyOf (2));
    EXPECT_EQ (Probe::compareTrackId (editor), own.id());

    tracks[2].reset();
    tick (editor);
    // With three left the limit drops to 0 and the scroll with it, so position 1 is tracks[1]
    // again. A further turn must not move the list.
    EXPECT_FLOAT_EQ (Probe::listScroll (editor), 0.0f) << "three tracks fit";
    mouseDownAt (editor, bodyOf (1));
    EXPECT_EQ (Probe::compareTrackId (editor), tracks[1]->id());
    wheelAt (editor, bodyOf (1), -0.05f);
    EXPECT_FLOAT_EQ (Probe::listScroll (editor), 0.0f);
}

// The wheel reaches the component under the pointer, as JUCE delivers it.
void wheelOver (PhasewellEditor& editor, juce::Point<float> point, float deltaY)
{
    // getComponentAt finds the deepest component at the point, which may be an overlay, whereas
    // calling wheelAt on the editor would skip that search.
    auto* under = editor.getComponentAt (point.toInt());
    ASSERT_NE (under, nullptr);
    // The point is converted from the editor's coordinates to those of the component that receives
    // the event.
    wheelAt (*under, under->getLocalPoint (&editor, point), deltaY);
}

TEST (TracksListWindow, WheelOverTheHelpOverlayLeavesTheHiddenListAlone)
{
    ScopedEditorClock clock;
    // Five tracks make the list scrollable, so a scroll of 0 below is the overlay's doing and not
    // a lack of rows.
    TestTrack a ({ 7, "OH", true }), b ({ 7, "B" }), c ({ 7, "C" }), d ({ 7, "D" }), own ({ 7, "E" });
    auto& editor = own.openEditor();
    WheelCountingParent parent;
    parent.setSize (900, 900);
    parent.addAndMakeVisible (editor);
    tick (editor);

    ASSERT_TRUE (click (Probe::helpButton (editor)));
    auto& overlay = Probe::helpOverlay (editor);
    ASSERT_TRUE (overlay.isVisible());
    // Confirms that the overlay covers the row being aimed at; otherwise the turns below would
    // test the list itself.
    ASSERT_EQ (editor.getComponentAt (bodyOf (1).toInt()), &overlay);

    wheelOver (editor, bodyOf (1), -0.05f);
    wheelOver (editor, bodyOf (1), -0.5f);
    EXPECT_FLOAT_EQ (Probe::listScroll (editor), 0.0f);
    EXPECT_EQ (parent.wheelEvents, 0) << "the overlay keeps it";

    mouseDownAt (overlay, { 20.0f, 20.0f });
    ASSERT_FALSE (overlay.isVisible());
    // One notch gives exactly one row, so the turns spent on the overlay have left no distance
    // behind.
    wheelOver (editor, bodyOf (1), -0.05f);
    EXPECT_FLOAT_EQ (Probe::listScroll (editor), 56.0f) << "closed, the list scrolls again";

    parent.removeChildComponent (&editor);
}

void letProcessorTimersRun()
{
    // JUCE timers are delivered through the message loop, so the processors' timer callbacks need
    // it to run for a while.
    phasewell::testing::runMessageLoopFor (600);
}

TEST (TracksListWindow, TrackOptionsChangedInAnotherWindowReachTheHostOnce)
{
    ScopedEditorClock clock;
    TestTrack reference ({ 6, "OH", true }), other ({ 6, "Room" });
    HostNotifications host;
    // The listener sits on the track being changed, not on the one whose window is clicked.
    other.processor->addListener (&host);
    auto& editor = reference.openEditor();
    tick (editor);

    mouseDownAt (editor, modeOf (1));
    ASSERT_TRUE (other.state().stereoSplit.load());
    EXPECT_EQ (host.stateChanges, 0) << "told at the processor's timer, not from the other window";
    letProcessorTimersRun();
    EXPECT_EQ (host.stateChanges, 1);

    mouseDownAt (editor, autoOf (1));
    ASSERT_TRUE (other.state().correctionBypass.load());
    letProcessorTimersRun();
    EXPECT_EQ (host.stateChanges, 2);
    // A second run without any change gives a repeated notification the chance to show up.
    letProcessorTimersRun();
    EXPECT_EQ (host.stateChanges, 2) << "each change is told once";
    // host is declared after the tracks and destroyed before them, so it must be taken off the
    // processor first.
    other.processor->removeListener (&host);

    // The same options restored into a fresh instance are what the project already holds.
    juce::MemoryBlock saved;
    other.processor->getStateInformation (saved);
    PhasewellProcessor restored;
    HostNotifications restoredHost;
    // The listener is added before the state is restored, so a notification during the restore
    // would be counted as well as a later one.
    restored.addListener (&restoredHost);
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    // Both options were switched on before saving. Finding them set here proves that the restore
    // reached the flags, so the count of 0 below is not due to a restore that did nothing.
    ASSERT_TRUE (restored.instanceState->stereoSplit.load());
    ASSERT_TRUE (restored.instanceState->correctionBypass.load());
    letProcessorTimersRun();
    EXPECT_EQ (restoredHost.stateChanges, 0);
    restored.removeListener (&restoredHost);
}
} // namespace
} // namespace phasewell
