/*
 * Answers the tracks card's questions without painting or keeping state: where rows lie, what a
 * point hits, where the wheel leads and what each row shows. Positions start from rowTop, which
 * takes in the scroll, so drawing and hit testing stay aligned as long as both use the same
 * scroll. For the rows, rowContextFor first condenses the member list into a context, and
 * describeRow then combines it with one member. describeRow settles the result flags before it
 * calls the cell helpers, because these read them from the half-filled RowView.
 */
#include "editor/TracksListModel.h"

#include "editor/GuideLine.h"
#include "editor/Theme.h"

#include <algorithm>
#include <cmath>

namespace phasewell::trackslist
{
namespace
{
using Snapshot = PhaseGroupMemberSnapshot;

// Half-open, so a point on a shared edge belongs to one side only; a NaN coordinate is in no
// range.
bool inRange (float v, float from, float to) { return v >= from && v < to; }

// Expects a point that inMouseArea has accepted, which is why the row case tests only y. The star,
// for instance, is drawn at x 50 to 66 but hit from 44 up to 72.
bool hitsCell (Cell cell, float x, float y, int top)
{
    const auto t = (float) top;
    switch (cell)
    {
        case Cell::star:     return inRange (x, 44.0f, 72.0f) && inRange (y, t + 12.0f, t + 40.0f);
        case Cell::mode:     return inRange (x, 422.0f, 482.0f) && inRange (y, t + 12.0f, t + 36.0f);
        case Cell::autoCell: return inRange (x, 772.0f, 824.0f) && inRange (y, t + 16.0f, t + 36.0f);
        case Cell::row:      return inRange (y, t, t + (float) rowHeight);
    }
    return false;
}

bool cellActs (Cell cell, const Snapshot& m)
{
    switch (cell)
    {
        case Cell::mode:     return hasClickableModeCell (m);
        case Cell::autoCell: return ! m.isReference;
        default:             return true;
    }
}

// Keeps channel indices at 0 and 1 whatever count a snapshot carries.
int channelCount (const Snapshot& m) { return std::clamp ((int) m.channels, 0, 2); }

// The floor of 1 keeps a zero or negative rate from dividing by zero or flipping the sign. 240
// samples at 48000 Hz give 5 ms.
double milliseconds (double samples, double sampleRate)
{
    return samples * 1000.0 / std::max (1.0, sampleRate);
}

// The first match wins: an unprepared capture hides the status, and for a complete member a
// changed reference outranks having joined later.
Label badgeFor (const Snapshot& m, bool outdated, bool joined)
{
    if (! m.captureReady)
        return { "OFFLINE", theme::mutedGrey };

    switch (m.status)
    {
        case AnalysisStatus::ready:     return joined ? Label { "NEW", theme::warning } : Label { "READY", theme::mutedGrey };
        case AnalysisStatus::armed:     return { "ARMED", theme::warning };
        case AnalysisStatus::capturing: return { "CAPTURING", theme::teal };
        case AnalysisStatus::analyzing: return { "ANALYZING", theme::teal };
        case AnalysisStatus::complete:
            if (outdated)
                return { "OUTDATED", theme::warning };
            if (joined)
                return { "NEW", theme::warning };
            return { "ANALYZED", theme::midGrey };
        case AnalysisStatus::failed:    return { "CHECK", theme::danger };
    }
    return { "READY", theme::mutedGrey };
}

Label offsetFor (const Snapshot& m, const RowView& row)
{
    if (! row.valuesShown)
        return { "--", theme::mutedGrey };

    const double first = milliseconds (m.offset[0], m.sampleRate);
    auto text = juce::String (first, 2);
    if (channelCount (m) == 2)
    {
        // The second side appears only when it differs by at least 0.005 ms, half of the last
        // decimal shown. At 48000 Hz, offsets of 48 and 96 samples read "1.00 / 2.00 ms", while
        // two sides of 48 read "1.00 ms".
        const double second = milliseconds (m.offset[1], m.sampleRate);
        if (std::abs (second - first) >= 0.005)
            text << " / " << juce::String (second, 2);
    }
    return { text + " ms", row.lowFit ? theme::mutedGrey : theme::white };
}

Label polarityFor (const Snapshot& m, const RowView& row, bool alignTimeOn)
{
    if (! row.valuesShown)
        return { row.showResults && ! m.isReference && ! m.autoApplied ? "NO MATCH" : "--", theme::mutedGrey };

    // Without time alignment the polarity found for undelayed playback applies. Signs of -1 and 1
    // read "L INV", 1 and -1 read "R INV", and -1 on both sides reads "INVERT".
    const auto& p = alignTimeOn ? m.polarity : m.polarityNoTime;
    juce::String text = p[0] < 0 ? "INVERT" : "NORMAL";
    if (channelCount (m) == 2 && p[0] != p[1])
        text = p[0] < 0 ? "L INV" : "R INV";

    return { text, text.contains ("INV") ? theme::warning : theme::lightGrey };
}

// The two early returns cover exactly the members that hasClickableModeCell refuses; change both
// together, or a cell will look clickable without reacting.
void describeModeCell (const Snapshot& m, RowView& row)
{
    row.modeFill = juce::Colours::transparentBlack;
    row.modeOutline = theme::borderMid;

    if (channelCount (m) < 2 || m.identicalStereo)
    {
        row.mode = { "MONO", theme::midGrey };
        return;
    }
    if (m.isReference)
    {
        row.mode = { "STEREO", theme::midGrey };
        return;
    }

    row.modeClickable = true;
    const auto colour = m.stereoSplit ? theme::lightGrey : theme::teal;
    row.mode = { m.stereoSplit ? "L / R" : "LINKED", colour };
    row.modeFill = m.stereoSplit ? juce::Colours::transparentBlack : theme::tealWash;
    row.modeOutline = colour.withAlpha (0.6f);
}

void describeAutoCell (const Snapshot& m, RowView& row)
{
    if (m.isReference)
    {
        row.autoCell = { "REF", theme::mutedGrey };
        return;
    }

    // Bypass outranks auto mode. "SKIP" needs current results, so a member with auto mode on reads
    // "ON" until an analysis has left it out.
    row.autoCellFramed = true;
    juce::String text = "--";
    if (m.correctionBypass)
        text = "OFF";
    else if (m.autoCorrection)
        text = row.showResults && ! m.autoApplied ? "SKIP" : "ON";

    const bool on = text == "ON";
    row.autoFill = on ? theme::tealWash : theme::charcoal;
    row.autoOutline = on ? theme::teal : (m.correctionBypass ? theme::borderMid : theme::border);
    const auto colour = on ? theme::teal
                           : text == "SKIP" ? theme::warning
                           : m.correctionBypass ? theme::lightGrey
                                                : theme::mutedGrey;
    row.autoCell = { text, colour };
}
} // namespace

int rowTop (int index, float scroll)
{
    // The scroll is rounded to whole pixels. Row 1 at scroll 56 lands on 368, where row 0 sits
    // unscrolled.
    return firstRowTop + rowPitch * index - (int) std::lround (scroll);
}

float largestScroll (size_t memberCount)
{
    // The cap on the count keeps the product within int. Four members give 224 - 168 = 56 pixels
    // of travel, three give 0.
    return (float) std::max (0, rowPitch * (int) std::min<size_t> (memberCount, 1u << 20) - visibleHeight);
}

bool inMouseArea (juce::Point<float> point, int windowWidth)
{
    const auto x = (int) point.x;
    const auto y = (int) point.y;
    return x >= 28 && x < windowWidth - 34 && y >= visibleTop && y <= visibleTop + visibleHeight - 1;
}

juce::Rectangle<float> starBounds (int top) { return { 50.0f, (float) top + 18.0f, 16.0f, 16.0f }; }
juce::Rectangle<float> modeCellBounds (int top) { return { 424.0f, (float) top + 14.0f, 56.0f, 20.0f }; }
juce::Rectangle<float> autoCellBounds (int top) { return { 776.0f, (float) top + 18.0f, 44.0f, 16.0f }; }
juce::Rectangle<float> rowBounds (int top, int windowWidth)
{
    return { 28.0f, (float) top, (float) (windowWidth - 66), (float) rowHeight };
}

bool hasClickableModeCell (const PhaseGroupMemberSnapshot& m)
{
    return m.channels >= 2 && ! m.identicalStereo && ! m.isReference;
}

// Rows are 52 high at a pitch of 56, so a point in the 4-pixel gap hits nothing: unscrolled, row 0
// ends before y 420 and row 1 starts at 424.
int indexAt (Cell cell, const Members& members, float scroll, int windowWidth, juce::Point<float> point)
{
    if (! inMouseArea (point, windowWidth))
        return -1;

    for (int i = 0; i < (int) members.size(); ++i)
        if (cellActs (cell, members[(size_t) i]) && hitsCell (cell, point.x, point.y, rowTop (i, scroll)))
            return i;

    return -1;
}

bool applyWheel (WheelState& state, float deltaY, bool isReversed, float largest)
{
    // A downward wheel has a negative deltaY and yields a positive distance. A delta of -0.02 adds
    // 12.8, below the threshold; a second one makes 25.6 and moves one row.
    float d = deltaY * -640.0f;
    if (isReversed)
        d = -d;
    if (! std::isfinite (d))
        return false; // would stick in the accumulator and block scrolling one way

    // A change of direction drops the remainder, so the list responds to the new direction without
    // first working off the old one.
    if ((d > 0.0f) != (state.accumulator > 0.0f))
        state.accumulator = 0.0f;
    state.accumulator += d;

    if (! (std::abs (state.accumulator) >= wheelStepThreshold))
        return false;

    // The threshold is less than half a row, so rounding alone could give 0 rows; the minimum of 1
    // makes each crossing count. A distance of 128 gives 2 rows.
    const auto rows = std::max (1.0f, std::round (std::abs (state.accumulator) / (float) rowPitch));
    state.accumulator = 0.0f;

    const float sign = d > 0.0f ? 1.0f : -1.0f;
    // Snapping to the row pitch brings a scroll that lies between rows back onto the grid. The
    // upper limit from largestScroll is itself a multiple of the pitch, as three whole rows are
    // visible.
    const float target = std::round ((state.scroll + rows * (float) rowPitch * sign) / (float) rowPitch) * (float) rowPitch;
    const float before = state.scroll;
    state.scroll = target < 0.0f ? 0.0f : std::min (target, largest);
    return state.scroll != before;
}

float clampScroll (float scroll, float largest)
{
    return scroll < 0.0f ? 0.0f : std::min (scroll, largest);
}

RowContext rowContextFor (const Members& members, bool alignTimeOn)
{
    const bool hasReference = std::any_of (members.begin(), members.end(), [] (const Snapshot& m) { return m.isReference; });
    return { guide::resultsOutdated (members), guide::analysedReferenceToken (members), alignTimeOn, hasReference };
}

// Member 7 without a track name becomes "Track 07"; longer numbers are not shortened.
juce::String displayName (const PhaseGroupMemberSnapshot& m)
{
    if (! m.trackName.empty())
        return juce::String::fromUTF8 (m.trackName.c_str());

    return m.isReference ? juce::String ("Reference") : "Track " + juce::String (m.instanceId).paddedLeft ('0', 2);
}

RowView describeRow (const PhaseGroupMemberSnapshot& m, const RowContext& context)
{
    RowView row;
    row.reference = m.isReference;

    // Only a complete member can be outdated; in other states the badge tells the progress
    // instead.
    const bool outdated = context.outdated && m.status == AnalysisStatus::complete;
    const bool joined = guide::joinedAfter (context.analysedToken, m);
    row.showResults = m.status == AnalysisStatus::complete && m.channels >= 1 && ! outdated && ! joined;
    row.valuesShown = row.showResults && (m.isReference || m.autoApplied);

    if (row.showResults && ! m.isReference)
    {
        // The worse channel speaks for the row: fits of 0.9 and 0.15 show 0.15 and mark the row as
        // low. Starting from 1 also caps the shown value at 1.
        double smallest = 1.0;
        for (int ch = 0; ch < channelCount (m); ++ch)
        {
            smallest = std::min (smallest, m.fitAfter[(size_t) ch]);
            row.lowFit = row.lowFit || m.fitAfter[(size_t) ch] < 0.2;
        }
        row.fit = (float) smallest;
    }

    row.name = { displayName (m), m.isReference ? theme::teal : theme::white };
    row.nameWeight = m.isReference ? 600 : 500;
    row.starColour = m.isReference ? theme::teal : (context.groupHasReference ? theme::midGrey : theme::warning);
    row.badge = badgeFor (m, outdated, joined);
    // Identical sides would draw the same curve twice, so they share one lane.
    row.lanes = channelCount (m) >= 2 ? (m.identicalStereo ? 1 : 2) : 1;
    describeModeCell (m, row);
    row.offset = offsetFor (m, row);
    row.polarity = polarityFor (m, row, context.alignTimeOn);

    row.fitColour = m.isReference ? theme::midGrey : (row.lowFit ? theme::warning : theme::teal);
    row.fitText = m.isReference ? juce::String ("REF") : juce::String ((double) row.fit, 2);

    describeAutoCell (m, row);
    return row;
}

juce::String countLine (const Members& members, const RowContext& context)
{
    const auto n = (int) members.size();
    int corrected = 0;
    // A track alone in its group has nothing to be corrected against and counts as 0.
    if (n >= 2)
        corrected = (int) std::count_if (members.begin(), members.end(), [&context] (const Snapshot& m)
                                         { return ! m.isReference && m.autoCorrection && ! m.correctionBypass
                                                  && m.autoApplied && ! guide::joinedAfter (context.analysedToken, m); });

    return juce::String (n) + (n == 1 ? " TRACK" : " TRACKS") + "  /  " + juce::String (corrected) + " CORRECTED";
}
} // namespace phasewell::trackslist
