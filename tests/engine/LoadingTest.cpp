// Loading grain sources and videos through the processor, with media written at test time: audio
// files by JUCE's writers and videos by FFmpeg's command line. Neighbouring sample values differ by
// at least 1/1024, far more than the quantisation of the integer formats, so a value read back
// names the frame and channel it came from.

#include "CorvaluneProcessor.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <vector>

namespace
{

using Generator = std::function<float(int channel, juce::int64 frame)>;

// Far below the 1/1024 that separates neighbouring test values, far above 16-bit quantisation.
constexpr float quantum = 1.0f / 8192.0f;

using crv::testing::runFfmpeg;
using crv::testing::TempFolder;

void writeAudio(const juce::File& file, juce::AudioFormat& format, double rate, int channels,
                juce::int64 frames, const Generator& value, int bits = 16)
{
    ASSERT_TRUE(crv::testing::writeAudio(file, format, rate, channels, frames, value, bits))
        << file.getFullPathName();
}

void writeWav(const juce::File& file, double rate, int channels, juce::int64 frames, const Generator& value)
{
    ASSERT_TRUE(crv::testing::writeWav(file, rate, channels, frames, value)) << file.getFullPathName();
}

void writeBytes(const juce::File& file, size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    juce::MemoryBlock bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>(random() & 0xff);
    ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
}

// A 160x120 clip of `seconds` with a stereo 44.1 kHz AAC soundtrack.
bool makeClip(const juce::File& file, int seconds)
{
    const auto d = juce::String(seconds);
    return runFfmpeg({"-f",
                      "lavfi",
                      "-i",
                      "color=c=0x808080:s=160x120:r=10:d=" + d,
                      "-f",
                      "lavfi",
                      "-i",
                      "sine=f=440:r=44100:d=" + d,
                      "-ac",
                      "2",
                      "-c:v",
                      "libx264",
                      "-preset",
                      "veryfast",
                      "-pix_fmt",
                      "yuv420p",
                      "-c:a",
                      "aac",
                      "-b:a",
                      "96k",
                      file.getFullPathName()});
}

class LoadingFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor.setRateAndBufferSizeDetails(44100.0, 512);
        processor.prepareToPlay(44100.0, 512);
    }

    // One audio block: the audio thread adopts whatever sample is pending.
    const crv::LoadedSample* runBlock()
    {
        juce::AudioBuffer<float> buffer(2, 512);
        buffer.clear();
        juce::MidiBuffer midi;
        processor.processBlock(buffer, midi);
        return processor.getGranularEngine().getSample();
    }

    TempFolder temp;
    CorvaluneProcessor processor;
};

// --- Grain sources from audio files ------------------------------------------------------------

// The value names the second a frame lies in.
float secondMarker(int, juce::int64 frame) { return static_cast<float>((frame / 44100) % 256) / 256.0f; }
// Different on every channel and changing from frame to frame.
float channelMarker(int channel, juce::int64 frame)
{
    return static_cast<float>((channel + 1) * 16 + frame % 16) / 256.0f;
}

using LoadingSample = LoadingFixture;

