#pragma once

#include "engine/PhaseGroupMemberSnapshot.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

// The tracks card of the plug-in window without its painting: where rows and cells lie,
// what a point hits, how the wheel scrolls, and what each row shows.
namespace phasewell::trackslist
{
using Members = std::vector<PhaseGroupMemberSnapshot>;

constexpr int rowPitch = 56;
constexpr int rowHeight = 52;
constexpr int firstRowTop = 368;
constexpr int visibleTop = 366;
constexpr int visibleHeight = 168; // three rows
constexpr float wheelStepThreshold = 19.6f;

// Top edge of row `index` with the list scrolled by `scroll` pixels.
int rowTop (int index, float scroll);

// How far the list can scroll: 0 while every row fits.
float largestScroll (size_t memberCount);

// The part of the window where clicks and the wheel reach the list.
bool inMouseArea (juce::Point<float> point, int windowWidth);

// The drawn cells of a row whose top edge is `top`.
juce::Rectangle<float> starBounds (int top);
juce::Rectangle<float> modeCellBounds (int top);
juce::Rectangle<float> autoCellBounds (int top);
juce::Rectangle<float> rowBounds (int top, int windowWidth);

// A stereo member whose sides can be aligned together or apart by a click.
bool hasClickableModeCell (const PhaseGroupMemberSnapshot& member);

enum class Cell { star, mode, autoCell, row };

// Index of the first row whose `cell` a click at `point` hits; -1 for none. The hit
// areas are a little larger than the drawn cells, and only cells that act count.
int indexAt (Cell cell, const Members& members, float scroll, int windowWidth, juce::Point<float> point);

// Wheel movement not yet turned into whole rows, and the scroll it leads to.
struct WheelState
{
    float scroll = 0.0f;
    float accumulator = 0.0f;
};

// One wheel event over a scrollable list: accumulates the distance and, once it is large
// enough, scrolls by whole rows within 0..largest. Returns true when the scroll moved.
bool applyWheel (WheelState& state, float deltaY, bool isReversed, float largest);

// The scroll kept in 0..largest after the list changed.
float clampScroll (float scroll, float largest);

// What the group's last analysis means for the rows.
struct RowContext
{
    bool outdated = false;           // the reference changed since the analysis
    std::uint32_t analysedToken = 0; // token of the analysis the reference belongs to
    bool alignTimeOn = true;
    bool groupHasReference = false;  // other rows' stars are outlined in warning without one
};

RowContext rowContextFor (const Members& members, bool alignTimeOn);

struct Label
{
    juce::String text;
    juce::Colour colour;
};

// Everything a row shows, as texts and colours.
struct RowView
{
    bool reference = false;
    bool showResults = false;
    bool valuesShown = false;
    Label name;
    int nameWeight = 500;
    juce::Colour starColour; // filled for the reference, else the outline
    Label badge;
    int lanes = 1;
    Label mode;
    bool modeClickable = false;
    juce::Colour modeFill;    // transparent unless linked
    juce::Colour modeOutline; // alpha included
    Label offset;
    Label polarity;
    float fit = 1.0f;
    bool lowFit = false;
    juce::Colour fitColour;
    juce::String fitText;
    Label autoCell;
    bool autoCellFramed = false; // the reference shows only its text
    juce::Colour autoFill;
    juce::Colour autoOutline;
};

RowView describeRow (const PhaseGroupMemberSnapshot& member, const RowContext& context);

// "n TRACKS  /  c CORRECTED" above the rows.
juce::String countLine (const Members& members, const RowContext& context);

// The name shown for a member: its track name or a fallback.
juce::String displayName (const PhaseGroupMemberSnapshot& member);
} // namespace phasewell::trackslist
