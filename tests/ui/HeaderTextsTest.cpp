#include "HeaderTexts.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
namespace Texts = crv::ui::HeaderTexts;

juce::String utf8 (const char* text) { return juce::String (juce::CharPointer_UTF8 (text)); }

TEST (HeaderTexts, FormatTime)
{
    const struct
    {
        double seconds;
        const char* text;
    } cases[] = {
        { -2.0, "00:00.00" },   { std::numeric_limits<double>::quiet_NaN(), "00:00.00" },
        { 0.0, "00:00.00" },    { 59.5, "00:59.50" },
        { 61.25, "01:01.25" },  { 75.5, "01:15.50" },
        { 3725.0, "62:05.00" },
        // Seconds that round up to a whole minute carry into the minutes instead of reading :60.00.
        { 119.999, "02:00.00" }, { 59.996, "01:00.00" }, { 59.994, "00:59.99" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Texts::formatTime (c.seconds), c.text) << c.seconds;
}

TEST (HeaderTexts, VideoChipForAnOpenVideoAMissingFileAndNone)
{
    crv::VideoInfo info;
    info.hasVideo = true;
    info.videoWidth = 1920;
    info.videoHeight = 1080;
    info.frameRate = 30.0;
    info.durationSeconds = 12.0;
    const juce::File file ("/media/clips/harbour.at.dusk.mp4");

    const auto open = Texts::videoChip (info, file);
    EXPECT_EQ (open.title, "harbour.at.dusk");
    EXPECT_EQ (open.subtitle, utf8 ("1920\xc3\x97" "1080  \xc2\xb7  30.00 fps  \xc2\xb7  12.0 s"));

    info.frameRate = 29.97;
    info.durationSeconds = 7.26;
    EXPECT_EQ (Texts::videoChip (info, file).subtitle, utf8 ("1920\xc3\x97" "1080  \xc2\xb7  29.97 fps  \xc2\xb7  7.3 s"));

    const auto missing = Texts::videoChip (crv::VideoInfo {}, file);
    EXPECT_EQ (missing.title, "harbour.at.dusk");
    EXPECT_EQ (missing.subtitle, "File not found");

    const auto none = Texts::videoChip (crv::VideoInfo {}, juce::File());
    EXPECT_EQ (none.title, "Load video");
    EXPECT_EQ (none.subtitle, utf8 ("MP4  \xc2\xb7  MOV  \xc2\xb7  M4V"));
}

TEST (HeaderTexts, ChipsSayWhyTheirFileIsNotInUse)
{
    using Trouble = Texts::Trouble;
    crv::VideoInfo open;
    open.hasVideo = true;
    const juce::File video ("/media/clips/harbour.mp4"), sample ("/media/loops/rain.take3.flac");
    const struct
    {
        const char* what;
        Texts::ChipText chip;
        const char* title;
        const char* subtitle;
    } cases[] = {
        { "a video that is missing", Texts::videoChip ({}, video, Trouble::notFound), "harbour", "File not found" },
        { "a video that did not open", Texts::videoChip ({}, video, Trouble::couldNotOpen), "harbour",
          "Could not be opened" },
        { "a video that opened and gives no picture", Texts::videoChip (open, video, Trouble::noPicture), "harbour",
          "No picture" },
        { "a missing sample a restore named", Texts::sampleChip ("old.wav", sample, Trouble::notFound), "rain.take3",
          "File not found" },
        { "a restored sample that did not load", Texts::sampleChip ({}, sample, Trouble::couldNotOpen), "rain.take3",
          "Could not be opened" },
        { "no trouble: the loaded sample", Texts::sampleChip ("old.wav", sample, Trouble::none), "old",
          "Granular source" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (c.chip.title, c.title) << c.what;
        EXPECT_EQ (c.chip.subtitle, c.subtitle) << c.what;
    }
}

TEST (HeaderTexts, SampleChipCutsTheNameBeforeItsLastDot)
{
    EXPECT_EQ (Texts::sampleChip ("loop.take2.wav").title, "loop.take2");
    EXPECT_EQ (Texts::sampleChip ("loop.take2.wav").subtitle, "Granular source");
    EXPECT_EQ (Texts::sampleChip ("field recording").title, "field recording");
    EXPECT_EQ (Texts::sampleChip ({}).title, "Load sample");
    EXPECT_EQ (Texts::sampleChip ({}).subtitle, utf8 ("WAV  \xc2\xb7  AIFF  \xc2\xb7  FLAC"));
}

TEST (HeaderTexts, ClockLabels)
{
    EXPECT_EQ (Texts::clockLabel (true, 0), "Host sync");
    EXPECT_EQ (Texts::clockLabel (true, 1), "Host sync");
    EXPECT_EQ (Texts::clockLabel (false, 0), "Free run  (no host)");
    EXPECT_EQ (Texts::clockLabel (false, 1), "Free run");
}
} // namespace