TEST_F(LoadingSample, AudioFilesLoadTheirFirstTwoChannelsAndAtMost180Seconds)
{
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    const struct
    {
        const char* what;
        const char* name;
        juce::AudioFormat& format;
        double rate;
        int channels;
        juce::int64 frames;
        int bits;
        Generator value;
        int expectedChannels;
        juce::int64 expectedFrames;
    } cases[] = {
        {"ten minutes at 44.1 kHz, mono", "ten-minutes.wav", wav, 44100.0, 1, 600 * 44100, 16, secondMarker,
         1, 180 * 44100},
        {"six channels", "six.wav", wav, 48000.0, 6, 4800, 16, channelMarker, 2, 4800},
        {"mono AIFF", "mono.aiff", aiff, 22050.0, 1, 5000, 16, channelMarker, 1, 5000},
        {"stereo AIFF named .aif", "stereo.aif", aiff, 44100.0, 2, 3000, 16, channelMarker, 2, 3000},
        {"24-bit FLAC at 96 kHz", "stereo.flac", flac, 96000.0, 2, 9600, 24, channelMarker, 2, 9600},
        {"six-channel FLAC", "six.flac", flac, 44100.0, 6, 4410, 16, channelMarker, 2, 4410},
        {"lowest accepted rate", "1k.wav", wav, 1000.0, 1, 500, 16, channelMarker, 1, 500},
        {"highest accepted rate", "768k.wav", wav, 768000.0, 2, 7680, 16, channelMarker, 2, 7680},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto file = temp[c.name];
        ASSERT_NO_FATAL_FAILURE(writeAudio(file, c.format, c.rate, c.channels, c.frames, c.value, c.bits));

        juce::String error;
        ASSERT_TRUE(processor.loadSample(file, error)) << error;
        EXPECT_EQ(processor.getSampleFile(), file);
        EXPECT_EQ(processor.getSampleName(), c.name);
        EXPECT_DOUBLE_EQ(processor.getSampleLengthSeconds(), static_cast<double>(c.expectedFrames) / c.rate);
        EXPECT_EQ(processor.getSampleOverview().size(), 2400u);

        const auto* sample = runBlock();
        ASSERT_NE(sample, nullptr);
        EXPECT_EQ(sample->name, c.name);
        EXPECT_DOUBLE_EQ(sample->sampleRate, c.rate);
        ASSERT_EQ(sample->buffer.getNumChannels(), c.expectedChannels);
        ASSERT_EQ(sample->buffer.getNumSamples(), c.expectedFrames);
        for (int ch = 0; ch < c.expectedChannels; ++ch)
            for (const auto frame :
                 {juce::int64{0}, juce::int64{1}, c.expectedFrames / 2 + 3, c.expectedFrames - 1})
                EXPECT_NEAR(sample->buffer.getSample(ch, static_cast<int>(frame)), c.value(ch, frame),
                            quantum)
                    << "channel " << ch << ", frame " << frame;
    }
}

TEST_F(LoadingSample, LossyFilesLoad)
{
    const auto tone = [](int, juce::int64 frame)
    { return 0.5f * std::sin(0.0627f * static_cast<float>(frame)); };
    const auto ogg = temp["tone.ogg"];
    juce::OggVorbisAudioFormat vorbis;
    ASSERT_NO_FATAL_FAILURE(writeAudio(ogg, vorbis, 44100.0, 1, 44100, tone));

    std::vector<juce::File> files{ogg};
    const auto mp3 = temp["tone.mp3"];
    if (runFfmpeg(
            {"-f", "lavfi", "-i", "sine=f=440:r=44100:d=1", "-c:a", "libmp3lame", mp3.getFullPathName()}))
        files.push_back(mp3);
    else
        std::cerr << "note: FFmpeg cannot write MP3 here, so only Ogg Vorbis is loaded\n";

    for (const auto& file : files)
    {
        SCOPED_TRACE(file.getFileName());
        juce::String error;
        ASSERT_TRUE(processor.loadSample(file, error)) << error;
        EXPECT_EQ(processor.getSampleName(), file.getFileName());
        // Codecs pad the ends; one second of input is about one second of output.
        EXPECT_NEAR(processor.getSampleLengthSeconds(), 1.0, 0.1);
        const auto* sample = runBlock();
        ASSERT_NE(sample, nullptr);
        EXPECT_EQ(sample->name, file.getFileName());
        EXPECT_EQ(sample->buffer.getNumChannels(), 1);
        EXPECT_DOUBLE_EQ(sample->sampleRate, 44100.0);
    }
}

