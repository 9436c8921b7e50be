// The tracks card: the group snapshot behind it, clicks and wheel on its rows, and its
// drawing. Geometry, hit areas and row texts live in TracksListModel.
#include "editor/PhasewellEditor.h"

#include "editor/TextMetrics.h"
#include "editor/Theme.h"
#include "engine/PhaseSessionCoordinator.h"
#include "engine/plugin/PhasewellProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
using phasewell::PhaseGroupMemberSnapshot;
using phasewell::PhaseSessionCoordinator;
namespace theme = phasewell::theme;
namespace trackslist = phasewell::trackslist;

// The window is 580 px plus this height, so 828 px in all.
constexpr int tracksCardHeight = 248;

// Fills the band between the minimum and maximum curves of one lane, scaled to that lane's own
// peak. A quiet track therefore looks as tall as a loud one.
void drawLane (juce::Graphics& g, const PhaseGroupMemberSnapshot& m, int lane, float laneTop, float laneHeight)
{
    const float centre = laneTop + laneHeight / 2.0f;
    g.setColour (theme::borderMid);
    g.fillRect (78.0f, std::trunc (centre), 330.0f, 1.0f);

    // The range test has to come first, as it keeps lane from indexing past the second entry. A
    // lane with no waveform keeps just its centre line.
    if (lane > 1 || ! m.waveAvailable[(size_t) lane])
        return;

    const auto& lows = m.waveMin[(size_t) lane];
    const auto& highs = m.waveMax[(size_t) lane];
    float peak = 0.0f;
    for (size_t k = 0; k < lows.size(); ++k)
        peak = std::max ({ peak, std::abs (lows[k]), std::abs (highs[k]) });
    // Silence and empty arrays leave peak at 0 and end here, before the division by peak and the
    // read of highs[0].
    if (! (peak > 1.0e-6f) || ! std::isfinite (peak))
        return;

    const float half = laneHeight / 2.0f - 0.5f;
    // xAt divides by last, so a lane needs at least two points; they spread over x 78 to 408.
    const auto last = (int) highs.size() - 1;
    const auto xAt = [last] (int k) { return 78.0f + (float) k * 330.0f / (float) last; };
    const auto yAt = [centre, half, peak] (float v) { return centre - half * std::clamp (v / peak, -1.0f, 1.0f); };

    juce::Path wave;
    wave.startNewSubPath (xAt (0), yAt (highs[0]));
    for (int k = 1; k <= last; ++k)
        wave.lineTo (xAt (k), yAt (highs[(size_t) k]));
    // The way back runs from right to left, so that the outline closes around the band instead of
    // crossing itself.
    for (int k = last; k >= 0; --k)
        wave.lineTo (xAt (k), yAt (lows[(size_t) k]));
    wave.closeSubPath();

    g.setColour ((lane == 0 ? theme::teal : theme::lightGrey).withAlpha (0.85f));
    g.fillPath (wave);
}

// Draws in whatever font g holds at the time, so the caller sets the font first.
void drawCentredLabel (juce::Graphics& g, const trackslist::Label& label, juce::Rectangle<float> box)
{
    g.setColour (label.colour);
    g.drawText (label.text, box, juce::Justification::centred, true);
}
} // namespace

// Runs on every tick and after clicks that change the group. The order matters: the selection and
// the scroll limit are worked out from the new snapshot, and the window scale from the new list
// height.
void PhasewellEditor::refreshGroupOverview()
{
    // This replaces the list, so row indices and member references taken earlier no longer hold.
    groupMembers = PhaseSessionCoordinator::instance().snapshotGroup (currentGroup());

    const auto isComparable = [this] (std::uint32_t id)
    {
        return id != 0 && std::any_of (groupMembers.begin(), groupMembers.end(),
                                       [id] (const auto& m) { return m.instanceId == id && ! m.isReference; });
    };
    // The chosen track stays as long as it is in the group and is not the reference. Otherwise
    // this instance's own track is taken, then the first track that is not the reference, and 0 if
    // there is none. With members 7 (the reference) and 9, and own id 7, the result is 9.
    if (! isComparable (compareTrackId))
    {
        const auto ownId = processor.instanceState->instanceId;
        compareTrackId = isComparable (ownId) ? ownId : 0;
        if (compareTrackId == 0)
            for (const auto& m : groupMembers)
                if (! m.isReference)
                {
                    compareTrackId = m.instanceId;
                    break;
                }
    }

    listScroll = trackslist::clampScroll (listScroll, trackslist::largestScroll (groupMembers.size()));

    if (listHeight != tracksCardHeight)
    {
        listHeight = tracksCardHeight;
        // JUCE calls resized only when setBounds changes the size, so a window that already has
        // the right height is laid out by hand.
        if (getHeight() == 580 + listHeight)
            resized();
        else
            setBounds (getX(), getY(), getWidth(), 580 + listHeight);
    }

    applyWindowScale();
}

