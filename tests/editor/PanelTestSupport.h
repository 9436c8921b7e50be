#pragma once

// Helpers of the menu, panel and compare card tests: children found by type, releases
// sent to a component, the message loop run for a while.

#include "EditorInput.h"
#include "MessageLoop.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace phasewell::testing
{
// The first component of type T below `root` (depth first), or nullptr.
template <typename T>
T* findChild (juce::Component& root)
{
    for (auto* child : root.getChildren())
    {
        if (auto* found = dynamic_cast<T*> (child))
            return found;
        if (auto* found = findChild<T> (*child))
            return found;
    }
    return nullptr;
}

// Every component of type T below `root`, depth first.
template <typename T>
std::vector<T*> findChildren (juce::Component& root)
{
    std::vector<T*> found;
    for (auto* child : root.getChildren())
    {
        if (auto* typed = dynamic_cast<T*> (child))
            found.push_back (typed);
        const auto below = findChildren<T> (*child);
        found.insert (found.end(), below.begin(), below.end());
    }
    return found;
}

// A mouse button released at `position` in `c`'s coordinates.
inline void releaseAt (juce::Component& c, juce::Point<float> position)
{
    c.mouseUp (mouseAt (c, position));
}

inline void runLoop (int milliseconds)
{
    phasewell::testing::runMessageLoopFor (milliseconds);
}

inline bool hasDisplay()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}
} // namespace phasewell::testing