TEST_F(LoadingSample, AacInM4aAndFilesInCafLoadLikeTheSameBytesInAVideo)
{
    // What phones and music stores hand out, and Apple's container (whose FFmpeg muxer takes no AAC).
    const auto m4a = temp["tone.m4a"];
    const auto caf = temp["tone.caf"];
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "sine=f=440:r=44100:d=1", "-ac", "2", "-c:a", "aac", "-b:a", "96k",
                           m4a.getFullPathName()}));
    ASSERT_TRUE(runFfmpeg({"-f", "lavfi", "-i", "sine=f=440:r=48000:d=1", "-ac", "1", "-c:a", "alac",
                           caf.getFullPathName()}));
    // The same bytes as the m4a under a video's name: a soundtrack without a picture.
    const auto mp4 = temp["tone-as-video.mp4"];
    ASSERT_TRUE(m4a.copyFileTo(mp4));

    juce::String error;
    ASSERT_TRUE(processor.loadSample(mp4, error)) << error;
    const auto* asVideo = runBlock();
    ASSERT_NE(asVideo, nullptr);
    const juce::AudioBuffer<float> soundtrack(asVideo->buffer);

    const struct
    {
        juce::File file;
        int channels;
        double rate;
    } cases[] = {{m4a, 2, 44100.0}, {caf, 1, 48000.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file.getFileName());
        error = {};
        ASSERT_TRUE(processor.loadSample(c.file, error)) << error;
        EXPECT_TRUE(error.isEmpty());
        EXPECT_EQ(processor.getSampleName(), c.file.getFileName());
        EXPECT_EQ(processor.getSampleFile(), c.file);
        EXPECT_NEAR(processor.getSampleLengthSeconds(), 1.0, 0.1);
        const auto* sample = runBlock();
        ASSERT_NE(sample, nullptr);
        EXPECT_EQ(sample->buffer.getNumChannels(), c.channels);
        EXPECT_DOUBLE_EQ(sample->sampleRate, c.rate);
        EXPECT_GT(sample->buffer.getMagnitude(0, sample->buffer.getNumSamples()), 0.05f); // a sine of 1/8
    }

    // The m4a gave exactly what its bytes give as a video's soundtrack.
    ASSERT_TRUE(processor.loadSample(m4a, error)) << error;
    const auto* fromM4a = runBlock();
    ASSERT_NE(fromM4a, nullptr);
    ASSERT_EQ(fromM4a->buffer.getNumSamples(), soundtrack.getNumSamples());
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < soundtrack.getNumSamples(); i += 97)
            ASSERT_EQ(fromM4a->buffer.getSample(ch, i), soundtrack.getSample(ch, i)) << ch << ", " << i;
}

// What the ffmpeg command decodes from the file's first audio stream: interleaved floats at the
// stream's own rate, as many channels as it has (the cases have one or two).
std::vector<float> decodedByFfmpeg(const juce::File& file, const juce::File& raw)
{
    if (!runFfmpeg({"-i", file.getFullPathName(), "-map", "0:a:0", "-c:a", "pcm_f32le", "-f", "f32le",
                    raw.getFullPathName()}))
        return {};
    juce::MemoryBlock bytes;
    raw.loadFileAsData(bytes);
    std::vector<float> floats(bytes.getSize() / sizeof(float));
    std::memcpy(floats.data(), bytes.getData(), floats.size() * sizeof(float));
    return floats;
}

TEST_F(LoadingSample, FilesThatNoJuceReaderOpensDecodeAsFfmpegDecodesThem)
{
    // Opus in Ogg (JUCE's Ogg reader knows only Vorbis), A-law AIFF-C (JUCE's AIFF reader takes only
    // uncompressed data), the soundtracks of WebM files and plain WAV and AIFF data under extensions
    // that no JUCE reader claims.
    const juce::String sine48 = "sine=f=440:r=48000:d=1", sine44 = "sine=f=440:r=44100:d=1";
    const juce::String picture = "testsrc=s=160x120:r=10:d=1";
    const struct
    {
        const char* name;
        juce::StringArray encode;
        int channels;
        double rate;
    } cases[] = {
        {"opus.ogg", {"-f", "lavfi", "-i", sine48, "-c:a", "libopus"}, 1, 48000.0},
        {"alaw.aifc", {"-f", "lavfi", "-i", sine44, "-c:a", "pcm_alaw"}, 1, 44100.0},
        {"alaw.aiff", {"-f", "lavfi", "-i", sine44, "-c:a", "pcm_alaw", "-f", "aiff"}, 1, 44100.0},
        {"real.wave", {"-f", "lavfi", "-i", sine44, "-c:a", "pcm_s16le", "-f", "wav"}, 1, 44100.0},
        {"real.aifc",
         {"-f", "lavfi", "-i", sine48, "-ac", "2", "-c:a", "pcm_s16be", "-f", "aiff"},
         2,
         48000.0},
        {"opus.webm",
         {"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", sine48, "-ac", "2", "-c:v", "libvpx", "-c:a",
          "libopus"},
         2,
         48000.0},
        {"vorbis.webm",
         {"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", sine44, "-ac", "2", "-c:v", "libvpx", "-c:a",
          "libvorbis"},
         2,
         44100.0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = temp[c.name];
        auto arguments = c.encode;
        arguments.add(file.getFullPathName());
        ASSERT_TRUE(runFfmpeg(arguments)) << "FFmpeg could not write " << c.name;
        const auto expected = decodedByFfmpeg(file, temp[juce::String(c.name) + ".raw"]);
        ASSERT_FALSE(expected.empty());

        juce::String error;
        ASSERT_TRUE(processor.loadSample(file, error)) << error;
        EXPECT_EQ(processor.getSampleFile(), file);
        EXPECT_EQ(processor.getSampleName(), c.name);
        const auto* sample = runBlock();
        ASSERT_NE(sample, nullptr);
        EXPECT_EQ(sample->name, c.name);
        EXPECT_DOUBLE_EQ(sample->sampleRate, c.rate);
        ASSERT_EQ(sample->buffer.getNumChannels(), c.channels);
        ASSERT_EQ(static_cast<size_t>(sample->buffer.getNumSamples()) * static_cast<size_t>(c.channels),
                  expected.size());
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < sample->buffer.getNumSamples(); ++i)
                ASSERT_NEAR(sample->buffer.getSample(ch, i),
                            expected[static_cast<size_t>(i) * static_cast<size_t>(c.channels) +
                                     static_cast<size_t>(ch)],
                            1.0e-6f)
                    << "channel " << ch << ", frame " << i;
        // A sine of 1/8 arrived, not silence.
        EXPECT_GT(sample->buffer.getMagnitude(0, sample->buffer.getNumSamples()), 0.05f);
    }
}

