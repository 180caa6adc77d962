// Damaged, lying and disguised media handed to the processor's real loading code. Each file must
// either be refused with one of the loading sentences or play what it can; nothing may crash or
// hang, and what was loaded before must go on working: a refused sample or video leaves the good
// one playing (and the good video, opened again after each case, decodes as before). Run under
// AddressSanitizer, this also catches leaks on every refusal path.

#include "CorvaluneProcessor.h"
#include "ProcessorTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>

namespace
{

using crv::testing::runFfmpeg;
using crv::testing::runUntil;
using crv::testing::TempFolder;

// What FFmpeg makes of a file it cannot read at all, and of one whose codec it cannot decode.
const juce::String codecSentence = "The file's format or codec could not be decoded.";
juce::String codecSentenceNaming(const char* codec)
{
    return "The file's codec (" + juce::String(codec) + ") could not be decoded.";
}
const juce::String noVideoTrack = "The file contains no video track.";
const juce::String noAudioTrack = "This video has no audio track.";
const juce::String unsupportedAudio = "Unsupported or unreadable audio file.";

juce::MemoryBlock readAll(const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    return bytes;
}

bool writeAll(const juce::File& file, const juce::MemoryBlock& bytes)
{
    return file.replaceWithData(bytes.getData(), bytes.getSize());
}

bool writeNoise(const juce::File& file, size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    juce::MemoryBlock bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>(random() & 0xff);
    return writeAll(file, bytes);
}

// Offset of the first box or chunk whose four-character tag is `tag`, i.e. of its size field for
// ISO boxes; -1 if absent. Searching the bytes is enough for FFmpeg's faststart output, where the
// boxes we patch come before any coded data.
juce::int64 findTag(const juce::MemoryBlock& bytes, const char* tag, juce::int64 sizeBefore = 4)
{
    const auto* data = static_cast<const char*>(bytes.getData());
    for (size_t i = static_cast<size_t>(sizeBefore); i + 4 <= bytes.getSize(); ++i)
        if (std::memcmp(data + i, tag, 4) == 0)
            return static_cast<juce::int64>(i) - sizeBefore;
    return -1;
}

void putBigEndian(juce::MemoryBlock& bytes, juce::int64 at, juce::uint32 value, int width)
{
    for (int i = 0; i < width; ++i)
        bytes[static_cast<size_t>(at + i)] = static_cast<char>((value >> (8 * (width - 1 - i))) & 0xff);
}

void putLittleEndian32(juce::MemoryBlock& bytes, juce::int64 at, juce::uint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[static_cast<size_t>(at + i)] = static_cast<char>((value >> (8 * i)) & 0xff);
}

bool cutTo(const juce::File& source, const juce::File& target, juce::int64 size)
{
    auto bytes = readAll(source);
    if (size <= 0 || static_cast<size_t>(size) >= bytes.getSize())
        return false;
    bytes.setSize(static_cast<size_t>(size));
    return writeAll(target, bytes);
}

// Encoded once for the whole program: FFmpeg is the slow part.
std::unique_ptr<TempFolder> mediaFolder;
bool mediaAvailable = false;

juce::File mediaFile(const juce::String& name) { return mediaFolder->get().getChildFile(name); }

float sine(int, juce::int64 frame) { return 0.8f * std::sin(0.0627f * static_cast<float>(frame)); }

bool makeMedia()
{
    const auto picture = [](const juce::String& seconds) { return "testsrc=s=160x120:r=10:d=" + seconds; };
    const auto clip =
        [&](const juce::String& seconds, const juce::String& out, const juce::StringArray& extra)
    {
        juce::StringArray a{"-f",       "lavfi",   "-i",      picture(seconds),
                            "-f",       "lavfi",   "-i",      "sine=f=440:r=44100:d=" + seconds,
                            "-c:v",     "libx264", "-preset", "veryfast",
                            "-pix_fmt", "yuv420p", "-c:a",    "aac",
                            "-b:a",     "96k",     "-ac",     "2"};
        a.addArray(extra);
        a.add(mediaFile(out).getFullPathName());
        return runFfmpeg(a);
    };
    // With faststart the header comes first, so cuts can land inside it, inside the first frame or
    // half way through the coded data; without it the header sits at the end.
    return clip("4", "good.mp4", {}) && clip("2", "fast.mp4", {"-movflags", "+faststart"}) &&
           clip("2", "fast.mov", {"-movflags", "+faststart"}) && clip("2", "tail.mp4", {}) &&
           clip("2", "tail.mov", {}) &&
           runFfmpeg({"-f", "lavfi", "-i", "sine=f=440:r=44100:d=1", "-c:a", "aac",
                      mediaFile("aac-only.mp4").getFullPathName()}) &&
           runFfmpeg({"-f", "lavfi", "-i", picture("1"), "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
                      "yuv420p", "-movflags", "+faststart", mediaFile("silent.mp4").getFullPathName()}) &&
           runFfmpeg({"-f", "lavfi", "-i", "testsrc=s=32x32:r=10:d=0.5", "-c:v", "mjpeg",
                      mediaFile("mjpeg.mov").getFullPathName()}) &&
           // A loud sine, so that grains from it are plainly audible.
           crv::testing::writeWav(mediaFile("good.wav"), 44100.0, 1, 44100, sine) &&
           // 88 KB at the highest rate a grain source may have.
           crv::testing::writeWav(mediaFile("768k.wav"), 768000.0, 2, 22000, sine);
}

class MediaEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        mediaFolder = std::make_unique<TempFolder>("corvalune-hostile");
        mediaAvailable = makeMedia();
    }
    void TearDown() override { mediaFolder.reset(); }
};

