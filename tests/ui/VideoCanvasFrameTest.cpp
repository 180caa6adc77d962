// The canvas's frame path: what it copies from the decoder and when. The image is replaced only
// when a frame with a new sequence number arrives, re-created only when the size changes, and a
// frame that is missing or inconsistent leaves no image (the placeholder shows).

#include "ScriptedVideo.h"
#include "VideoCanvas.h"
#include "VideoViewTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using crv::testing::ParameterHost;
using crv::ui::VideoCanvas;

namespace
{
std::shared_ptr<crv::VideoFrame> uniformFrame (int width, int height, std::uint64_t sequence, std::uint32_t colour)
{
    auto frame = std::make_shared<crv::VideoFrame>();
    frame->width = width;
    frame->height = height;
    frame->sequence = sequence;
    frame->pixels.assign (static_cast<size_t> (width) * static_cast<size_t> (height), colour);
    return frame;
}

const juce::Colour marker { 0xFF123456 };

TEST (CanvasFrameCopy, ReplacesPixelsOnANewSequenceAndTheImageOnANewSize)
{
    juce::Image image;
    std::uint64_t sequence = 0;

    const auto first = uniformFrame (4, 2, 5, 0xFF102030);
    first->pixels[7] = 0xFFA0B0C0; // bottom-right: rows are copied in order
    VideoCanvas::copyFrameIntoImage (first.get(), image, sequence);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 4);
    EXPECT_EQ (image.getHeight(), 2);
    EXPECT_EQ (sequence, 5u);
    EXPECT_EQ (image.getPixelAt (0, 0).getARGB(), 0xFF102030u);
    EXPECT_EQ (image.getPixelAt (3, 1).getARGB(), 0xFFA0B0C0u);
    const auto* storage = image.getPixelData();

    // The same sequence again copies nothing.
    image.setPixelAt (0, 0, marker);
    VideoCanvas::copyFrameIntoImage (first.get(), image, sequence);
    EXPECT_EQ (image.getPixelAt (0, 0), marker);

    // A new frame of the same size lands in the same image.
    VideoCanvas::copyFrameIntoImage (uniformFrame (4, 2, 6, 0xFF405060).get(), image, sequence);
    EXPECT_EQ (image.getPixelData(), storage);
    EXPECT_EQ (image.getPixelAt (0, 0).getARGB(), 0xFF405060u);
    EXPECT_EQ (sequence, 6u);

    // A new size makes a new image.
    const auto taller = uniformFrame (2, 3, 7, 0xFF708090);
    VideoCanvas::copyFrameIntoImage (taller.get(), image, sequence);
    EXPECT_NE (image.getPixelData(), storage);
    EXPECT_EQ (image.getWidth(), 2);
    EXPECT_EQ (image.getHeight(), 3);
    EXPECT_EQ (image.getPixelAt (1, 2).getARGB(), 0xFF708090u);
}

TEST (CanvasFrameCopy, AMissingOrInconsistentFrameLeavesNoImage)
{
    struct Case
    {
        const char* what;
        std::shared_ptr<crv::VideoFrame> frame;
    };
    auto shortOfPixels = uniformFrame (4, 2, 9, 0xFF000000);
    shortOfPixels->pixels.pop_back();
    auto extraPixels = uniformFrame (4, 2, 10, 0xFF000000);
    extraPixels->pixels.push_back (0xFF000000);
    auto noWidth = uniformFrame (0, 2, 11, 0xFF000000);
    auto negative = uniformFrame (1, 1, 12, 0xFF000000);
    negative->width = -1;
    negative->height = -1;
    const Case cases[] = {
        { "no frame", nullptr },           { "a pixel short", shortOfPixels }, { "a pixel too many", extraPixels },
        { "no width", noWidth },           { "negative sizes", negative },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::Image image;
        std::uint64_t sequence = 0;
        const auto good = uniformFrame (4, 2, 3, 0xFF445566);
        VideoCanvas::copyFrameIntoImage (good.get(), image, sequence);
        ASSERT_TRUE (image.isValid());

        VideoCanvas::copyFrameIntoImage (c.frame.get(), image, sequence);
        EXPECT_FALSE (image.isValid());
        EXPECT_EQ (sequence, 0u);

        // The good frame shows again once it is offered, although its sequence has not changed.
        VideoCanvas::copyFrameIntoImage (good.get(), image, sequence);
        EXPECT_TRUE (image.isValid());
        EXPECT_EQ (sequence, 3u);
    }
}

TEST (CanvasFrames, TheCanvasCopiesEachDecodedFrameOnce)
{
    crv::testing::ScriptedVideo video (64, 36, [] (int n) { return 0xFF000000u | (std::uint32_t) (n * 0x0A0B0C); });
    ParameterHost host;
    VideoCanvas canvas (host.tree, video.decoder);
    canvas.setBounds (0, 0, 640, 360);
    const crv::AnalysisSnapshot analysis;

    canvas.update (analysis);
    EXPECT_FALSE (canvas.getFrameImage().isValid()) << "nothing decoded yet";

    ASSERT_TRUE (video.open());
    ASSERT_TRUE (video.showFrame (1));
    canvas.update (analysis);
    juce::Image shown = canvas.getFrameImage(); // shares the canvas's pixels
    ASSERT_TRUE (shown.isValid());
    EXPECT_EQ (shown.getWidth(), 64);
    EXPECT_EQ (shown.getHeight(), 36);
    EXPECT_EQ (shown.getPixelAt (5, 5).getARGB(), 0xFF0A0B0Cu);
    const auto* storage = shown.getPixelData();

    // Ticks without a new frame leave the pixels alone.
    shown.setPixelAt (5, 5, marker);
    canvas.update (analysis);
    canvas.update (analysis);
    EXPECT_EQ (canvas.getFrameImage().getPixelAt (5, 5), marker);

    ASSERT_TRUE (video.showFrame (4));
    canvas.update (analysis);
    EXPECT_EQ (canvas.getFrameImage().getPixelData(), storage);
    EXPECT_EQ (canvas.getFrameImage().getPixelAt (5, 5).getARGB(), 0xFF282C30u);

    // Closing the video takes the frame away: the canvas drops its image.
    video.decoder.close();
    canvas.update (analysis);
    EXPECT_FALSE (canvas.getFrameImage().isValid());
    EXPECT_EQ (canvas.getVideoBounds(), juce::Rectangle<float> (640.0f, 360.0f));
}
} // namespace
