// The decoder and the soundtrack extraction against real files that make_test_media.sh writes.
// Every expected picture comes from what the script asked FFmpeg to draw (see the script's header):
// the colours it filled, where it put the boxes, the luma ramp of the seek clip.

#include "TestSupport.h"
#include "VideoDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

using crv::VideoDecoder;
using crv::VideoFrame;
using FramePtr = std::shared_ptr<VideoFrame>;

// What a file that FFmpeg cannot read at all gives.
const char* const codecSentence = "The file's format or codec could not be decoded.";

juce::File media(const char* name) { return juce::File(CORVALUNE_TEST_MEDIA_DIR).getChildFile(name); }

// Generous: decoding is slow under the sanitizers, and on a machine whose cores are all busy a
// test at the lowest priority gets well under a percent of one (the first 8192 x 4320 frame, about
// 0.4 s of work, then took over three minutes). Nothing measures how long it took; only a failing
// wait lasts this long.
constexpr auto patience = std::chrono::seconds(300);

// Polls the latest frame until it satisfies the predicate or patience runs out; returns the last
// frame seen either way, so the caller asserts on it.
template <typename Predicate>
FramePtr waitForFrame(const VideoDecoder& decoder, Predicate predicate)
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    FramePtr frame;
    for (;;)
    {
        frame = decoder.getLatestFrame();
        if ((frame != nullptr && predicate(*frame)) || std::chrono::steady_clock::now() > deadline)
            return frame;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

FramePtr waitForAnyFrame(const VideoDecoder& decoder)
{
    return waitForFrame(decoder, [](const VideoFrame&) { return true; });
}

// Watches the latest frame for a while and reports whether anything else was published meanwhile.
::testing::AssertionResult staysOnShow(const VideoDecoder& decoder, const FramePtr& shown)
{
    for (int poll = 0; poll < 100; ++poll)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto now = decoder.getLatestFrame();
        if (now != shown)
            return ::testing::AssertionFailure()
                   << "frame " << shown->sequence << " (time " << shown->time << ") was replaced by "
                   << (now ? std::to_string(now->sequence) + " (time " + std::to_string(now->time) + ")"
                           : std::string("nothing"));
    }
    return ::testing::AssertionSuccess();
}

std::string hex(std::uint32_t argb)
{
    std::ostringstream s;
    s << "0x" << std::hex << std::uppercase << argb;
    return s.str();
}

int channel(std::uint32_t argb, int shift) { return static_cast<int>((argb >> shift) & 0xFFu); }

// Alpha must match exactly; red, green and blue within the tolerance.
::testing::AssertionResult colourNear(std::uint32_t actual, std::uint32_t expected, int tolerance)
{
    if (channel(actual, 24) != channel(expected, 24))
        return ::testing::AssertionFailure() << hex(actual) << " has another alpha than " << hex(expected);
    int worst = 0;
    for (const int shift : {16, 8, 0})
        worst = std::max(worst, std::abs(channel(actual, shift) - channel(expected, shift)));
    if (worst <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << hex(actual) << " is not within " << tolerance << " of " << hex(expected);
}

std::uint32_t pixel(const VideoFrame& frame, int x, int y)
{
    return frame.pixels[static_cast<size_t>(y) * static_cast<size_t>(frame.width) + static_cast<size_t>(x)];
}

::testing::AssertionResult isWellFormed(const VideoFrame& frame)
{
    if (frame.width < 1 || frame.height < 1 ||
        frame.pixels.size() != static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height))
        return ::testing::AssertionFailure()
               << frame.width << " x " << frame.height << " frame holds " << frame.pixels.size() << " pixels";
    return ::testing::AssertionSuccess();
}

// --- Opening: what the decoder reports about each container and size --------------------------

struct ClipInfoCase
{
    const char* file;
    double frameRate;
    double duration;
    int videoWidth, videoHeight; // the picture area, turned for 90 degrees
    int frameWidth, frameHeight; // fitted to 640 on the longer side, turned for 90 degrees
};

void PrintTo(const ClipInfoCase& c, std::ostream* os) { *os << c.file; }

class VideoClipInfo : public ::testing::TestWithParam<ClipInfoCase>
{
};

TEST_P(VideoClipInfo, ReportsThePictureAreaTheFittedFrameAndTheTiming)
{
    const auto& c = GetParam();
    VideoDecoder decoder;
    juce::String error;
    ASSERT_TRUE(decoder.open(media(c.file), error)) << error;

    const auto info = decoder.getVideoInfo();
    EXPECT_TRUE(info.hasVideo);
    EXPECT_NEAR(info.frameRate, c.frameRate, 1e-6);
    EXPECT_NEAR(info.durationSeconds, c.duration, 0.05);
    EXPECT_EQ(decoder.getDurationSeconds(), info.durationSeconds);
    EXPECT_EQ(info.videoWidth, c.videoWidth);
    EXPECT_EQ(info.videoHeight, c.videoHeight);
    EXPECT_EQ(info.frameWidth, c.frameWidth);
    EXPECT_EQ(info.frameHeight, c.frameHeight);
    EXPECT_EQ(decoder.getVideoFile(), media(c.file));

    const auto frame = waitForAnyFrame(decoder);
    ASSERT_NE(frame, nullptr) << "no frame was published"
                              << " (decoder error: \"" << decoder.getLastError() << "\")";
    ASSERT_TRUE(isWellFormed(*frame));
    EXPECT_EQ(frame->width, c.frameWidth);
    EXPECT_EQ(frame->height, c.frameHeight);
    EXPECT_EQ(frame->sequence, 1u) << "the first frame a decoder publishes is number 1";
    EXPECT_TRUE(decoder.getLastError().isEmpty()) << decoder.getLastError();
}

