#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The test thread is the host's message thread: plug-in instances are created, driven
// and destroyed on it, and its dispatch loop delivers the plug-in's notifications.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