// The four hit tests use the same list and scroll as the drawing, and their callers take a
// negative result as no hit. An index holds only until the next refresh.
int PhasewellEditor::rowIndexAt (juce::Point<float> p) const
{
    return trackslist::indexAt (trackslist::Cell::row, groupMembers, listScroll, getWidth(), p);
}

int PhasewellEditor::starIndexAt (juce::Point<float> p) const
{
    return trackslist::indexAt (trackslist::Cell::star, groupMembers, listScroll, getWidth(), p);
}

int PhasewellEditor::modeCellIndexAt (juce::Point<float> p) const
{
    return trackslist::indexAt (trackslist::Cell::mode, groupMembers, listScroll, getWidth(), p);
}

int PhasewellEditor::autoCellIndexAt (juce::Point<float> p) const
{
    return trackslist::indexAt (trackslist::Cell::autoCell, groupMembers, listScroll, getWidth(), p);
}

juce::Rectangle<float> PhasewellEditor::starBounds (int row) const
{
    return trackslist::starBounds (trackslist::rowTop (row, listScroll));
}

juce::Rectangle<float> PhasewellEditor::modeCellBounds (int row) const
{
    return trackslist::modeCellBounds (trackslist::rowTop (row, listScroll));
}

juce::Rectangle<float> PhasewellEditor::autoCellBounds (int row) const
{
    return trackslist::autoCellBounds (trackslist::rowTop (row, listScroll));
}