// 1001 x 701 fits to 640 x round(701 * 640 / 1001) = 640 x 448.
INSTANTIATE_TEST_SUITE_P(
    Containers, VideoClipInfo,
    ::testing::Values(ClipInfoCase{"quad_1920x1080.mp4", 30.0, 2.0, 1920, 1080, 640, 360},
                      ClipInfoCase{"quad_1280x720.mov", 25.0, 2.0, 1280, 720, 640, 360},
                      ClipInfoCase{"quad_640x480.m4v", 30000.0 / 1001.0, 2.002, 640, 480, 640, 480},
                      ClipInfoCase{"quad_320x240.mp4", 30.0, 2.0, 320, 240, 320, 240},
                      ClipInfoCase{"quad_321x241.mp4", 30.0, 2.0, 321, 241, 321, 241},
                      ClipInfoCase{"quad_1001x701.mov", 30.0, 2.0, 1001, 701, 640, 448},
                      ClipInfoCase{"rotated_640x360.mp4", 30.0, 1.0, 360, 640, 360, 640},
                      ClipInfoCase{"rotated_1920x1080.mp4", 30.0, 2.0, 1080, 1920, 360, 640},
                      // The largest pictures Windows' decoders take, either way up.
                      ClipInfoCase{"size_8192x4320.mp4", 25.0, 0.08, 8192, 4320, 640, 338},
                      ClipInfoCase{"size_4320x8192.mp4", 25.0, 0.08, 4320, 8192, 338, 640}));

// --- Where the picture lands in the frame ------------------------------------------------------

constexpr std::uint32_t red = 0xFFFF0000u, green = 0xFF00FF00u, blue = 0xFF0000FFu, white = 0xFFFFFFFFu,
                        black = 0xFF000000u;

// The colours an upright player shows in the quadrants of the frame: top-left, top-right,
// bottom-left, bottom-right.
struct QuadrantCase
{
    const char* file;
    std::uint32_t topLeft, topRight, bottomLeft, bottomRight;
};

void PrintTo(const QuadrantCase& c, std::ostream* os) { *os << c.file; }

class VideoQuadrants : public ::testing::TestWithParam<QuadrantCase>
{
};

TEST_P(VideoQuadrants, ShowsEachQuadrantWhereAnUprightPlayerShowsIt)
{
    const auto& c = GetParam();
    VideoDecoder decoder;
    juce::String error;
    ASSERT_TRUE(decoder.open(media(c.file), error)) << error;
    const auto frame = waitForAnyFrame(decoder);
    ASSERT_NE(frame, nullptr) << " (decoder error: \"" << decoder.getLastError() << "\")";
    ASSERT_TRUE(isWellFormed(*frame));

    const int w = frame->width, h = frame->height;
    // Quadrant centres, and points two pixels in from each corner: the crop and the fit must
    // neither shift the picture nor pull in rows from outside it.
    struct Probe
    {
        int x, y;
        std::uint32_t expected;
    };
    const Probe probes[] = {{w / 4, h / 4, c.topLeft},
                            {3 * w / 4, h / 4, c.topRight},
                            {w / 4, 3 * h / 4, c.bottomLeft},
                            {3 * w / 4, 3 * h / 4, c.bottomRight},
                            {2, 2, c.topLeft},
                            {w - 3, 2, c.topRight},
                            {2, h - 3, c.bottomLeft},
                            {w - 3, h - 3, c.bottomRight}};
    for (const auto& p : probes)
        EXPECT_TRUE(colourNear(pixel(*frame, p.x, p.y), p.expected, 6))
            << "at (" << p.x << ", " << p.y << ")";
}

// A quarter turn clockwise takes the coded picture's bottom-left quadrant to the top-left.
INSTANTIATE_TEST_SUITE_P(Containers, VideoQuadrants,
                         ::testing::Values(QuadrantCase{"quad_1920x1080.mp4", red, green, blue, white},
                                           QuadrantCase{"quad_1280x720.mov", red, green, blue, white},
                                           QuadrantCase{"quad_640x480.m4v", red, green, blue, white},
                                           QuadrantCase{"quad_320x240.mp4", red, green, blue, white},
                                           QuadrantCase{"quad_321x241.mp4", red, green, blue, white},
                                           QuadrantCase{"quad_1001x701.mov", red, green, blue, white},
                                           QuadrantCase{"rotated_1920x1080.mp4", blue, red, white, green}));