TEST_F(LoadingSample, PathsWithSpacesAndLettersBeyondAsciiLoad)
{
    const auto folder = temp[juce::String(juce::CharPointer_UTF8("Kl\xc3\xa4nge und Bilder"))];
    ASSERT_TRUE(folder.createDirectory());
    const auto wav = folder.getChildFile(juce::String(juce::CharPointer_UTF8("ein Ton \xc3\xb1.wav")));
    const auto clip =
        folder.getChildFile(juce::String(juce::CharPointer_UTF8("ein Film \xe2\x80\x93 1.mp4")));
    ASSERT_NO_FATAL_FAILURE(writeWav(wav, 44100.0, 1, 4410, channelMarker));
    if (!makeClip(clip, 1))
        GTEST_SKIP() << "FFmpeg with libx264 and aac is needed to write the clip";

    juce::String error;
    ASSERT_TRUE(processor.loadSample(wav, error)) << error;
    EXPECT_EQ(processor.getSampleName(), wav.getFileName());
    ASSERT_TRUE(processor.loadVideo(clip, error)) << error;
    EXPECT_EQ(processor.getVideoFile(), clip);
    ASSERT_TRUE(processor.loadSample(clip, error)) << error; // its soundtrack
    EXPECT_EQ(processor.getSampleName(), clip.getFileName());
}

TEST_F(LoadingSample, OverviewColumnsHoldThePeaksOfTheirFrames)
{
    // 1,000 stereo frames: every column covers one frame, and its peak is the larger channel.
    const auto rising = [](int channel, juce::int64 frame)
    {
        const auto up = static_cast<float>(frame + 1) / 1024.0f;
        const auto down = static_cast<float>(1000 - frame) / 1024.0f;
        return channel == 0 ? (frame % 2 == 0 ? up : -up) : -down;
    };
    const auto shortFile = temp["thousand.wav"];
    ASSERT_NO_FATAL_FAILURE(writeWav(shortFile, 44100.0, 2, 1000, rising));
    juce::String error;
    ASSERT_TRUE(processor.loadSample(shortFile, error)) << error;
    const auto overview = processor.getSampleOverview();
    ASSERT_EQ(overview.size(), 2400u);
    for (int k = 0; k < 2400; ++k)
    {
        const int frame = k * 1000 / 2400;
        const float expected = static_cast<float>(std::max(frame + 1, 1000 - frame)) / 1024.0f;
        ASSERT_NEAR(overview[static_cast<size_t>(k)], expected, quantum) << "column " << k;
    }

    // 4,800 frames, two per column: a single spike at frame 3,001 lights column 1,500 only.
    const auto spike = [](int, juce::int64 frame) { return frame == 3001 ? -0.5f : 0.0f; };
    const auto longFile = temp["spike.wav"];
    ASSERT_NO_FATAL_FAILURE(writeWav(longFile, 48000.0, 1, 4800, spike));
    ASSERT_TRUE(processor.loadSample(longFile, error)) << error;
    const auto& spiked = processor.getSampleOverview();
    ASSERT_EQ(spiked.size(), 2400u);
    for (int k = 0; k < 2400; ++k)
        ASSERT_NEAR(spiked[static_cast<size_t>(k)], k == 1500 ? 0.5f : 0.0f, quantum) << "column " << k;
}

