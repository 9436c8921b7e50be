#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <X11/Xlib.h>

namespace
{
// The test display runs no window manager, which on a desktop creates the atoms that JUCE
// looks up (without creating them) when it puts a window on the screen; without them the
// X server refuses JUCE's window property requests. The connection stays open for the
// whole run: a server forgets its atoms when its last client leaves.
void makeWindowManagerAtoms()
{
    static auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return;
    for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                              "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
        XInternAtom (display, name, False);
    XFlush (display);
}
} // namespace

// The test thread is the host's message thread: plug-in instances are created, driven
// and destroyed on it, and its dispatch loop delivers the plug-in's notifications.
int main (int argc, char** argv)
{
    makeWindowManagerAtoms();
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