TEST(VideoRotation, TurnsTheCodedPictureAQuarterClockwise)
{
    // Coded 640 x 360: black, a red 80 x 80 box in the top-left and a green one in the top-right.
    // Turned clockwise into 360 x 640, red sits in the top-right and green in the bottom-right.
    VideoDecoder decoder;
    juce::String error;
    ASSERT_TRUE(decoder.open(media("rotated_640x360.mp4"), error)) << error;
    const auto frame = waitForAnyFrame(decoder);
    ASSERT_NE(frame, nullptr) << " (decoder error: \"" << decoder.getLastError() << "\")";
    ASSERT_TRUE(isWellFormed(*frame));
    ASSERT_EQ(frame->width, 360);
    ASSERT_EQ(frame->height, 640);

    EXPECT_TRUE(colourNear(pixel(*frame, 320, 40), red, 6)) << "top-right";
    EXPECT_TRUE(colourNear(pixel(*frame, 320, 600), green, 6)) << "bottom-right";
    EXPECT_TRUE(colourNear(pixel(*frame, 40, 40), black, 6)) << "top-left";
    EXPECT_TRUE(colourNear(pixel(*frame, 40, 600), black, 6)) << "bottom-left";
    EXPECT_TRUE(colourNear(pixel(*frame, 180, 320), black, 6)) << "centre";
}

// --- Colour: matrix and range ------------------------------------------------------------------

struct Colour
{
    const char* name;
    std::uint32_t argb;
};

void PrintTo(const Colour& c, std::ostream* os) { *os << c.name; }

class VideoSolidColour : public ::testing::TestWithParam<std::tuple<Colour, const char*>>
{
};

TEST_P(VideoSolidColour, EveryPixelOfTheFirstFrameIsTheColourThatWasEncoded)
{
    const auto& [colour, tags] = GetParam();
    const auto name = std::string("solid_") + colour.name + "_" + tags + ".mp4";
    VideoDecoder decoder;
    juce::String error;
    ASSERT_TRUE(decoder.open(media(name.c_str()), error)) << error;
    const auto frame = waitForAnyFrame(decoder);
    ASSERT_NE(frame, nullptr) << " (decoder error: \"" << decoder.getLastError() << "\")";
    ASSERT_TRUE(isWellFormed(*frame));

    size_t wrong = 0;
    std::uint32_t firstWrong = 0;
    for (const auto p : frame->pixels)
        if (!colourNear(p, colour.argb, 6))
        {
            if (wrong++ == 0)
                firstWrong = p;
        }
    EXPECT_EQ(wrong, 0u) << wrong << " of " << frame->pixels.size() << " pixels are off, e.g. "
                         << hex(firstWrong) << " for " << hex(colour.argb);
}

// The BT.601 clips are 720 rows high and the BT.709 ones 480, so a decoder that guessed the matrix
// from the height instead of reading the tag gets both wrong.
INSTANTIATE_TEST_SUITE_P(
    TaggedClips, VideoSolidColour,
    ::testing::Combine(::testing::Values(Colour{"red", red}, Colour{"green", green}, Colour{"blue", blue},
                                         Colour{"white", white}, Colour{"black", black},
                                         Colour{"grey", 0xFF808080u}),
                       ::testing::Values("bt601_tv", "bt601_pc", "bt709_tv", "bt709_pc")),
    [](const ::testing::TestParamInfo<VideoSolidColour::ParamType>& p)
    { return std::string(std::get<0>(p.param).name) + "_" + std::get<1>(p.param); });

// --- Seeking ------------------------------------------------------------------------------------

// ramp_320x240.mp4: 20 fps, 3 s; frame N has luma 16 + 3N at limited range, which shows as grey
// 3N * 255 / 219.
constexpr double rampRate = 20.0;
constexpr int rampFrames = 60;

int rampGrey(int n) { return static_cast<int>(std::lround(3.0 * n * 255.0 / 219.0)); }

// The ramp frame a picture shows, or -1 when it is no grey of the ramp.
int rampIndexShown(const VideoFrame& frame)
{
    const auto centre = pixel(frame, frame.width / 2, frame.height / 2);
    for (int n = 0; n < rampFrames; ++n)
        if (colourNear(centre, 0xFF000000u | static_cast<std::uint32_t>(rampGrey(n)) * 0x010101u, 1))
            return n;
    return -1;
}

// The frame on show covers the request: it starts at or before it and ends after it.
bool covers(const VideoFrame& frame, double seconds)
{
    return frame.time <= seconds + 1e-6 && seconds < frame.time + 1.0 / rampRate - 1e-6;
}

class VideoSeeking : public ::testing::Test
{
protected:
    virtual const char* clip() const { return "ramp_320x240.mp4"; }
    virtual double duration() const { return rampFrames / rampRate; }

    void SetUp() override
    {
        juce::String error;
        ASSERT_TRUE(decoder.open(media(clip()), error)) << error;
        ASSERT_NEAR(decoder.getVideoInfo().durationSeconds, duration(), 1e-3);
        // The thread starts at time 0; take that frame first, so each later request is answered
        // by exactly one new frame.
        showAndCheck(0.0, 0.0);
    }

    // Requests a time and waits for the frame that covers the (clamped) target; checks that its
    // picture is the ramp frame of its time stamp and that it is the only frame published since
    // the last one.
    void showAndCheck(double request, double target)
    {
        decoder.setRequestedTime(request);
        const auto frame = waitForFrame(decoder, [&](const VideoFrame& f) { return covers(f, target); });
        ASSERT_NE(frame, nullptr) << "no frame for request " << request << " (decoder error: \""
                                  << decoder.getLastError() << "\")";
        ASSERT_TRUE(covers(*frame, target)) << "request " << request << ": the frame on show starts at "
                                            << frame->time << ", which does not cover " << target;
        ASSERT_TRUE(isWellFormed(*frame));
        EXPECT_EQ(rampIndexShown(*frame), static_cast<int>(std::floor(target * rampRate)))
            << "request " << request << ": the picture is not the frame of time " << frame->time;
        // One request, one frame: the samples before the target are skipped, not shown.
        EXPECT_EQ(frame->sequence, lastSequence + 1) << "request " << request;
        lastSequence = frame->sequence;
        shown = frame;
    }

