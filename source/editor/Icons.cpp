/*
 * Holds the icons as constant SVG texts and draws them in a chosen colour. draw puts the colour
 * into a copy of the text, parses that copy and renders it, so the constants stay unchanged and
 * one icon can appear in several colours. Nothing is cached: each call parses the text again.
 * chevronDown needs no SVG and strokes a small path directly.
 */
#include "editor/Icons.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace phasewell::icons
{
// Each text is one complete 24 x 24 stroke icon; the colour is always currentColor.
const char* const clock =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)svg"
    R"svg(<circle cx="12" cy="12" r="10"/>)svg"
    R"svg(<polyline points="12 6 12 12 16 14"/>)svg"
    R"svg(</svg>)svg";

// The slash runs from corner to corner of the circle's bounding square, so both ends stick out
// past the radius of 7.
const char* const polarity =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)svg"
    R"svg(<circle cx="12" cy="12" r="7"/>)svg"
    R"svg(<line x1="5" y1="19" x2="19" y2="5"/>)svg"
    R"svg(</svg>)svg";

// Three rows at y = 4, 12 and 20, each a line broken by a 4-unit gap. The upright stroke at one
// edge of the gap is the handle, at x = 14, 8 and 16.
const char* const sliders =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)svg"
    R"svg(<line x1="21" y1="4" x2="14" y2="4"/>)svg"
    R"svg(<line x1="10" y1="4" x2="3" y2="4"/>)svg"
    R"svg(<line x1="21" y1="12" x2="12" y2="12"/>)svg"
    R"svg(<line x1="8" y1="12" x2="3" y2="12"/>)svg"
    R"svg(<line x1="21" y1="20" x2="16" y2="20"/>)svg"
    R"svg(<line x1="12" y1="20" x2="3" y2="20"/>)svg"
    R"svg(<line x1="14" y1="2" x2="14" y2="6"/>)svg"
    R"svg(<line x1="8" y1="10" x2="8" y2="14"/>)svg"
    R"svg(<line x1="16" y1="18" x2="16" y2="22"/>)svg"
    R"svg(</svg>)svg";

// One closed outline with six teeth: arcs of radius 10 form the tips, arcs of radius 7.6 the
// valleys, and short curves round the corners between them. The circle is the hub.
const char* const gear =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)svg"
    R"svg(<path d="M9 5L9.8 3.8Q9.4 2.3 10.4 2.1A10 10 0 0 1 13.6 2.1Q14.6 2.3 14.2 3.8L15 5A7.6 7.6 0 0 1 16.6 5.9L18 6Q19.1 4.9 19.8 5.7A10 10 0 0 1 21.3 8.4Q21.7 9.4 20.2 9.8L19.5 11.1A7.6 7.6 0 0 1 19.5 12.9L20.2 14.2Q21.7 14.6 21.3 15.6A10 10 0 0 1 19.8 18.3Q19.1 19.1 18 18L16.6 18.1A7.6 7.6 0 0 1 15 19L14.2 20.2Q14.6 21.7 13.6 21.9A10 10 0 0 1 10.4 21.9Q9.4 21.7 9.8 20.2L9 19A7.6 7.6 0 0 1 7.4 18.1L6 18Q4.9 19.1 4.2 18.3A10 10 0 0 1 2.7 15.6Q2.3 14.6 3.8 14.2L4.5 12.9A7.6 7.6 0 0 1 4.5 11.1L3.8 9.8Q2.3 9.4 2.7 8.4A10 10 0 0 1 4.2 5.7Q4.9 4.9 6 6L7.4 5.9A7.6 7.6 0 0 1 9 5Z"/>)svg"
    R"svg(<circle cx="12" cy="12" r="3"/>)svg"
    R"svg(</svg>)svg";

// Its stroke is 2.5 wide, where the other icons use 2.
const char* const check =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.5" stroke-linecap="round" stroke-linejoin="round">)svg"
    R"svg(<polyline points="20 6 9 17 4 12"/>)svg"
    R"svg(</svg>)svg";

// Two arcs with an arrowhead each. The second pair is the first turned by 180 degrees about (12,
// 12), so an edit to one needs the mirrored edit in the other: (21, 8) matches (3, 16).
const char* const refresh =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)svg"
    R"svg(<path d="M3 12a9 9 0 0 1 9-9 9.75 9.75 0 0 1 6.74 2.74L21 8"/>)svg"
    R"svg(<path d="M21 3v5h-5"/>)svg"
    R"svg(<path d="M21 12a9 9 0 0 1-9 9 9.75 9.75 0 0 1-6.74-2.74L3 16"/>)svg"
    R"svg(<path d="M8 16H3v5"/>)svg"
    R"svg(</svg>)svg";

// A single open line from x = 2 to x = 22. Its rounded turns reach y = 2 and y = 22, which leaves
// room for the stroke inside the 24-unit box.
const char* const waveform =
    R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)svg"
    R"svg(<path d="M2 13a2 2 0 0 0 2-2V7a2 2 0 0 1 4 0v13a2 2 0 0 0 4 0V4a2 2 0 0 1 4 0v13a2 2 0 0 0 4 0v-4a2 2 0 0 1 2-2"/>)svg"
    R"svg(</svg>)svg";

void draw (juce::Graphics& g, const char* svg, juce::Rectangle<float> area, juce::Colour colour)
{
    if (svg == nullptr)
        return;

    // Only the RGB bytes are written, so the icon is always drawn opaque.
    const auto text = juce::String::fromUTF8 (svg).replace ("currentColor", "#" + colour.toDisplayString (false));

    // Parsed as SVG only: the texts are SVG by definition, and JUCE's image decoders,
    // which a general image loader would try first, can crash on text that merely
    // starts like an image file.
    const auto xml = juce::parseXMLIfTagMatches (text, "svg");
    // Malformed text or an outer tag other than svg ends here, before anything is drawn.
    if (xml == nullptr)
        return;

    // Building the drawable can also fail, and then nothing is painted.
    if (const auto drawable = juce::Drawable::createFromSVG (*xml))
        drawable->drawWithin (g, area, juce::RectanglePlacement::centred, 1.0f);
}

void chevronDown (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour)
{
    // Only the centre of `area` is used: the chevron keeps its size and isn't clipped to a smaller
    // area.
    const auto centre = area.getCentre();

    juce::Path chevron;
    // With the centre at (10, 10) the points are (6.5, 8.5), (10, 12) and (13.5, 8.5).
    chevron.startNewSubPath (centre.x - 3.5f, centre.y - 1.5f);
    chevron.lineTo (centre.x, centre.y + 2.0f);
    chevron.lineTo (centre.x + 3.5f, centre.y - 1.5f);

    g.setColour (colour);
    // Curved joints and rounded ends match the round joins and caps of the SVG icons.
    g.strokePath (chevron, juce::PathStrokeType (1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace phasewell::icons
