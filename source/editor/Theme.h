#pragma once

#include <juce_graphics/juce_graphics.h>

// The editor's colours and type. Every painting routine of the window, its widgets,
// its pop-up panels and the look-and-feel takes its colours and fonts from here.
namespace phasewell::theme
{
// All colours are fully opaque; translucent variants are made where they are painted.
inline const juce::Colour ink { 0xff0c0d0fu };           // window background, text on accent fills
inline const juce::Colour charcoal { 0xff141619u };      // cards, idle buttons, menus, call-outs
inline const juce::Colour surface { 0xff101215u };       // list rows, disabled fills
inline const juce::Colour surfaceRaised { 0xff1e2126u }; // hovered/pressed fills, text editors
inline const juce::Colour border { 0xff23262bu };        // quiet and disabled outlines, separators
inline const juce::Colour borderMid { 0xff2e3238u };     // standard outlines, slider track
inline const juce::Colour teal { 0xff7dd6c8u };          // accent: primary fills, selection, focus
inline const juce::Colour tealHover { 0xff96e0d5u };     // accent under the mouse
inline const juce::Colour tealDeep { 0xff2aa593u };      // accent pressed, slider fill at rest
inline const juce::Colour tealWash { 0xff14201du };      // dark wash behind selected or busy items
inline const juce::Colour white { 0xffeceef0u };         // primary text
inline const juce::Colour lightGrey { 0xffaeb4bbu };     // secondary text, hovered outlines
inline const juce::Colour midGrey { 0xff8a9098u };       // tertiary text, chevrons
inline const juce::Colour mutedGrey { 0xff5a5f66u };     // disabled text and icons, section headers
inline const juce::Colour warning { 0xffe8a444u };       // warnings, the ORIGINAL half of the compare switch
inline const juce::Colour danger { 0xffe8615au };        // errors

// The Inter UI font at height `size` (pixels at scale 1) for a CSS-style weight:
// below 500 regular, 500-599 medium, 600-699 semibold, 700 and above bold.
// Falls back to the default sans-serif font when the embedded face cannot be loaded.
juce::Font ui (float size, int weight);

// The IBM Plex Mono font at height `size`, with the same fallback.
juce::Font mono (float size);

// Letter-spaced variants for captions set in capitals.
juce::Font trackedUi (float size, int weight);
juce::Font trackedMono (float size);

// The header's wordmark, decoded from the embedded PNG on every call; the window keeps
// its own copy. It stays out of juce::ImageCache, whose timer would still run when the
// last instance's JUCE shutdown deletes the cache, on whatever thread the host unloads
// the plug-in from.
juce::Image decodeLogo();

// The pieces the font functions are made of, open to tests.
namespace detail
{
    struct UiTypefaces
    {
        juce::Typeface::Ptr regular, medium, semiBold, bold;
    };

    // A typeface parsed from font file bytes, or null when the bytes are not a
    // TrueType/OpenType font or collection.
    juce::Typeface::Ptr loadTypeface (const void* data, size_t numBytes);

    // The face that serves a CSS weight.
    const juce::Typeface::Ptr& typefaceForWeight (const UiTypefaces& faces, int weight);

    // A font of height `size` on `typeface`, or the default sans-serif font when it is null.
    juce::Font fontFrom (const juce::Typeface::Ptr& typeface, float size);
} // namespace detail
} // namespace phasewell::theme