    VideoDecoder decoder;
    std::uint64_t lastSequence = 0;
    FramePtr shown;
};

TEST_F(VideoSeeking, FollowsRequestsForwardAndBackwardWithThePictureOfTheRequestedTime)
{
    // Mid-frame times, so the covering frame is floor(t * 20): a jump of more than a second, a
    // step of less than a second (read on), backward jumps large and small, a long forward jump
    // and a return to the start.
    const double requests[] = {1.525, 1.875, 0.425, 0.375, 2.625, 2.975, 1.025, 0.0};
    for (const double t : requests)
    {
        showAndCheck(t, t);
        if (HasFatalFailure())
            return;
    }
}

TEST_F(VideoSeeking, ClampsRequestsOutsideTheVideoToItsFirstAndLastFrames)
{
    showAndCheck(1.025, 1.025);
    ASSERT_FALSE(HasFatalFailure());
    // Below 0 the target is 0; beyond the end it is duration - 0.001, inside the last frame.
    showAndCheck(-5.0, 0.0);
    ASSERT_FALSE(HasFatalFailure());
    showAndCheck(1000.0, rampFrames / rampRate - 0.001);
}

TEST_F(VideoSeeking, KeepsTheLastFrameAtTheEndAndSeeksBackWhenAskedTo)
{
    showAndCheck(rampFrames / rampRate, rampFrames / rampRate - 0.001);
    ASSERT_FALSE(HasFatalFailure());
    const auto last = shown;
    decoder.setRequestedTime(50.0);
    EXPECT_TRUE(staysOnShow(decoder, last));

    showAndCheck(0.625, 0.625);
}

TEST_F(VideoSeeking, SequenceNumbersKeepRisingAcrossCloseAndOpen)
{
    showAndCheck(1.225, 1.225);
    ASSERT_FALSE(HasFatalFailure());

    decoder.close();
    EXPECT_EQ(decoder.getLatestFrame(), nullptr);
    juce::String error;
    ASSERT_TRUE(decoder.open(media("ramp_320x240.mp4"), error)) << error;
    // The request survives the close: the new thread starts where the old one was.
    showAndCheck(1.225, 1.225);
    ASSERT_FALSE(HasFatalFailure());
    showAndCheck(0.725, 0.725);
}

// The ramp's first 2 s under a 3 s soundtrack: a request past the last frame reads to the end of
// the stream without finding a frame that covers it.
class VideoPastItsLastFrame : public VideoSeeking
{
protected:
    const char* clip() const override { return "ramp_2s_audio_3s.mp4"; }
    double duration() const override { return 3.0; }
};

TEST_F(VideoPastItsLastFrame, ShowsTheLastFrameAndSeeksBackWhenARequestMovesBeforeIt)
{
    showAndCheck(1.525, 1.525);
    ASSERT_FALSE(HasFatalFailure());

    // Past the last frame (1.95 s to 2 s) the stream ends without a frame that covers the request:
    // the last frame is what the clip shows there.
    decoder.setRequestedTime(2.5);
    const auto last = waitForFrame(decoder, [](const VideoFrame& f) { return std::abs(f.time - 1.95) < 1e-6; });
    ASSERT_NE(last, nullptr);
    ASSERT_NEAR(last->time, 1.95, 1e-6) << "(decoder error: \"" << decoder.getLastError() << "\")";
    EXPECT_EQ(rampIndexShown(*last), rampFrames * 2 / 3 - 1);
    EXPECT_EQ(last->sequence, lastSequence + 1);
    lastSequence = last->sequence;
    EXPECT_TRUE(staysOnShow(decoder, last));
    // From the last frame on, nothing else is decoded.
    decoder.setRequestedTime(1.975);
    EXPECT_TRUE(staysOnShow(decoder, last));

    // Before it, decoding resumes.
    showAndCheck(1.725, 1.725);
    ASSERT_FALSE(HasFatalFailure());
    showAndCheck(0.425, 0.425);
}

// one_keyframe_60fps.mp4: a single key frame at 0, so a request is decoded from the start of the
// clip, and frame N shows luma 16 + floor(N / 15).
TEST(VideoWithOneKeyFrame, ReachesTimesMoreThanTwoThousandFramesPastIt)
{
    VideoDecoder decoder;
    juce::String error;
    ASSERT_TRUE(decoder.open(media("one_keyframe_60fps.mp4"), error)) << error;
    // 2,280 frames in; then 2.5 s further on (beyond a second, yet no key frame to seek to); then back.
    for (const double request : {38.0125, 40.5125, 12.0125})
    {
        decoder.setRequestedTime(request);
        const auto coversRequest = [request](const VideoFrame& f)
        { return f.time <= request + 1e-6 && request < f.time + 1.0 / 60.0 - 1e-6; };
        const auto frame = waitForFrame(decoder, coversRequest);
        ASSERT_NE(frame, nullptr) << "no frame at all (decoder error: \"" << decoder.getLastError() << "\")";
        ASSERT_TRUE(coversRequest(*frame)) << "request " << request << ": the frame on show starts at "
                                           << frame->time;
        ASSERT_TRUE(isWellFormed(*frame));
        const int quarter = static_cast<int>(std::floor(request * 60.0)) / 15;
        const auto level = static_cast<std::uint32_t>(std::lround(quarter * 255.0 / 219.0));
        EXPECT_TRUE(colourNear(pixel(*frame, frame->width / 2, frame->height / 2), 0xFF000000u | level * 0x010101u, 1))
            << "request " << request;
    }
}