[[maybe_unused]] const auto* const environment = ::testing::AddGlobalTestEnvironment(new MediaEnvironment);

using Maker = std::function<bool(const juce::File&)>;

// The source file cut to the size that `where` picks from its bytes.
Maker cut(const char* source, std::function<juce::int64(const juce::MemoryBlock&)> where)
{
    return [source, where](const juce::File& target)
    {
        const auto from = mediaFile(source);
        return cutTo(from, target, where(readAll(from)));
    };
}

Maker noise(size_t count)
{
    return [count](const juce::File& f) { return writeNoise(f, count, 1234567); };
}

bool empty(const juce::File& f)
{
    // replaceWithData with no bytes would delete the file instead.
    return f.deleteFile() && f.create().wasOk() && f.getSize() == 0;
}

// The MP4's video track header and its H.264 sample entry claim 65535 x 65535; the coded stream
// still says 160 x 120.
bool hugeContainerSize(const juce::File& target)
{
    auto bytes = readAll(mediaFile("fast.mp4"));
    const auto tkhd = findTag(bytes, "tkhd");
    const auto avc1 = findTag(bytes, "avc1");
    if (tkhd < 0 || avc1 < 0)
        return false;
    putBigEndian(bytes, tkhd + 84, 0xFFFF0000u, 4); // 16.16 fixed point
    putBigEndian(bytes, tkhd + 88, 0xFFFF0000u, 4);
    putBigEndian(bytes, avc1 + 32, 0xFFFF, 2);
    putBigEndian(bytes, avc1 + 34, 0xFFFF, 2);
    return writeAll(target, bytes);
}

// A raw YUV4MPEG header claiming a 65535 x 65535 picture, with one short frame after it.
bool hugeRawHeader(const juce::File& target)
{
    juce::MemoryOutputStream out;
    out << "YUV4MPEG2 W65535 H65535 F10:1 Ip A1:1 C420jpeg\nFRAME\n";
    for (int i = 0; i < 4096; ++i)
        out.writeByte(static_cast<char>(i & 0xff));
    return target.replaceWithData(out.getData(), out.getDataSize());
}

