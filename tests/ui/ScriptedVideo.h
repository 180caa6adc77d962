#pragma once

// A real decoder fed with generated frames: the file it opens is an empty clip.mp4, and every
// source reader it asks for is a scripted one that delivers uniform RGB32 pictures, frame n at
// n / 10 s in the colour the test chose for it.

#include "mf/MfObjects.h"
#include "ScriptedSourceReader.h"
#include "TestSupport.h"
#include "VideoDecoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace crv::testing
{
class ScriptedVideo
{
public:
    // colourOf(n): the 0xFFRRGGBB colour of frame n.
    ScriptedVideo (int width, int height, std::function<std::uint32_t (int)> colourOf, int frameCount = 20)
        : ScriptedVideo (frameCount, [=] (int n) { return crv::test::Rgb32Picture::uniform (width, height, colourOf (n)); })
    {
    }

    // pictureOf(n): the picture of frame n, every frame of the same size.
    ScriptedVideo (int frameCount, const std::function<crv::test::Rgb32Picture (int)>& pictureOf)
    {
        std::vector<crv::test::Rgb32Picture> pictures;
        for (int n = 0; n < frameCount; ++n)
            pictures.push_back (pictureOf (n));
        const auto width = (UINT32) pictures.front().width, height = (UINT32) pictures.front().height;
        config.currentType = crv::test::makeVideoType (MFVideoFormat_RGB32, width, height);
        config.subtypeResults = { { MFVideoFormat_NV12, MF_E_INVALIDMEDIATYPE } };
        config.nativeType = crv::test::makeVideoType (MFVideoFormat_NV12, width, height);
        config.nativeType->SetUINT64 (MF_MT_FRAME_RATE, crv::test::packPair (10, 1));
        config.setDurationSeconds (frameCount / 10.0);
        for (int n = 0; n < frameCount; ++n)
            config.frames.push_back (crv::test::sampleStep (crv::test::makeRgb32Buffer (pictures[(size_t) n]), n / 10.0, 0.1));

        clip = folder["clip.mp4"];
        EXPECT_TRUE (clip.create());
        crv::mf::setSourceReaderFactory (
            [this] (const wchar_t*, IMFAttributes*, IMFSourceReader** reader)
            {
                *reader = crv::test::ScriptedSourceReader::create (config);
                return S_OK;
            });
    }

    ~ScriptedVideo()
    {
        decoder.close();
        crv::mf::setSourceReaderFactory ({});
    }

    ScriptedVideo (const ScriptedVideo&) = delete;
    ScriptedVideo& operator= (const ScriptedVideo&) = delete;

    bool open()
    {
        juce::String error;
        const bool ok = decoder.open (clip, error);
        EXPECT_TRUE (ok) << error;
        return ok;
    }

    // Asks for frame n and waits until the decoder shows it.
    std::shared_ptr<crv::VideoFrame> showFrame (int n)
    {
        decoder.setRequestedTime (n / 10.0 + 0.05);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        for (;;)
        {
            auto frame = decoder.getLatestFrame();
            if (frame != nullptr && std::abs (frame->time - n / 10.0) < 1e-9)
                return frame;
            if (std::chrono::steady_clock::now() > deadline)
            {
                ADD_FAILURE() << "frame " << n << " did not arrive";
                return frame;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    crv::VideoDecoder decoder;

private:
    TempFolder folder { "corvalune-ui-video" };
    juce::File clip;
    crv::test::ReaderConfig config;
};
} // namespace crv::testing