class VideoWithoutDuration : public ::testing::TestWithParam<const char*>
{
};

TEST_P(VideoWithoutDuration, ShowsItsFirstFrameWhateverIsRequested)
{
    VideoDecoder decoder;
    juce::String error;
    ASSERT_TRUE(decoder.open(media(GetParam()), error)) << error;
    const auto info = decoder.getVideoInfo();
    EXPECT_TRUE(info.hasVideo);
    EXPECT_EQ(info.durationSeconds, 0.0);
    EXPECT_EQ(decoder.getDurationSeconds(), 0.0);
    EXPECT_EQ(info.frameWidth, 320);
    EXPECT_EQ(info.frameHeight, 240);

    decoder.setRequestedTime(1.525);
    const auto first = waitForAnyFrame(decoder);
    ASSERT_NE(first, nullptr) << " (decoder error: \"" << decoder.getLastError() << "\")";
    ASSERT_TRUE(isWellFormed(*first));
    EXPECT_EQ(rampIndexShown(*first), 0);
    EXPECT_TRUE(staysOnShow(decoder, first));

    decoder.setRequestedTime(2.5);
    EXPECT_TRUE(staysOnShow(decoder, first));
}

// The ramp clip's stream, as live Matroska and as raw H.264: libavformat knows no duration for
// either.
INSTANTIATE_TEST_SUITE_P(Containers, VideoWithoutDuration,
                         ::testing::Values("ramp_noduration.mp4", "ramp_rawh264.mp4"));

// --- Files that cannot be played -----------------------------------------------------------------

struct OpenFailureCase
{
    const char* file;
    const char* sentence; // null: "File not found: " and the full path
};

void PrintTo(const OpenFailureCase& c, std::ostream* os) { *os << c.file; }

// Pictures beyond what Windows' decoders take: a side over 8192, more pixels than 8192 x 4320.
const char* const tooLarge8208x64 =
    "The video's picture is 8208 x 64 pixels, more than the 8192 x 4320 that Windows can decode.";
const char* const tooLarge4336x8192 =
    "The video's picture is 4336 x 8192 pixels, more than the 8192 x 4320 that Windows can decode.";
const char* const tooLarge8200x32 =
    "The video's picture is 8200 x 32 pixels, more than the 8192 x 4320 that Windows can decode.";

class VideoOpenFailure : public ::testing::TestWithParam<OpenFailureCase>
{
};

TEST_P(VideoOpenFailure, ReportsTheSentenceAndLeavesTheVideoOnShowPlaying)
{
    const auto& c = GetParam();
    VideoDecoder decoder;
    juce::String error;
    // A video is open and on show first: the failed open must leave it as it was.
    const auto playing = media("quad_320x240.mp4");
    ASSERT_TRUE(decoder.open(playing, error)) << error;
    const auto shown = waitForAnyFrame(decoder);
    ASSERT_NE(shown, nullptr);
    const auto before = decoder.getVideoInfo();

    const auto file = media(c.file);
    error = "unchanged";
    EXPECT_FALSE(decoder.open(file, error));
    EXPECT_EQ(error,
              c.sentence != nullptr ? juce::String(c.sentence) : "File not found: " + file.getFullPathName());

    const auto info = decoder.getVideoInfo();
    EXPECT_TRUE(info.hasVideo);
    EXPECT_EQ(info.durationSeconds, before.durationSeconds);
    EXPECT_EQ(info.videoWidth, before.videoWidth);
    EXPECT_EQ(info.videoHeight, before.videoHeight);
    EXPECT_EQ(decoder.getVideoFile(), playing);
    EXPECT_EQ(decoder.getDurationSeconds(), before.durationSeconds);
    EXPECT_TRUE(decoder.isThreadRunning());
    EXPECT_NE(decoder.getLatestFrame(), nullptr);

    // It goes on decoding: a frame of another time arrives.
    decoder.setRequestedTime(before.durationSeconds / 2.0);
    const auto later =
        waitForFrame(decoder, [&](const VideoFrame& f) { return f.sequence > shown->sequence; });
    ASSERT_NE(later, nullptr);
    EXPECT_GT(later->sequence, shown->sequence);
}

INSTANTIATE_TEST_SUITE_P(
    Files, VideoOpenFailure,
    ::testing::Values(OpenFailureCase{"no_such_clip.mp4", nullptr},
                      OpenFailureCase{"random.mp4", codecSentence},
                      OpenFailureCase{"unknown_codec.mp4", "The file's codec (zzzz) could not be decoded."},
                      OpenFailureCase{"silence_48k_10min.mp4", "The file contains no video track."},
                      OpenFailureCase{"size_8208x64.mp4", tooLarge8208x64},
                      OpenFailureCase{"size_4336x8192.mp4", tooLarge4336x8192},
                      OpenFailureCase{"size_8200x32.mov", tooLarge8200x32}));