// Sets the size in every JPEG frame header (SOF0); answers how many it found.
int setJpegFrameSizes(juce::MemoryBlock& bytes, juce::uint32 width, juce::uint32 height)
{
    int patched = 0;
    for (size_t i = 0; i + 9 < bytes.getSize(); ++i)
        if (static_cast<unsigned char>(bytes[i]) == 0xFF && static_cast<unsigned char>(bytes[i + 1]) == 0xC0)
        {
            putBigEndian(bytes, static_cast<juce::int64>(i) + 5, height, 2);
            putBigEndian(bytes, static_cast<juce::int64>(i) + 7, width, 2);
            ++patched;
        }
    return patched;
}

// Every JPEG frame of the MJPEG clip claims 65535 x 65535 in its frame header (SOF0); the
// container still says 32 x 32.
bool hugeJpegFrames(const juce::File& target)
{
    auto bytes = readAll(mediaFile("mjpeg.mov"));
    return setJpegFrameSizes(bytes, 0xFFFF, 0xFFFF) > 0 && writeAll(target, bytes);
}

// The MJPEG clip with its track header, its sample entry and every frame claiming 16000 x 16000:
// a picture twice as wide and as high as Windows' decoders take, whose frames would cost about
// 400 MB each to decode.
bool hugeJpegClip(const juce::File& target)
{
    auto bytes = readAll(mediaFile("mjpeg.mov"));
    const auto tkhd = findTag(bytes, "tkhd");
    // The sample entry: the first "jpeg" after the sample description's tag.
    const auto stsd = findTag(bytes, "stsd");
    juce::int64 jpeg = -1;
    for (auto i = stsd + 8; stsd >= 0 && jpeg < 0 && i + 4 <= static_cast<juce::int64>(bytes.getSize()); ++i)
        if (std::memcmp(static_cast<const char*>(bytes.getData()) + i, "jpeg", 4) == 0)
            jpeg = i - 4;
    if (tkhd < 0 || jpeg < 0)
        return false;
    putBigEndian(bytes, tkhd + 84, 16000u << 16, 4);
    putBigEndian(bytes, tkhd + 88, 16000u << 16, 4);
    putBigEndian(bytes, jpeg + 32, 16000, 2);
    putBigEndian(bytes, jpeg + 34, 16000, 2);
    return setJpegFrameSizes(bytes, 16000, 16000) > 0 && writeAll(target, bytes);
}

// A WAV with its RIFF and data chunk sizes set to claim `dataBytes` of samples.
Maker lyingWav(juce::uint32 dataBytes, const char* source = "good.wav")
{
    return [dataBytes, source](const juce::File& target)
    { return mediaFile(source).copyFileTo(target) && crv::testing::makeWavClaim(target, dataBytes); };
}

// The good WAV claiming a sample rate of `rate`, for FFmpeg to open under a video's name.
Maker wavAtRate(juce::uint32 rate)
{
    return [rate](const juce::File& target)
    {
        auto bytes = readAll(mediaFile("good.wav"));
        const auto fmt = findTag(bytes, "fmt ", 0);
        if (fmt < 0)
            return false;
        putLittleEndian32(bytes, fmt + 12, rate);
        putLittleEndian32(bytes, fmt + 16, rate * 2); // bytes per second, 16-bit mono
        return writeAll(target, bytes);
    };
}

juce::int64 moovStart(const juce::MemoryBlock& b) { return findTag(b, "moov"); }
juce::int64 mdatStart(const juce::MemoryBlock& b) { return findTag(b, "mdat"); }
juce::int64 halfWay(const juce::MemoryBlock& b) { return static_cast<juce::int64>(b.getSize() / 2); }
juce::int64 insideHeader(const juce::MemoryBlock& b) { return moovStart(b) < 0 ? -1 : moovStart(b) + 400; }
// The first coded frame follows the mdat box header; 64 bytes in is well inside it.
juce::int64 insideFirstFrame(const juce::MemoryBlock& b) { return mdatStart(b) < 0 ? -1 : mdatStart(b) + 72; }

