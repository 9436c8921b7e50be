#pragma once

// The user's hand in the editor tests: mouse events from the main mouse source, wheel
// turns and button clicks, delivered synchronously.

#include <juce_gui_basics/juce_gui_basics.h>

namespace phasewell::testing
{
// A mouse event at `position` for a button pressed at `downPosition` (a drag when the two differ).
inline juce::MouseEvent mouseAt (juce::Component& target, juce::Point<float> position, juce::Point<float> downPosition)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(),
             position,
             juce::ModifierKeys(),
             juce::MouseInputSource::defaultPressure,
             juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation,
             juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY,
             &target,
             &target,
             now,
             downPosition,
             now,
             1,
             position != downPosition };
}

inline juce::MouseEvent mouseAt (juce::Component& target, juce::Point<float> position)
{
    return mouseAt (target, position, position);
}

inline void mouseDownAt (juce::Component& target, juce::Point<float> position)
{
    target.mouseDown (mouseAt (target, position));
}

inline void hoverAt (juce::Component& target, juce::Point<float> position)
{
    target.mouseMove (mouseAt (target, position));
}

inline void wheelAt (juce::Component& target, juce::Point<float> position, float deltaY, bool isReversed = false)
{
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = deltaY;
    wheel.isReversed = isReversed;
    target.mouseWheelMove (mouseAt (target, position), wheel);
}

// A click as the user makes it: it reaches the handler only while the button is enabled.
inline bool click (juce::Button& button)
{
    if (! button.isEnabled())
        return false;
    if (button.onClick)
        button.onClick();
    return true;
}
} // namespace phasewell::testing