TEST(VideoTruncatedFile, PlaysWhatItHasOrFailsWithASentence)
{
    // The first half of a fast-start MP4: the index promises 3 s, the data stops part way.
    VideoDecoder decoder;
    juce::String error;
    if (!decoder.open(media("truncated.mp4"), error))
    {
        EXPECT_TRUE(error.isNotEmpty());
        EXPECT_FALSE(decoder.getVideoInfo().hasVideo);
        return;
    }

    decoder.setRequestedTime(0.0);
    const auto first = waitForAnyFrame(decoder);
    ASSERT_NE(first, nullptr) << "the frames that are there were not shown"
                              << " (decoder error: \"" << decoder.getLastError() << "\")";
    ASSERT_TRUE(isWellFormed(*first));
    EXPECT_EQ(rampIndexShown(*first), 0);

    // Past the data, then back; whatever the decoder makes of it, what it shows stays well formed.
    for (const double t : {2.5, 0.2, 2.9, 0.0})
    {
        decoder.setRequestedTime(t);
        for (int poll = 0; poll < 50; ++poll)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
            if (const auto frame = decoder.getLatestFrame())
            {
                ASSERT_TRUE(isWellFormed(*frame));
            }
        }
    }
    decoder.close();
    EXPECT_FALSE(decoder.isThreadRunning());

    ASSERT_TRUE(decoder.open(media("quad_320x240.mp4"), error)) << error;
    EXPECT_NE(waitForAnyFrame(decoder), nullptr) << "the decoder does not play again after the broken file";
}

TEST(VideoFileTypes, AreTheThreeVideoExtensionsInAnyCase)
{
    const struct
    {
        const char* path;
        bool isVideo;
    } cases[] = {{"/clips/a.mp4", true}, {"/clips/b.MOV", true},      {"/clips/c.m4v", true},
                 {"/clips/d.Mp4", true}, {"/clips/e.wav", false},     {"/clips/f.mkv", false},
                 {"/clips/g", false},    {"/clips/h.mp4.wav", false}, {"/clips.mp4/i", false}};
    for (const auto& c : cases)
        EXPECT_EQ(VideoDecoder::isVideoFile(juce::File(c.path)), c.isVideo) << c.path;
}

// --- Soundtrack extraction -----------------------------------------------------------------------

// Amplitude of one frequency in a signal: a single DFT bin. Over more than a second of signal the
// leakage between the probe frequencies stays far below the thresholds used.
double toneAmplitude(const float* samples, int count, double rate, double frequency)
{
    double re = 0.0, im = 0.0;
    const double step = 2.0 * juce::MathConstants<double>::pi * frequency / rate;
    for (int i = 0; i < count; ++i)
    {
        re += static_cast<double>(samples[i]) * std::cos(step * i);
        im += static_cast<double>(samples[i]) * std::sin(step * i);
    }
    return 2.0 * std::sqrt(re * re + im * im) / count;
}

struct SoundtrackCase
{
    const char* file;
    int channels;
    double sampleRate;
    std::vector<double> toneOfChannel; // the one tone each output channel must carry
};

void PrintTo(const SoundtrackCase& c, std::ostream* os) { *os << c.file; }

class Soundtrack : public ::testing::TestWithParam<SoundtrackCase>
{
};

TEST_P(Soundtrack, HoldsTheStreamsFirstChannelsAtItsOwnRate)
{
    const auto& c = GetParam();
    juce::AudioBuffer<float> out;
    double rate = 0.0;
    juce::String error;
    ASSERT_TRUE(VideoDecoder::extractAudioTrack(media(c.file), out, rate, 180.0, error)) << error;

    EXPECT_EQ(rate, c.sampleRate);
    ASSERT_EQ(out.getNumChannels(), c.channels);
    // Each clip's soundtrack is 2 s; AAC may carry up to a frame of padding at either end.
    EXPECT_NEAR(out.getNumSamples(), 2.0 * c.sampleRate, 2048.0);

    // The sines were generated at 1/8 of full scale. A channel must carry its own tone and none
    // of the others that the file holds: no downmix, no reordering.
    const double probes[] = {440.0, 1000.0, 2000.0, 3000.0, 5000.0};
    for (int ch = 0; ch < out.getNumChannels(); ++ch)
    {
        const float* samples = out.getReadPointer(ch);
        const int n = out.getNumSamples();
        ASSERT_TRUE(std::all_of(samples, samples + n,
                                [](float s) { return std::isfinite(s) && std::abs(s) <= 1.5f; }))
            << "channel " << ch;
        // Skip the first and last 0.1 s, where the encoder fades in and out.
        const int skip = static_cast<int>(0.1 * c.sampleRate);
        for (const double f : probes)
        {
            const double a = toneAmplitude(samples + skip, n - 2 * skip, rate, f);
            if (f == c.toneOfChannel[static_cast<size_t>(ch)])
                EXPECT_NEAR(a, 0.125, 0.03) << "channel " << ch << " at " << f << " Hz";
            else
                EXPECT_LT(a, 0.01) << "channel " << ch << " carries " << f << " Hz";
        }
    }
}

// The 5.1 clip carries FL 440 Hz, FR 1000 Hz, FC 3000 Hz, a silent LFE, BL 2000 Hz, BR 5000 Hz.
INSTANTIATE_TEST_SUITE_P(Layouts, Soundtrack,
                         ::testing::Values(SoundtrackCase{"tone_mono_44k.mp4", 1, 44100.0, {440.0}},
                                           SoundtrackCase{"tone_stereo_44k.mov", 2, 44100.0, {440.0, 1000.0}},
                                           SoundtrackCase{"tone_stereo_48k.m4v", 2, 48000.0, {440.0, 1000.0}},
                                           SoundtrackCase{"tone_51_48k.mp4", 2, 48000.0, {440.0, 1000.0}}));