using Check = std::function<void(const crv::LoadedSample&)>;

struct SampleCase
{
    const char* what;
    const char* name;
    Maker make;
    juce::String sentence; // empty: loads, and the check holds
    Check check;
};

const Check anyAudio = [](const crv::LoadedSample& s)
{
    EXPECT_GE(s.buffer.getNumSamples(), 1);
    for (int ch = 0; ch < s.buffer.getNumChannels(); ++ch)
        for (int i = 0; i < s.buffer.getNumSamples(); ++i)
            ASSERT_TRUE(std::isfinite(s.buffer.getSample(ch, i))) << "channel " << ch << ", frame " << i;
};
// The real frames come first, then silence where the file ran out.
const Check realThenSilence = [](const crv::LoadedSample& s)
{
    ASSERT_EQ(s.buffer.getNumChannels(), 1);
    ASSERT_GT(s.buffer.getNumSamples(), 44100);
    EXPECT_LE(s.buffer.getNumSamples(), 180 * 44100);
    for (int i = 0; i < 44100; i += 97)
        ASSERT_NEAR(s.buffer.getSample(0, i), sine(0, i), 1.0f / 8192.0f) << "frame " << i;
    EXPECT_EQ(s.buffer.getMagnitude(0, 44100, s.buffer.getNumSamples() - 44100), 0.0f);
};
// A file that claims gigabytes gives what it holds, never what it claims.
const Check onlyWhatTheFileHolds = [](const crv::LoadedSample& s)
{
    const auto heldFrames = mediaFile("768k.wav").getSize() / 4; // 16-bit stereo
    ASSERT_EQ(s.buffer.getNumChannels(), 2);
    EXPECT_DOUBLE_EQ(s.sampleRate, 768000.0);
    ASSERT_GE(s.buffer.getNumSamples(), 22000);
    EXPECT_LE(s.buffer.getNumSamples(), heldFrames);
    for (int i = 0; i < 22000; i += 97)
        ASSERT_NEAR(s.buffer.getSample(1, i), sine(1, i), 1.0f / 8192.0f) << "frame " << i;
};
const Check firstThousand = [](const crv::LoadedSample& s)
{
    ASSERT_EQ(s.buffer.getNumSamples(), 1000);
    for (int i = 0; i < 1000; i += 37)
        ASSERT_NEAR(s.buffer.getSample(0, i), sine(0, i), 1.0f / 8192.0f) << "frame " << i;
};

