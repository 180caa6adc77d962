#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// JUCE's message manager must exist before a processor (which starts timers) is built; it works
// with no display.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