void PhasewellEditor::mouseMove (const juce::MouseEvent& e)
{
    const auto p = e.position;
    const int row = rowIndexAt (p);
    // Uses the same hit tests as mouseDown. The check for row >= 0 must stay ahead of the array
    // access, since a miss would index with a negative number.
    const bool pointing = starIndexAt (p) >= 0 || modeCellIndexAt (p) >= 0 || autoCellIndexAt (p) >= 0
                          || (row >= 0 && ! groupMembers[(size_t) row].isReference);

    setMouseCursor (pointing ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

// The cells are tried before the row, and each hit returns, so that a click on a star or a switch
// does not also select the track.
void PhasewellEditor::mouseDown (const juce::MouseEvent& e)
{
    auto& coordinator = PhaseSessionCoordinator::instance();
    const auto p = e.position;

    if (const int i = starIndexAt (p); i >= 0)
    {
        const auto& member = groupMembers[(size_t) i];
        if (! member.isReference)
            coordinator.setGroupReference (currentGroup(), member.instanceId);
        // Shows the change without waiting for the next tick, and moves the selection on if the
        // compared track has just become the reference. It replaces the list, so member must not
        // be used after it.
        refreshGroupOverview();
        repaint();
        return;
    }

    if (const int i = modeCellIndexAt (p); i >= 0)
    {
        const auto& member = groupMembers[(size_t) i];
        // Flips the value from the last snapshot, which is the one on screen; the refresh that
        // follows lets the next click start from the new state.
        coordinator.setTrackStereoSplit (member.instanceId, ! member.stereoSplit);
        refreshGroupOverview();
        updateGuide();
        repaint();
        return;
    }

    if (const int i = autoCellIndexAt (p); i >= 0)
    {
        const auto& member = groupMembers[(size_t) i];
        coordinator.setTrackCorrectionBypass (member.instanceId, ! member.correctionBypass);
        refreshGroupOverview();
        repaint();
        return;
    }

    if (const int i = rowIndexAt (p); i >= 0 && ! groupMembers[(size_t) i].isReference)
    {
        // The selection is kept as an id, not a row index, so it survives a change in the order of
        // the list.
        compareTrackId = groupMembers[(size_t) i].instanceId;
        repaint();
    }
}

void PhasewellEditor::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const float largest = trackslist::largestScroll (groupMembers.size());
    if (! trackslist::inMouseArea (e.position, getWidth()) || largest <= 0.0f)
    {
        juce::Component::mouseWheelMove (e, wheel);
        return;
    }

    // Both values are written back even if nothing scrolled, so that what applyWheel has gathered
    // carries over to the next event.
    trackslist::WheelState state { listScroll, wheelAccumulator };
    const bool scrolled = trackslist::applyWheel (state, wheel.deltaY, wheel.isReversed, largest);
    listScroll = state.scroll;
    wheelAccumulator = state.accumulator;
    if (scrolled)
        repaint();
}

void PhasewellEditor::drawTracksCard (juce::Graphics& g)
{
    const int w = getWidth();
    const auto groupName = currentGroupName();
    const auto context = trackslist::rowContextFor (groupMembers, timeTrimOn());

    drawCard (g, { 20.0f, 300.0f, (float) (w - 40), (float) listHeight }, "Tracks  /  " + groupName);

    g.setColour (theme::mutedGrey);
    g.setFont (theme::trackedMono (9.0f));
    g.drawText (trackslist::countLine (groupMembers, context), juce::Rectangle<int> { 20, 316, w - 56, 20 }, juce::Justification::centredRight, true);

    // These x positions are repeated as plain numbers in drawTrackRow; a column that moves has to
    // move in both places.
    const struct { const char* text; int x, width; juce::Justification justification; } headers[] = {
        { "TRACK", 78, 120, juce::Justification::centredLeft },   { "MODE", 424, 56, juce::Justification::centred },
        { "OFFSET", 494, 96, juce::Justification::centredLeft },  { "POLARITY", 598, 60, juce::Justification::centredLeft },
        { "GROUP FIT", 664, 100, juce::Justification::centredLeft }, { "AUTO", 776, 44, juce::Justification::centred },
    };
    for (const auto& header : headers)
        g.drawText (header.text, juce::Rectangle<int> { header.x, 342, header.width, 12 }, header.justification, true);

    {
        // The saved state ends with this block. The clip stops at w - 34, so it would hide the
        // scroll bar at w - 32 if it were still active.
        juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (28, trackslist::visibleTop, w - 62, trackslist::visibleHeight);

        for (int i = 0; i < (int) groupMembers.size(); ++i)
        {
            const int top = trackslist::rowTop (i, listScroll);
            if (top < 310 || top > 534)
                continue;
            const auto& member = groupMembers[(size_t) i];
            drawTrackRow (g, member, trackslist::describeRow (member, context), top);
        }
    }

    const float largest = trackslist::largestScroll (groupMembers.size());
    if (largest > 0.0f)
    {
        g.setColour (theme::border);
        g.fillRoundedRectangle ({ (float) (w - 32), 370.0f, 3.0f, 160.0f }, 1.5f);
        // The thumb takes the visible share of the list but never less than 24 px. With largest at
        // 168 that is 168 / 336 * 160, so 80 px; at full scroll it starts at y 450 and ends at
        // 530, level with the bar behind it.
        const float thumbHeight = std::max (24.0f, 168.0f / (largest + 168.0f) * 160.0f);
        const float thumbY = 370.0f + listScroll / largest * (160.0f - thumbHeight);
        g.setColour (theme::midGrey);
        g.fillRoundedRectangle ({ (float) (w - 32), thumbY, 3.0f, thumbHeight }, 1.5f);
    }

    if (groupMembers.empty())
    {
        g.setColour (theme::midGrey);
        g.setFont (theme::ui (12.0f, 400));
        g.drawText ("Add Phasewell to your mic tracks and choose this group on each one.", juce::Rectangle<int> { 36, 368, w - 72, 24 },
                    juce::Justification::centredLeft, true);
    }
}

// The top is a window position with the scroll already applied. Later steps paint over earlier
// ones, so the background and the selection come first.
void PhasewellEditor::drawTrackRow (juce::Graphics& g, const PhaseGroupMemberSnapshot& m, const trackslist::RowView& row, int top)
{
    const int w = getWidth();
    const auto t = (float) top;

    // Row and selection.
    const auto box = trackslist::rowBounds (top, w);
    g.setColour (m.isReference ? theme::tealWash : theme::surface);
    g.fillRoundedRectangle (box, 6.0f);
    if (m.instanceId == compareTrackId && ! m.isReference)
    {
        g.setColour (theme::surfaceRaised);
        g.fillRoundedRectangle (box, 6.0f);
        g.setColour (theme::teal.withAlpha (0.45f));
        g.drawRoundedRectangle ({ 28.5f, t + 0.5f, (float) std::max (0, w - 67), 51.0f }, 6.0f, 1.0f);
    }

    // Track colour and star.
    g.setColour (m.trackColour != 0 ? juce::Colour (m.trackColour).withAlpha (1.0f) : theme::borderMid);
    g.fillRoundedRectangle ({ 38.0f, t + 10.0f, 3.0f, 32.0f }, 1.5f);

    juce::Path star;
    star.addStar ({ 58.0f, t + 26.0f }, 5, 3.52f, 8.0f, 0.0f);
    g.setColour (row.starColour);
    if (m.isReference)
        g.fillPath (star);
    else
        g.strokePath (star, juce::PathStrokeType (1.1f));

    // Name and badge.
    const auto nameFont = theme::ui (13.5f, row.nameWeight);
    // The cap keeps the badge clear of the mode box at 424: it starts 8 px after the name and ends
    // at 78 + 240 + 8 + 90 = 416 at most. Longer names are cut with an ellipsis.
    const int nameWidth = std::min (phasewell::ceilTextWidth (nameFont, row.name.text) + 2, 240);
    g.setFont (nameFont);
    g.setColour (row.name.colour);
    g.drawText (row.name.text, juce::Rectangle<int> { 78, top + 6, nameWidth, 18 }, juce::Justification::centredLeft, true);

    const auto small = theme::trackedMono (9.0f);
    g.setFont (small);
    g.setColour (row.badge.colour);
    g.drawText (row.badge.text, juce::Rectangle<int> { 78 + nameWidth + 8, top + 6, 90, 18 }, juce::Justification::centredLeft, true);

    // Waveform lanes.
    const float laneHeight = 16.0f / (float) row.lanes;
    // The lanes share 16 px: two lanes get 8 px each and start 27 and 35 px below the row top.
    for (int lane = 0; lane < row.lanes; ++lane)
        drawLane (g, m, lane, t + 27.0f + laneHeight * (float) lane, laneHeight);

    // Stereo mode.
    const auto modeBox = trackslist::modeCellBounds (top);
    g.setColour (row.modeFill);
    g.fillRoundedRectangle (modeBox, 4.0f);
    g.setColour (row.modeOutline);
    g.drawRoundedRectangle ({ 424.5f, t + 14.5f, 55.0f, 19.0f }, 4.0f, 1.0f);
    g.setFont (small);
    drawCentredLabel (g, { row.mode.text, row.mode.colour.withAlpha (1.0f) }, modeBox);

    // Offset, polarity and group fit.
    g.setFont (theme::mono (12.0f));
    g.setColour (row.offset.colour);
    g.drawText (row.offset.text, juce::Rectangle<int> { 494, top + 17, 96, 18 }, juce::Justification::centredLeft, true);

    g.setFont (theme::trackedMono (10.0f));
    g.setColour (row.polarity.colour);
    g.drawText (row.polarity.text, juce::Rectangle<int> { 598, top + 17, 60, 18 }, juce::Justification::centredLeft, true);

    g.setColour (theme::border);
    g.fillRoundedRectangle ({ 664.0f, t + 24.0f, 52.0f, 4.0f }, 2.0f);
    if (row.valuesShown)
    {
        g.setColour (row.fitColour);
        // A fit of 0.75 fills 39 of the 52 px; the clamp keeps the bar inside its track.
        g.fillRoundedRectangle ({ 664.0f, t + 24.0f, std::clamp (row.fit, 0.0f, 1.0f) * 52.0f, 4.0f }, 2.0f);
        g.setFont (theme::mono (10.0f));
        g.drawText (row.fitText, juce::Rectangle<int> { 724, top + 17, 36, 18 }, juce::Justification::centredLeft, true);
    }

    // Auto cell.
    const auto autoBox = trackslist::autoCellBounds (top);
    // Only the frame is optional; the label below is drawn either way.
    if (row.autoCellFramed)
    {
        g.setColour (row.autoFill);
        g.fillRoundedRectangle (autoBox, 8.0f);
        g.setColour (row.autoOutline);
        g.drawRoundedRectangle ({ 776.5f, t + 18.5f, 43.0f, 15.0f }, 8.0f, 1.0f);
    }
    // The columns before this left a larger font in g, which drawCentredLabel would otherwise use.
    g.setFont (small);
    drawCentredLabel (g, row.autoCell, autoBox);
}