class HostileMedia : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!mediaAvailable)
            GTEST_SKIP() << "FFmpeg with libx264, aac and mjpeg is needed to write the media";
        processor.setRateAndBufferSizeDetails(44100.0, 512);
        processor.prepareToPlay(44100.0, 512);
        setParameter("video_sync", 1.0f); // Free Run: frames keep coming with no host transport
        setParameter("gr_mode", 0.0f);    // Drone: the sample sounds without any MIDI
        juce::String error;
        ASSERT_TRUE(processor.loadVideo(goodVideo(), error)) << error;
        ASSERT_TRUE(processor.loadSample(goodSample(), error)) << error;
        processBlock();
        playing = processor.getGranularEngine().getSample();
        ASSERT_NE(playing, nullptr);
        ASSERT_TRUE(sampleSounds());
        ASSERT_TRUE(videoDelivers(160, 120));
    }

    static juce::File goodVideo() { return mediaFile("good.mp4"); }
    static juce::File goodSample() { return mediaFile("good.wav"); }

    void setParameter(const char* id, float value) { crv::testing::setParameter(processor, id, value); }

    float processBlock()
    {
        juce::AudioBuffer<float> buffer(2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        processor.processBlock(buffer, midi);
        return buffer.getMagnitude(0, buffer.getNumSamples());
    }

    // Grains from whatever was loaded never put NaN or infinity out.
    bool blocksStayFinite()
    {
        for (int b = 0; b < 40; ++b)
        {
            juce::AudioBuffer<float> buffer(2, 512);
            buffer.clear();
            juce::MidiBuffer midi;
            processor.processBlock(buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 512; ++i)
                    if (!std::isfinite(buffer.getSample(ch, i)))
                        return false;
        }
        return true;
    }

    // Within a second of blocks the drone is plainly audible.
    bool sampleSounds()
    {
        float loudest = 0.0f;
        for (int i = 0; i < 90 && loudest < 0.01f; ++i)
            loudest = std::max(loudest, processBlock());
        return loudest >= 0.01f;
    }

    // The open video publishes a new, well-formed frame of the given size.
    ::testing::AssertionResult videoDelivers(int width, int height)
    {
        const auto& decoder = processor.getVideoDecoder();
        const auto before = decoder.getLatestFrame();
        const std::uint64_t seen = before ? before->sequence : 0;
        std::shared_ptr<crv::VideoFrame> frame;
        if (!runUntil(
                [&]
                {
                    frame = decoder.getLatestFrame();
                    return frame != nullptr && frame->sequence > seen;
                }))
            return ::testing::AssertionFailure() << "no new frame; last error: " << decoder.getLastError();
        if (frame->width != width || frame->height != height ||
            frame->pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height))
            return ::testing::AssertionFailure() << "a frame of " << frame->width << "x" << frame->height
                                                 << " with " << frame->pixels.size() << " pixels";
        return ::testing::AssertionSuccess();
    }

    // Loads the file, then checks what a refusal or a load must leave behind.
    void loadSampleCase(const SampleCase& c)
    {
        SCOPED_TRACE(c.what);
        const auto hostile = mediaFolder->get().getChildFile(c.name);
        ASSERT_TRUE(c.make(hostile)) << "could not write " << c.name;

        juce::String error;
        const bool loaded = processor.loadSample(hostile, error);
        if (c.sentence.isNotEmpty())
        {
            EXPECT_FALSE(loaded);
            EXPECT_EQ(error, c.sentence);
            EXPECT_EQ(processor.getSampleFile(), goodSample());
            EXPECT_EQ(processor.getSampleName(), "good.wav");
            EXPECT_DOUBLE_EQ(processor.getSampleLengthSeconds(), 1.0);
            processBlock();
            EXPECT_EQ(processor.getGranularEngine().getSample(), playing);
        }
        else
        {
            EXPECT_TRUE(loaded) << error;
            EXPECT_EQ(processor.getSampleFile(), hostile);
            EXPECT_EQ(processor.getSampleName(), c.name);
            processBlock();
            const auto* adopted = processor.getGranularEngine().getSample();
            ASSERT_NE(adopted, nullptr);
            EXPECT_EQ(adopted->name, c.name);
            EXPECT_DOUBLE_EQ(processor.getSampleLengthSeconds(),
                             adopted->buffer.getNumSamples() / adopted->sampleRate);
            c.check(*adopted);
            EXPECT_TRUE(blocksStayFinite());
            // Back to the good sample for the next case.
            ASSERT_TRUE(processor.loadSample(goodSample(), error)) << error;
            processBlock();
            playing = processor.getGranularEngine().getSample();
            ASSERT_NE(playing, nullptr);
            EXPECT_EQ(playing->name, "good.wav");
        }
        EXPECT_TRUE(sampleSounds());

        // A sample load never touches the video, which goes on decoding.
        EXPECT_EQ(processor.getVideoFile(), goodVideo());
        EXPECT_TRUE(processor.getVideoDecoder().getVideoInfo().hasVideo);
        EXPECT_TRUE(videoDelivers(160, 120));
    }

    CorvaluneProcessor processor;
    const crv::LoadedSample* playing = nullptr;
};

enum class Video
{
    refused,  // the sentence; the good video plays on
    opens,    // open; the decoding thread shows what it can
    plays,    // open, and 160 x 120 frames arrive
    noPicture // open, but no frame ever comes, and the decoder says so
};