TEST_F(LoadingSample, MissingFileIsRecordedWhileThePreviousSampleKeepsPlaying)
{
    const auto good = temp["good.wav"];
    ASSERT_NO_FATAL_FAILURE(writeWav(good, 44100.0, 1, 4410, channelMarker));
    juce::String error;
    ASSERT_TRUE(processor.loadSample(good, error)) << error;
    const auto* playing = runBlock();
    ASSERT_NE(playing, nullptr);
    const auto overview = processor.getSampleOverview();

    const auto missing = temp["gone.wav"];
    error = {};
    EXPECT_FALSE(processor.loadSample(missing, error));
    EXPECT_EQ(error, "File not found: " + missing.getFullPathName());
    EXPECT_EQ(processor.getSampleFile(), missing);
    EXPECT_EQ(processor.getSampleName(), "good.wav");
    EXPECT_DOUBLE_EQ(processor.getSampleLengthSeconds(), 0.1);
    EXPECT_EQ(processor.getSampleOverview(), overview);
    EXPECT_EQ(runBlock(), playing);
    EXPECT_EQ(playing->name, "good.wav");
}

TEST_F(LoadingSample, RefusedFilesLeaveEverythingAsItWas)
{
    const auto good = temp["good.wav"];
    ASSERT_NO_FATAL_FAILURE(writeWav(good, 44100.0, 2, 4410, channelMarker));
    juce::String error;
    ASSERT_TRUE(processor.loadSample(good, error)) << error;
    const auto* playing = runBlock();
    ASSERT_NE(playing, nullptr);
    const auto overview = processor.getSampleOverview();

    const juce::String unsupported = "Unsupported or unreadable audio file.";
    const auto noise = [](const juce::File& f) { writeBytes(f, 4096, 7); };
    const struct
    {
        const char* what;
        const char* name;
        std::function<void(const juce::File&)> make;
        juce::String sentence;
    } cases[] = {
        {"noise named .caf, which nothing decodes", "noise.caf", noise, unsupported},
        {"noise named .m4a, which nothing decodes", "noise.m4a", noise, unsupported},
        {"noise named .wav", "noise.wav", noise, unsupported},
        {"a text file", "notes.txt", [](const juce::File& f) { f.replaceWithText("not audio\n"); },
         unsupported},
        {"an empty file named .wav", "zero-bytes.wav", [](const juce::File& f) { f.replaceWithText(""); },
         unsupported},
        {"a WAV without frames", "empty.wav",
         [](const juce::File& f) { writeWav(f, 44100.0, 2, 0, channelMarker); }, "The audio file is empty."},
        {"a WAV claiming 999 Hz", "999.wav",
         [](const juce::File& f) { writeWav(f, 999.0, 1, 100, channelMarker); }, unsupported},
        {"a WAV claiming 1 MHz", "1M.wav",
         [](const juce::File& f) { writeWav(f, 1000000.0, 1, 100, channelMarker); }, unsupported},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto file = temp[c.name];
        ASSERT_NO_FATAL_FAILURE(c.make(file));
        ASSERT_TRUE(file.existsAsFile());

        error = {};
        EXPECT_FALSE(processor.loadSample(file, error));
        EXPECT_EQ(error, c.sentence);
        // A file that exists but cannot be used is not recorded: the next save names the good one.
        EXPECT_EQ(processor.getSampleFile(), good);
        EXPECT_EQ(processor.getSampleName(), "good.wav");
        EXPECT_DOUBLE_EQ(processor.getSampleLengthSeconds(), 0.1);
        EXPECT_EQ(processor.getSampleOverview(), overview);
        EXPECT_EQ(runBlock(), playing);
    }
}

