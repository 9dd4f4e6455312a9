#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    // Message manager and fonts without a display: processing, state and image rendering need nothing more.
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