TEST_F(HostileMedia, VideoLoadsRefuseOrPlayAndTheDecoderRecovers)
{
    const struct
    {
        const char* what;
        const char* name;
        Maker make;
        Video expect;
        juce::String sentence;
    } cases[] = {
        {"MP4 cut inside its header", "cut-header.mp4", cut("fast.mp4", insideHeader), Video::refused,
         codecSentence},
        {"MP4 cut inside its first frame",
         "cut-first-frame.mp4",
         cut("fast.mp4", insideFirstFrame),
         Video::noPicture,
         {}},
        {"MP4 cut half way", "cut-half.mp4", cut("fast.mp4", halfWay), Video::plays, {}},
        {"MP4 with its header at the end, cut half way", "cut-tail.mp4", cut("tail.mp4", halfWay),
         Video::refused, codecSentence},
        {"MOV cut inside its header", "cut-header.mov", cut("fast.mov", insideHeader), Video::refused,
         codecSentence},
        {"MOV cut inside its first frame",
         "cut-first-frame.mov",
         cut("fast.mov", insideFirstFrame),
         Video::noPicture,
         {}},
        {"MOV cut half way", "cut-half.mov", cut("fast.mov", halfWay), Video::plays, {}},
        {"MOV with its header at the end, cut half way", "cut-tail.mov", cut("tail.mov", halfWay),
         Video::refused, codecSentence},
        {"random bytes named .mp4", "noise.mp4", noise(65536), Video::refused, codecSentence},
        {"random bytes named .mov", "noise.mov", noise(4096), Video::refused, codecSentence},
        // FFmpeg falls back on the extension: a raw MPEG-4 video stream that does not decode.
        {"random bytes named .m4v", "noise.m4v", noise(300000), Video::refused, codecSentenceNaming("MPEG4")},
        {"an empty .mp4", "empty.mp4", empty, Video::refused, codecSentence},
        {"MP4 whose container claims 65535x65535", "huge-box.mp4", hugeContainerSize, Video::plays, {}},
        {"raw header claiming 65535x65535, named .mp4", "huge-raw.mp4", hugeRawHeader, Video::refused,
         codecSentence},
        {"MJPEG whose frames claim 65535x65535", "huge-jpeg.mov", hugeJpegFrames, Video::opens, {}},
        {"MJPEG of 16000x16000 throughout", "huge-jpeg-clip.mov", hugeJpegClip, Video::refused,
         "The video's picture is 16000 x 16000 pixels, more than the 8192 x 4320 that Windows can decode."},
        {"MP4 with AAC only", "aac-only.m4v",
         [](const juce::File& f) { return mediaFile("aac-only.mp4").copyFileTo(f); }, Video::refused,
         noVideoTrack},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto hostile = mediaFolder->get().getChildFile(c.name);
        ASSERT_TRUE(c.make(hostile)) << "could not write " << c.name;

        juce::String error;
        const bool opened = processor.loadVideo(hostile, error);
        if (c.expect == Video::refused)
        {
            // The good video plays on, and stays the one on record.
            EXPECT_FALSE(opened);
            EXPECT_EQ(error, c.sentence);
            EXPECT_EQ(processor.getVideoFile(), goodVideo());
            EXPECT_TRUE(processor.getVideoDecoder().getVideoInfo().hasVideo);
            EXPECT_TRUE(videoDelivers(160, 120));
        }
        else
        {
            EXPECT_TRUE(opened) << error;
            EXPECT_EQ(processor.getVideoFile(), hostile);
            EXPECT_TRUE(processor.getVideoDecoder().getVideoInfo().hasVideo);
            const auto& decoder = processor.getVideoDecoder();
            if (c.expect == Video::plays)
                EXPECT_TRUE(videoDelivers(160, 120));
            else if (c.expect == Video::noPicture)
            {
                EXPECT_TRUE(runUntil([&] { return decoder.hasNoPicture(); }));
                EXPECT_EQ(decoder.getLatestFrame(), nullptr);
                EXPECT_TRUE(decoder.getVideoInfo().hasVideo);
            }
            else
            {
                // The decoding thread meets the damage; whatever it publishes is well formed.
                crv::testing::runMessageLoop(300);
                if (const auto frame = processor.getVideoDecoder().getLatestFrame())
                {
                    EXPECT_TRUE(frame->width >= 1 && frame->width <= 640 && frame->height >= 1 &&
                                frame->height <= 640 &&
                                frame->pixels.size() ==
                                    static_cast<size_t>(frame->width) * static_cast<size_t>(frame->height))
                        << frame->width << "x" << frame->height;
                }
            }
        }

        // A video load never touches the grain source.
        EXPECT_EQ(processor.getSampleFile(), goodSample());
        EXPECT_EQ(processor.getGranularEngine().getSample(), playing);
        EXPECT_TRUE(sampleSounds());

        // Closing whatever is open and opening the good video again decodes as before.
        ASSERT_TRUE(processor.loadVideo(goodVideo(), error)) << error;
        EXPECT_TRUE(videoDelivers(160, 120));
    }
}