TEST_F(LoadingSample, SecondLoadBeforeABlockReplacesTheFirst)
{
    const auto first = temp["first.wav"];
    const auto second = temp["second.wav"];
    ASSERT_NO_FATAL_FAILURE(writeWav(first, 44100.0, 1, 1000, channelMarker));
    ASSERT_NO_FATAL_FAILURE(writeWav(second, 48000.0, 2, 2000, channelMarker));

    juce::String error;
    ASSERT_TRUE(processor.loadSample(first, error)) << error;
    ASSERT_TRUE(processor.loadSample(second, error)) << error;
    EXPECT_EQ(processor.getSampleName(), "second.wav");

    const auto* adopted = runBlock();
    ASSERT_NE(adopted, nullptr);
    EXPECT_EQ(adopted->name, "second.wav");
    EXPECT_EQ(adopted->buffer.getNumChannels(), 2);
    EXPECT_EQ(adopted->buffer.getNumSamples(), 2000);
    // The first was never handed over: later blocks keep the second.
    EXPECT_EQ(runBlock(), adopted);
}

TEST_F(LoadingSample, VideoSoundtrackBecomesTheSampleNamedAfterTheVideo)
{
    const auto clip = temp["clip.mp4"];
    if (!makeClip(clip, 2))
        GTEST_SKIP() << "FFmpeg with libx264 and aac is needed to write the clip";

    juce::String error;
    ASSERT_TRUE(processor.loadSample(clip, error)) << error;
    EXPECT_EQ(processor.getSampleName(), "clip.mp4");
    EXPECT_EQ(processor.getSampleFile(), clip);
    EXPECT_NEAR(processor.getSampleLengthSeconds(), 2.0, 0.1);

    const auto* sample = runBlock();
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->name, "clip.mp4");
    EXPECT_EQ(sample->buffer.getNumChannels(), 2);
    EXPECT_DOUBLE_EQ(sample->sampleRate, 44100.0);
    // The sine reached the sample: it is not silence.
    EXPECT_GT(sample->buffer.getMagnitude(0, 0, sample->buffer.getNumSamples()), 0.05f);

    // Loading the soundtrack is no video load.
    EXPECT_EQ(processor.getVideoFile(), juce::File());
    EXPECT_FALSE(processor.getVideoDecoder().getVideoInfo().hasVideo);
}

TEST(LoadingSampleFiles, SupportedExtensions)
{
    const struct
    {
        const char* name;
        bool supported;
    } cases[] = {
        {"a.wav", true},    {"a.wave", true},  {"a.aif", true},  {"a.aiff", true},     {"a.aifc", true},
        {"a.flac", true},   {"a.caf", true},   {"a.mp3", true},  {"a.m4a", true},      {"a.ogg", true},
        {"LOUD.WAV", true}, {"a.Flac", true},  {"a.AIFC", true}, {"b.c.Mp3", true},    {"a.mp4", false},
        {"a.mov", false},   {"a.m4v", false},  {"a.txt", false}, {"a.wav.bak", false}, {"wav", false},
        {"a.wma", false},   {"a.opus", false}, {"a.", false},    {"a.wavx", false},
    };
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory);
    for (const auto& c : cases)
        EXPECT_EQ(CorvaluneProcessor::isSupportedAudioFile(folder.getChildFile(c.name)), c.supported)
            << c.name;
}

// --- Videos ----------------------------------------------------------------------------------

using LoadingVideo = LoadingFixture;

TEST_F(LoadingVideo, ClipOpensAndClearingForgetsIt)
{
    const auto clip = temp["clip.mp4"];
    if (!makeClip(clip, 2))
        GTEST_SKIP() << "FFmpeg with libx264 and aac is needed to write the clip";
    const auto sample = temp["grains.wav"];
    ASSERT_NO_FATAL_FAILURE(writeWav(sample, 44100.0, 1, 1000, channelMarker));
    juce::String error;
    ASSERT_TRUE(processor.loadSample(sample, error)) << error;
    const auto* playing = runBlock();

    ASSERT_TRUE(processor.loadVideo(clip, error)) << error;
    EXPECT_TRUE(processor.getVideoDecoder().getVideoInfo().hasVideo);
    EXPECT_EQ(processor.getVideoFile(), clip);
    // The video leaves the grain source alone.
    EXPECT_EQ(processor.getSampleFile(), sample);
    EXPECT_EQ(runBlock(), playing);

    processor.clearVideo();
    EXPECT_EQ(processor.getVideoFile(), juce::File());
    EXPECT_FALSE(processor.getVideoDecoder().getVideoInfo().hasVideo);
    EXPECT_EQ(processor.getSampleFile(), sample);
    EXPECT_EQ(processor.getSampleName(), "grains.wav");
    EXPECT_EQ(runBlock(), playing);
}