struct SoundtrackCutCase
{
    const char* file;
    double maxSeconds;
    int channels;
    int samples; // rate x maxSeconds
};

void PrintTo(const SoundtrackCutCase& c, std::ostream* os) { *os << c.file << " cut at " << c.maxSeconds; }

class SoundtrackCut : public ::testing::TestWithParam<SoundtrackCutCase>
{
};

TEST_P(SoundtrackCut, StopsAtExactlyTheLimit)
{
    const auto& c = GetParam();
    juce::AudioBuffer<float> out;
    double rate = 0.0;
    juce::String error;
    ASSERT_TRUE(VideoDecoder::extractAudioTrack(media(c.file), out, rate, c.maxSeconds, error)) << error;
    EXPECT_EQ(out.getNumChannels(), c.channels);
    EXPECT_EQ(out.getNumSamples(), c.samples);
}

INSTANTIATE_TEST_SUITE_P(Limits, SoundtrackCut,
                         ::testing::Values(SoundtrackCutCase{"silence_48k_10min.mp4", 180.0, 1, 180 * 48000},
                                           SoundtrackCutCase{"tone_mono_44k.mp4", 0.5, 1, 22050},
                                           SoundtrackCutCase{"tone_51_48k.mp4", 1.0, 2, 48000}));

struct SoundtrackFailureCase
{
    const char* file;
    const char* sentence;
};

void PrintTo(const SoundtrackFailureCase& c, std::ostream* os) { *os << c.file; }

class SoundtrackFailure : public ::testing::TestWithParam<SoundtrackFailureCase>
{
};

TEST_P(SoundtrackFailure, ReportsTheSentenceAndLeavesTheOutputsAlone)
{
    const auto& c = GetParam();
    juce::AudioBuffer<float> out(3, 7);
    out.clear();
    out.setSample(2, 6, 0.25f);
    double rate = 12345.0;
    juce::String error;
    EXPECT_FALSE(VideoDecoder::extractAudioTrack(media(c.file), out, rate, 180.0, error));
    EXPECT_EQ(error, juce::String(c.sentence));
    EXPECT_EQ(rate, 12345.0);
    EXPECT_EQ(out.getNumChannels(), 3);
    EXPECT_EQ(out.getNumSamples(), 7);
    EXPECT_EQ(out.getSample(2, 6), 0.25f);
}

// There is no existence test before the reader: a missing file fails there, with the code of
// ERROR_FILE_NOT_FOUND.
INSTANTIATE_TEST_SUITE_P(
    Files, SoundtrackFailure,
    ::testing::Values(SoundtrackFailureCase{"quad_320x240.mp4", "This video has no audio track."},
                      SoundtrackFailureCase{"no_such_clip.mp4", "Could not open the file. (0x80070002)"},
                      SoundtrackFailureCase{"random.mp4", codecSentence}));

#if !JUCE_WINDOWS
// A FIFO would block its reader until somebody writes, a device reads without end: neither is
// opened, and each fails as a missing file does.
TEST(OnlyRegularFiles, NeitherTheDecoderNorTheSoundtrackOpensAFifoOrADevice)
{
    const crv::testing::TempFolder folder;
    const crv::testing::FifoWatch fifo(folder["fifo.mp4"]);
    ASSERT_TRUE(fifo.made());
    const auto device = folder["zero.mp4"];
    ASSERT_TRUE(juce::File("/dev/zero").createSymbolicLink(device, true));

    for (const auto& file : {folder["fifo.mp4"], device})
    {
        SCOPED_TRACE(file.getFileName());
        VideoDecoder decoder;
        juce::String error;
        EXPECT_FALSE(decoder.open(file, error));
        EXPECT_EQ(error, "File not found: " + file.getFullPathName());

        juce::AudioBuffer<float> out;
        double rate = 0.0;
        error = {};
        EXPECT_FALSE(VideoDecoder::extractAudioTrack(file, out, rate, 180.0, error));
        EXPECT_EQ(error, juce::String("Could not open the file. (0x80070002)"));
    }
    EXPECT_EQ(fifo.readersFound(), 0);
}
#endif

TEST(SoundtrackWhileDecoding, DoesNotDisturbTheOpenVideo)
{
    VideoDecoder decoder;
    juce::String error;
    ASSERT_TRUE(decoder.open(media("tone_stereo_48k.m4v"), error)) << error;
    ASSERT_NE(waitForAnyFrame(decoder), nullptr);

    juce::AudioBuffer<float> out;
    double rate = 0.0;
    ASSERT_TRUE(VideoDecoder::extractAudioTrack(media("tone_stereo_48k.m4v"), out, rate, 180.0, error))
        << error;
    EXPECT_EQ(out.getNumChannels(), 2);

    EXPECT_TRUE(decoder.getVideoInfo().hasVideo);
    decoder.setRequestedTime(1.55);
    const auto frame = waitForFrame(decoder, [](const VideoFrame& f) { return f.time >= 1.45; });
    ASSERT_NE(frame, nullptr) << " (decoder error: \"" << decoder.getLastError() << "\")";
    EXPECT_GE(frame->time, 1.45) << "the video stopped following requests";
}