TEST_F(HostileMedia, SampleLoadsRefuseOrPlayWhatTheyCanAndTheGoodSampleKeepsPlaying)
{
    const SampleCase cases[] = {
        {"random bytes named .wav", "noise.wav", noise(8192), unsupportedAudio, {}},
        {"random bytes named .aiff", "noise.aiff", noise(8192), unsupportedAudio, {}},
        {"random bytes named .flac", "noise.flac", noise(8192), unsupportedAudio, {}},
        {"random bytes named .ogg", "noise.ogg", noise(8192), unsupportedAudio, {}},
        {"random bytes named .mp4", "noise.mp4", noise(8192), codecSentence, {}},
        {"random bytes named .mov", "noise.mov", noise(8192), codecSentence, {}},
        // FFmpeg falls back on the extension: a raw MPEG-4 video stream, and so no audio in it.
        {"random bytes named .m4v", "noise.m4v", noise(8192), noAudioTrack, {}},
        {"random bytes named .mp3", "noise.mp3", noise(8192), unsupportedAudio, {}},
        {"an empty .mp3", "empty.mp3", empty, unsupportedAudio, {}},
        {"an empty .flac", "empty.flac", empty, unsupportedAudio, {}},
        {"an empty .mp4", "empty.mp4", empty, codecSentence, {}},
        // The cut leaves the video track's header whole and the audio track's gone.
        {"MP4 cut inside its header", "cut-header.mp4", cut("fast.mp4", insideHeader), noAudioTrack, {}},
        {"MP4 cut half way", "cut-half.mp4", cut("fast.mp4", halfWay), {}, anyAudio},
        {"MOV with its header at the end, cut half way",
         "cut-tail.mov",
         cut("tail.mov", halfWay),
         codecSentence,
         {}},
        {"MP4 without a soundtrack",
         "silent.mp4",
         [](const juce::File& f) { return mediaFile("silent.mp4").copyFileTo(f); },
         noAudioTrack,
         {}},
        {"WAV whose sizes claim far more than is there",
         "claims-more.wav",
         lyingWav(0x7FFFFF00u),
         {},
         realThenSilence},
        {"88 KB of 768 kHz stereo whose sizes claim 4 GB",
         "claims-4gb.wav",
         lyingWav(0xF0000000u, "768k.wav"),
         {},
         onlyWhatTheFileHolds},
        {"WAV claiming 2 GHz, named .mov", "fast-rate.mov", wavAtRate(2000000000u), {}, anyAudio},
        {"WAV whose sizes claim 1000 of its frames", "claims-less.wav", lyingWav(2000), {}, firstThousand},
    };
    for (const auto& c : cases)
        loadSampleCase(c);
}

