#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // The reference runs drive the processor in this process, so it needs JUCE's message manager too.
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
