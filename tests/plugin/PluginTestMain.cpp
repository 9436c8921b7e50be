#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// Processors start timers and post messages: the test thread is JUCE's message thread.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