#if !JUCE_WINDOWS
// A state that names the files, as a host restores it.
juce::MemoryBlock stateNaming(CorvaluneProcessor& processor, const juce::File& video,
                              const juce::File& sample)
{
    const auto xml = juce::parseXML(processor.getParameterTree().copyState().toXmlString());
    xml->setAttribute("videoPath", video.getFullPathName());
    xml->setAttribute("samplePath", sample.getFullPathName());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(*xml, block);
    return block;
}

// Paths that name no regular file: a reader that opens a FIFO waits for a writer for good, and a
// device reads without end. Each is refused without being opened, from every way in.
TEST_F(HostileMedia, PathsThatAreNoRegularFilesAreRefusedWithoutBeingOpened)
{
    const auto folder = mediaFolder->get();
    const auto makeDevice = [&folder](const char* name)
    {
        const auto link = folder.getChildFile(name);
        link.deleteFile();
        EXPECT_TRUE(juce::File("/dev/zero").createSymbolicLink(link, true));
        return link;
    };
    crv::testing::FifoWatch videoFifo(folder.getChildFile("fifo.mp4"));
    crv::testing::FifoWatch sampleFifo(folder.getChildFile("fifo.wav"));
    crv::testing::FifoWatch presetFifo(folder.getChildFile("fifo.crvpreset"));
    ASSERT_TRUE(videoFifo.made() && sampleFifo.made() && presetFifo.made());
    const auto fifoVideo = folder.getChildFile("fifo.mp4");
    const auto fifoSample = folder.getChildFile("fifo.wav");
    const auto deviceVideo = makeDevice("zero.mp4");
    const auto deviceSample = makeDevice("zero.wav");

    for (const auto& file : {fifoVideo, deviceVideo})
    {
        SCOPED_TRACE(file.getFileName());
        juce::String error;
        EXPECT_FALSE(processor.loadVideo(file, error));
        EXPECT_EQ(error, "File not found: " + file.getFullPathName());
        EXPECT_EQ(processor.getVideoFile(), goodVideo());
    }
    for (const auto& file : {fifoSample, deviceSample, fifoVideo})
    {
        SCOPED_TRACE(file.getFileName() + " as grain source");
        juce::String error;
        EXPECT_FALSE(processor.loadSample(file, error));
        EXPECT_EQ(error, unsupportedAudio);
        EXPECT_EQ(processor.getSampleFile(), goodSample());
    }
    // A folder under a media file's name is no file at all.
    const auto videoFolder = folder.getChildFile("folder.mp4"),
               sampleFolder = folder.getChildFile("folder.wav");
    ASSERT_TRUE(videoFolder.createDirectory() && sampleFolder.createDirectory());
    {
        juce::String error;
        EXPECT_FALSE(processor.loadVideo(videoFolder, error));
        EXPECT_EQ(error, "File not found: " + videoFolder.getFullPathName());
        EXPECT_FALSE(processor.loadSample(sampleFolder, error));
        EXPECT_EQ(error, "File not found: " + sampleFolder.getFullPathName());
        EXPECT_EQ(processor.getGranularEngine().getSample(), playing);
        ASSERT_TRUE(processor.loadSample(goodSample(), error)) << error;
    }
    {
        const auto preset = folder.getChildFile("fifo.crvpreset");
        juce::String error;
        EXPECT_FALSE(processor.readPresetFile(preset, error));
        EXPECT_EQ(error, "Could not read the preset file " + preset.getFullPathName() + ".");
    }

    // A host restores a project that names them; the files are tried at the next tick.
    const auto block = stateNaming(processor, fifoVideo, fifoSample);
    processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    ASSERT_TRUE(runUntil([&] { return processor.getVideoFile() == fifoVideo; }, 5000));
    EXPECT_EQ(processor.getSampleFile(), goodSample());
    EXPECT_EQ(processor.getGranularEngine().getSample(), playing);
    EXPECT_TRUE(sampleSounds());

    EXPECT_EQ(videoFifo.readersFound(), 0);
    EXPECT_EQ(sampleFifo.readersFound(), 0);
    EXPECT_EQ(presetFifo.readersFound(), 0);
}
#endif

} // namespace
