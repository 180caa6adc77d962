// The video code where Media Foundation is missing (the test runs with Wine told not to load
// mfplat.dll or mfreadwrite.dll): the program still starts, and every video operation reports the
// Media Feature Pack sentence.

#include "MediaFoundationAccess.h"
#include "VideoDecoder.h"

#include <gtest/gtest.h>

namespace
{

const juce::File clip(CORVALUNE_TEST_CLIP);

TEST(WindowsWithoutMediaFoundation, TheLibrariesAreMissing)
{
    // Otherwise the run is set up wrongly and the other checks would prove nothing.
    ASSERT_EQ(LoadLibraryExW(L"mfplat.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
    EXPECT_FALSE(crv::isMediaFoundationAvailable());
    const crv::MediaFoundationSession session;
    EXPECT_FALSE(session.mediaFoundationStarted);
}

TEST(WindowsWithoutMediaFoundation, EveryVideoOperationReportsTheMediaFeaturePack)
{
    ASSERT_TRUE(clip.existsAsFile());
    crv::VideoDecoder decoder;
    juce::String error;
    EXPECT_FALSE(decoder.open(clip, error));
    EXPECT_EQ(error, crv::mediaFeaturePackSentence);
    EXPECT_FALSE(decoder.getVideoInfo().hasVideo);

    juce::AudioBuffer<float> audio;
    double rate = 0.0;
    error.clear();
    EXPECT_FALSE(crv::VideoDecoder::extractAudioTrack(clip, audio, rate, 10.0, error));
    EXPECT_EQ(error, crv::mediaFeaturePackSentence);
}

} // namespace
