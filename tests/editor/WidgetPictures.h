#pragma once

// Optional PNG dumps of what the tests paint, for looking at widgets by eye.
//
// Run the editor tests with PHASEWELL_WIDGET_PICTURES=1 in the environment and every
// call of writeWidgetPicture writes <name>.png into <build dir>/widget-pictures:
//
//     PHASEWELL_WIDGET_PICTURES=1 xvfb-run -a build-xyz/tests/editor/phasewell_editor_tests
//
// To add a widget, paint it into a juce::Image in any test of tests/editor/ and call
// phasewell::testing::writeWidgetPicture ("segment-button-selected", image) there.
// Without the variable the call does nothing, so tests may call it unconditionally.

#include <juce_graphics/juce_graphics.h>

namespace phasewell::testing
{
inline void writeWidgetPicture (const juce::String& name, const juce::Image& image)
{
    if (juce::SystemStats::getEnvironmentVariable ("PHASEWELL_WIDGET_PICTURES", {}) != "1" || ! image.isValid())
        return;

    const juce::File folder (PHASEWELL_WIDGET_PICTURE_DIR);
    if (! folder.createDirectory())
        return;

    const auto file = folder.getChildFile (name + ".png");
    file.deleteFile();

    juce::FileOutputStream out (file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
}
} // namespace phasewell::testing