// --- Stress: the decoding thread against readers, seeks and reopening --------------------------

// What a reader saw when it took a frame, to check later that the frame did not change under it.
struct HeldFrame
{
    FramePtr frame;
    std::uint64_t sequence;
    double time;
    std::uint64_t checksum;
};

std::uint64_t checksum(const VideoFrame& frame)
{
    std::uint64_t h = 1469598103934665603ull;
    for (const auto p : frame.pixels)
        h = (h ^ p) * 1099511628211ull;
    return h ^ static_cast<std::uint64_t>(frame.width) << 32 ^ static_cast<std::uint64_t>(frame.height);
}

// One reader's view: every frame well formed and opaque, sequence numbers rising, held frames
// unchanged. Returns false (with failures recorded) at the first fault.
class FrameWatcher
{
public:
    bool look(const FramePtr& frame)
    {
        if (frame == nullptr)
            return true;
        if (!isWellFormed(*frame))
        {
            ADD_FAILURE() << "ill-formed frame " << frame->sequence;
            return false;
        }
        if (frame->sequence == lastSequence)
            return true;
        if (frame->sequence < lastSequence)
        {
            ADD_FAILURE() << "sequence went from " << lastSequence << " back to " << frame->sequence;
            return false;
        }
        lastSequence = frame->sequence;
        ++distinctFrames;
        if (std::any_of(frame->pixels.begin(), frame->pixels.end(),
                        [](std::uint32_t p) { return p >> 24 != 0xFFu; }))
        {
            ADD_FAILURE() << "frame " << frame->sequence << " has pixels that are not opaque";
            return false;
        }
        // Holding more frames than the pool has makes the decoder allocate past it.
        held.push_back({frame, frame->sequence, frame->time, checksum(*frame)});
        if (held.size() > 10)
            held.pop_front();
        return checkHeld();
    }

    bool checkHeld() const
    {
        for (const auto& h : held)
            if (h.frame->sequence != h.sequence || h.frame->time != h.time ||
                checksum(*h.frame) != h.checksum)
            {
                ADD_FAILURE() << "frame " << h.sequence << " changed while it was held";
                return false;
            }
        return true;
    }

    std::uint64_t lastSequence = 0;
    int distinctFrames = 0;
    std::deque<HeldFrame> held;
};

TEST(VideoDecoderStress, SeeksAndReadsFromAnotherThreadWhileTheVideoIsReopened)
{
    VideoDecoder decoder;
    std::atomic<bool> stop{false};
    std::atomic<bool> analyserFailed{false};
    std::atomic<int> analyserFrames{0};

    // The analyser's part: requests that jump back and forth (also outside the video), and frames
    // taken, held and read, through every close and open on the test thread.
    std::thread analyser(
        [&]
        {
            const double requests[] = {0.0, 1.7, 0.3, 1.95, -1.0, 5.0, 0.9, 1.1, 0.05, 1.4, 0.6, 2.5};
            FrameWatcher watcher;
            for (size_t i = 0; !stop.load() && !analyserFailed.load(); ++i)
            {
                decoder.setRequestedTime(requests[i % std::size(requests)]);
                for (int k = 0; k < 3; ++k)
                {
                    if (!watcher.look(decoder.getLatestFrame()))
                        analyserFailed = true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                (void)decoder.getDurationSeconds();
            }
            analyserFrames = watcher.distinctFrames;
        });
    // Joined on every way out, a failed assertion's too: a thread still joinable when the test
    // returns would end the whole program.
    struct Joiner
    {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Joiner()
        {
            stop = true;
            if (thread.joinable())
                thread.join();
        }
    } joiner{stop, analyser};

    // The message thread's part: open, read frames of this clip, close; several times over two clips.
    const char* clips[] = {"quad_1280x720.mov", "ramp_320x240.mp4"};
    FrameWatcher watcher;
    for (int cycle = 0; cycle < 8 && !analyserFailed.load(); ++cycle)
    {
        juce::String error;
        ASSERT_TRUE(decoder.open(media(clips[cycle % 2]), error)) << error;
        const auto info = decoder.getVideoInfo();
        const auto first = waitForAnyFrame(decoder);
        ASSERT_NE(first, nullptr) << "cycle " << cycle << " (decoder error: \"" << decoder.getLastError()
                                  << "\")";

        for (int poll = 0; poll < 150; ++poll)
        {
            const auto frame = decoder.getLatestFrame();
            ASSERT_NE(frame, nullptr) << "the frame went away while the video was open";
            ASSERT_EQ(frame->width, info.frameWidth) << "a frame of another video, cycle " << cycle;
            ASSERT_EQ(frame->height, info.frameHeight) << "a frame of another video, cycle " << cycle;
            ASSERT_TRUE(watcher.look(frame));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }

        decoder.close();
        EXPECT_FALSE(decoder.isThreadRunning()) << "cycle " << cycle;
        EXPECT_EQ(decoder.getLatestFrame(), nullptr) << "cycle " << cycle;
        ASSERT_TRUE(watcher.checkHeld());
    }

    stop = true;
    analyser.join();
    EXPECT_FALSE(analyserFailed.load());
    EXPECT_GT(watcher.distinctFrames, 8) << "the decoder hardly followed the requests";
    EXPECT_GT(analyserFrames.load(), 8) << "the analyser hardly saw a frame";
}

} // namespace