juce::String savedVideoPath(CorvaluneProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    const auto xml =
        juce::AudioProcessor::getXmlFromBinary(block.getData(), static_cast<int>(block.getSize()));
    return xml != nullptr ? xml->getStringAttribute("videoPath") : "no state";
}

TEST_F(LoadingVideo, FailedOpenKeepsThePlayingVideoOrRecordsTheFileWithItsProblem)
{
    const auto clip = temp["clip.mp4"];
    if (!makeClip(clip, 2))
        GTEST_SKIP() << "FFmpeg with libx264 and aac is needed to write the clip";
    const auto corrupt = temp["corrupt.mp4"];
    ASSERT_NO_FATAL_FAILURE(writeBytes(corrupt, 65536, 20240611));
    const auto missing = temp["missing.mp4"];
    using Problem = CorvaluneProcessor::FileProblem;

    const struct
    {
        const char* what;
        juce::File file;
        juce::String sentence;
        Problem problem;
    } cases[] = {
        {"random bytes", corrupt, "The file's format or codec could not be decoded.", Problem::unreadable},
        {"a missing file", missing, "File not found: " + missing.getFullPathName(), Problem::notFound},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        juce::String error;
        ASSERT_TRUE(processor.loadVideo(clip, error)) << error;
        auto& decoder = processor.getVideoDecoder();
        ASSERT_TRUE(crv::testing::runUntil([&] { return decoder.getLatestFrame() != nullptr; }));

        // While a video plays, a file that fails leaves it playing and named in the state.
        error = {};
        EXPECT_FALSE(processor.loadVideo(c.file, error));
        EXPECT_EQ(error, c.sentence);
        EXPECT_EQ(processor.getVideoFile(), clip);
        EXPECT_EQ(savedVideoPath(processor), clip.getFullPathName());
        EXPECT_EQ(processor.getVideoFailure().problem, Problem::none);
        EXPECT_TRUE(decoder.getVideoInfo().hasVideo);
        EXPECT_NE(decoder.getLatestFrame(), nullptr) << "the picture on show is gone";
        EXPECT_TRUE(decoder.isThreadRunning());

        // With none playing, the file is recorded, so that the header can say why it is not shown.
        processor.clearVideo();
        EXPECT_FALSE(processor.loadVideo(c.file, error));
        EXPECT_EQ(processor.getVideoFile(), c.file);
        EXPECT_EQ(savedVideoPath(processor), c.file.getFullPathName());
        EXPECT_EQ(processor.getVideoFailure().file, c.file);
        EXPECT_EQ(processor.getVideoFailure().problem, c.problem);
        EXPECT_FALSE(decoder.getVideoInfo().hasVideo);

        // A video that opens ends the failure.
        ASSERT_TRUE(processor.loadVideo(clip, error)) << error;
        EXPECT_EQ(processor.getVideoFailure().problem, Problem::none);
        processor.clearVideo();
    }
}

// --- Folders ---------------------------------------------------------------------------------

#if !JUCE_WINDOWS
TEST(LoadingPaths, PresetFolderIsInTheMusicFolderAndNotCreated)
{
    // A fresh home without XDG user folders: the music folder is ~/Music.
    TempFolder home;
    const juce::String previousHome = juce::SystemStats::getEnvironmentVariable("HOME", {});
    ::setenv("HOME", home.get().getFullPathName().toRawUTF8(), 1);

    const auto folder = CorvaluneProcessor::getPresetFolder();

    ::setenv("HOME", previousHome.toRawUTF8(), 1);
    EXPECT_EQ(folder.getFullPathName(), home.get().getFullPathName() + "/Music/Corvalune/Presets");
    EXPECT_FALSE(folder.exists());
    EXPECT_FALSE(home["Music"].exists());
}
#endif

} // namespace
