// The FFmpeg-backed source reader, read the way the video code reads it, on media that the ffmpeg
// command makes at test time.

#include "ComRef.h"
#include "ReaderStopSignal.h"
#include "ffmpeg/FfmpegHandles.h"
#include "ffmpeg/FfmpegProbeCache.h"
#include "mf/MfObjects.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace
{

namespace fs = std::filesystem;
using crv::ComRef;

constexpr HRESULT invalidRequest = makeHresult(0xC00D36B2u); // MF_E_INVALIDREQUEST
constexpr HRESULT noMoreTypes = makeHresult(0xC00D36B9u);    // MF_E_NO_MORE_TYPES
constexpr LONGLONG frame25 = 400000;                         // one frame at 25 fps, in 100 ns
constexpr int readLimit = 2000;                              // bounds every read loop

//==============================================================================
// Media files, made once per run in a private folder that is removed at exit.
class Media
{
public:
    static fs::path path(const std::string& name) { return instance().folder / name; }

    // Runs ffmpeg with `arguments` (everything but the output) unless the file already exists.
    static fs::path make(const std::string& name, const std::string& arguments)
    {
        const auto output = path(name);
        if (!fs::exists(output))
        {
            const auto command = "/usr/bin/ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments +
                                 " '" + output.string() + "'";
            if (std::system(command.c_str()) != 0 || !fs::exists(output))
                ADD_FAILURE() << "ffmpeg failed: " << command;
        }
        return output;
    }

    static fs::path write(const std::string& name, const std::vector<char>& bytes)
    {
        const auto output = path(name);
        std::ofstream(output, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return output;
    }

    static std::vector<char> load(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    Media()
    {
        std::random_device random;
        folder = fs::temp_directory_path() / ("corvalune-reader-test-" + std::to_string(random()));
        fs::create_directories(folder);
    }
    ~Media()
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    static Media& instance()
    {
        static Media media;
        return media;
    }

    fs::path folder;
};

std::size_t find(const std::vector<char>& bytes, const std::string& what, std::size_t from = 0)
{
    const auto it =
        std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), what.begin(), what.end());
    return it == bytes.end() ? std::string::npos : static_cast<std::size_t>(it - bytes.begin());
}

void putBigEndian(std::vector<char>& bytes, std::size_t at, std::int32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] =
            static_cast<char>((static_cast<std::uint32_t>(value) >> (24 - 8 * i)) & 0xFF);
}

// Byte positions of the video packets, as ffprobe reports them.
std::vector<std::size_t> packetPositions(const fs::path& file)
{
    std::vector<std::size_t> positions;
    const auto command =
        "/usr/bin/ffprobe -v error -select_streams v:0 -show_entries packet=pos -of csv=p=0 '" +
        file.string() + "'";
    if (FILE* pipe = popen(command.c_str(), "r"))
    {
        unsigned long long position = 0;
        while (std::fscanf(pipe, "%llu", &position) == 1)
            positions.push_back(static_cast<std::size_t>(position));
        pclose(pipe);
    }
    return positions;
}

// A 98 x 50 red picture (padded to 112 x 64) for 0.4 s, encoded with the given options.
fs::path red(const std::string& name, const std::string& options)
{
    return Media::make(name, "-f lavfi -i color=c=red:s=98x50:r=25:d=0.4 " + options +
                                 " -c:v libx264 -preset veryfast");
}
fs::path red601() { return red("red601.mp4", "-pix_fmt yuv420p"); }
fs::path red170m() { return red("red170m.mp4", "-pix_fmt yuv420p -colorspace smpte170m -color_range tv"); }
fs::path red709()
{
    return red("red709.mp4",
               "-vf scale=out_color_matrix=bt709:out_range=tv -pix_fmt yuv420p -colorspace bt709 "
               "-color_primaries bt709 -color_trc bt709 -color_range tv");
}
fs::path redFull() { return red("redfull.mp4", "-pix_fmt yuvj420p -color_range pc"); }
fs::path red444() { return red("red444.mp4", "-pix_fmt yuv444p"); }

const std::string gopOptions =
    " -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 10 -keyint_min 10 -sc_threshold 0 ";
// 2 s of moving pictures at 25 fps with a key frame every 10 frames (0.4 s) and B-frames.
fs::path gop()
{
    return Media::make("gop.mp4",
                       "-f lavfi -i testsrc2=s=160x120:r=25:d=2" + gopOptions + "-movflags +faststart");
}
// The same in MPEG-TS, whose time stamps start at 1.4 s.
fs::path gopTs() { return Media::make("gop.ts", "-f lavfi -i testsrc2=s=160x120:r=25:d=2" + gopOptions); }
fs::path hd()
{
    return Media::make(
        "hd.mp4",
        "-f lavfi -i testsrc2=s=1920x1080:r=25:d=0.5 -c:v libx264 -preset ultrafast -pix_fmt yuv420p");
}
fs::path rawH264()
{
    return Media::make("raw.h264",
                       "-f lavfi -i testsrc2=s=64x48:r=25:d=0.4 -c:v libx264 -preset veryfast -f h264");
}
fs::path sine(const std::string& name, const std::string& options)
{
    return Media::make(name, "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=0.5 " + options);
}
// A mono WAV file whose header claims no channels at all.
fs::path noChannels()
{
    auto bytes = Media::load(sine("sine1.wav", "-ac 1 -c:a pcm_s16le"));
    const auto format = find(bytes, "fmt ");
    if (format == std::string::npos)
        ADD_FAILURE() << "no fmt chunk";
    else
        bytes[format + 10] = bytes[format + 11] = 0;
    return Media::write("no-channels.wav", bytes);
}

fs::path audioVideo()
{
    return Media::make(
        "av.mp4", "-f lavfi -i testsrc2=s=64x48:r=25:d=0.5 -f lavfi -i sine=sample_rate=48000:duration=0.5 "
                  "-c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac -ac 2");
}

// Two MPEG-TS pieces of different picture sizes, one after the other.
fs::path sizeChange()
{
    const auto first =
        Media::make("small.ts", "-f lavfi -i testsrc2=s=64x48:r=25:d=0.4 -c:v libx264 -pix_fmt yuv420p");
    const auto second =
        Media::make("large.ts", "-f lavfi -i testsrc2=s=96x64:r=25:d=0.4 -c:v libx264 -pix_fmt yuv420p");
    auto bytes = Media::load(first);
    const auto more = Media::load(second);
    bytes.insert(bytes.end(), more.begin(), more.end());
    return Media::write("sizes.ts", bytes);
}

// The red clip with its sample description claiming a codec nobody knows.
fs::path unknownCodec()
{
    auto bytes = Media::load(red601());
    const auto at = find(bytes, "avc1", find(bytes, "stsd"));
    if (at == std::string::npos)
        ADD_FAILURE() << "no avc1 sample entry";
    else
        std::copy_n("zzzz", 4, bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return Media::write("unknown-codec.mp4", bytes);
}

// A YUV4MPEG header declaring a picture size, followed by one frame's worth of bytes or less.
fs::path y4m(int width, int height)
{
    const std::string header = "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) +
                               " F25:1 Ip A1:1 C420jpeg\nFRAME\n";
    std::vector<char> bytes(header.begin(), header.end());
    bytes.resize(bytes.size() + std::min<std::size_t>(static_cast<std::size_t>(width) * height * 3 / 2, 4096),
                 'x');
    return Media::write("declared-" + std::to_string(width) + "x" + std::to_string(height) + ".y4m", bytes);
}

//==============================================================================
std::wstring wide(const fs::path& file) { return juce::String(file.string()).toWideCharPointer(); }

ComRef<IMFSourceReader> openReader(const fs::path& file, bool videoProcessing = true,
                                   HRESULT* result = nullptr)
{
    ComRef<IMFAttributes> attributes;
    MFCreateAttributes(attributes.put(), 1);
    attributes->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, videoProcessing ? 1 : 0);
    ComRef<IMFSourceReader> reader;
    const HRESULT hr = crv::mf::createFfmpegSourceReader(wide(file).c_str(), attributes.get(), reader.put());
    if (result != nullptr)
        *result = hr;
    else
        EXPECT_EQ(hr, S_OK) << file;
    return reader;
}

HRESULT setOutput(IMFSourceReader& reader, DWORD stream, const GUID& major, const GUID& subtype)
{
    ComRef<IMFMediaType> type;
    MFCreateMediaType(type.put());
    type->SetGUID(MF_MT_MAJOR_TYPE, major);
    type->SetGUID(MF_MT_SUBTYPE, subtype);
    return reader.SetCurrentMediaType(stream, nullptr, type.get());
}

HRESULT selectOnly(IMFSourceReader& reader, DWORD stream)
{
    reader.SetStreamSelection(MF_SOURCE_READER_ALL_STREAMS, FALSE);
    return reader.SetStreamSelection(stream, TRUE);
}

// A reader set up as the video code sets it up: only the first video stream, in `subtype`.
ComRef<IMFSourceReader> openVideo(const fs::path& file, const GUID& subtype)
{
    auto reader = openReader(file);
    if (!reader)
        return {};
    EXPECT_EQ(selectOnly(*reader.get(), MF_SOURCE_READER_FIRST_VIDEO_STREAM), S_OK);
    const HRESULT hr =
        setOutput(*reader.get(), MF_SOURCE_READER_FIRST_VIDEO_STREAM, MFMediaType_Video, subtype);
    EXPECT_EQ(hr, S_OK) << file;
    return SUCCEEDED(hr) ? reader : ComRef<IMFSourceReader>();
}

ComRef<IMFSourceReader> openAudio(const fs::path& file)
{
    auto reader = openReader(file, false);
    if (!reader)
        return {};
    EXPECT_EQ(selectOnly(*reader.get(), MF_SOURCE_READER_FIRST_AUDIO_STREAM), S_OK);
    const HRESULT hr =
        setOutput(*reader.get(), MF_SOURCE_READER_FIRST_AUDIO_STREAM, MFMediaType_Audio, MFAudioFormat_Float);
    EXPECT_EQ(hr, S_OK) << file;
    return SUCCEEDED(hr) ? reader : ComRef<IMFSourceReader>();
}

ComRef<IMFMediaType> currentType(IMFSourceReader& reader, DWORD stream)
{
    ComRef<IMFMediaType> type;
    EXPECT_EQ(reader.GetCurrentMediaType(stream, type.put()), S_OK);
    return type;
}

std::optional<UINT32> u32(IMFMediaType* type, const GUID& key)
{
    UINT32 value = 0;
    return type != nullptr && SUCCEEDED(type->GetUINT32(key, &value)) ? std::optional<UINT32>(value)
                                                                      : std::nullopt;
}

std::optional<UINT64> u64(IMFMediaType* type, const GUID& key)
{
    UINT64 value = 0;
    return type != nullptr && SUCCEEDED(type->GetUINT64(key, &value)) ? std::optional<UINT64>(value)
                                                                      : std::nullopt;
}

// Names each case of a table after its `name`.
struct CaseName
{
    template <typename Info>
    std::string operator()(const Info& test) const
    {
        return test.param.name;
    }
};

UINT64 pair(UINT32 high, UINT32 low) { return (static_cast<UINT64>(high) << 32) | low; }

struct Read
{
    HRESULT hr = E_FAIL;
    DWORD flags = 0;
    DWORD index = 0xDEADu;
    LONGLONG time = -1;
    ComRef<IMFSample> sample;

    bool ended() const { return (flags & (MF_SOURCE_READERF_ENDOFSTREAM | MF_SOURCE_READERF_ERROR)) != 0; }
};

Read readSample(IMFSourceReader& reader, DWORD stream = MF_SOURCE_READER_FIRST_VIDEO_STREAM)
{
    Read read;
    read.hr = reader.ReadSample(stream, 0, &read.index, &read.flags, &read.time, read.sample.put());
    return read;
}

LONGLONG sampleTime(IMFSample* sample)
{
    LONGLONG time = -1;
    EXPECT_EQ(sample->GetSampleTime(&time), S_OK);
    return time;
}

std::vector<BYTE> contents(IMFSample* sample)
{
    ComRef<IMFMediaBuffer> buffer;
    if (sample == nullptr || FAILED(sample->ConvertToContiguousBuffer(buffer.put())))
        return {};
    BYTE* data = nullptr;
    DWORD length = 0;
    if (FAILED(buffer->Lock(&data, nullptr, &length)))
        return {};
    std::vector<BYTE> copy(data, data + length);
    buffer->Unlock();
    return copy;
}

// Reads until the stream ends; the times of the samples delivered and the flags that ended it.
struct Drained
{
    std::vector<LONGLONG> times;
    DWORD lastFlags = 0;
    int typeChanges = 0;
};

Drained drain(IMFSourceReader& reader, DWORD stream = MF_SOURCE_READER_FIRST_VIDEO_STREAM)
{
    Drained result;
    for (int i = 0; i < readLimit; ++i)
    {
        const auto read = readSample(reader, stream);
        EXPECT_EQ(read.hr, S_OK);
        if (FAILED(read.hr))
            break;
        result.lastFlags = read.flags;
        if ((read.flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) != 0)
            ++result.typeChanges;
        if (read.ended())
        {
            EXPECT_FALSE(read.sample) << "a sample came with the end of the stream";
            return result;
        }
        if (read.sample)
            result.times.push_back(read.time);
    }
    ADD_FAILURE() << "the stream did not end within " << readLimit << " reads";
    return result;
}

//==============================================================================
// What the current type says about the picture, and the buffers that hold it.
struct LayoutCase
{
    const char* name;
    fs::path (*clip)();
    GUID subtype;
    UINT32 pictureWidth, pictureHeight, codedWidth, codedHeight, stride;
    DWORD bufferLength;
};

class VideoLayout : public ::testing::TestWithParam<LayoutCase>
{
};

TEST_P(VideoLayout, TypeReportsCodedSizeApertureStrideAndRateAndBuffersMatchIt)
{
    const auto& c = GetParam();
    auto reader = openVideo(c.clip(), c.subtype);
    ASSERT_TRUE(reader);
    const auto type = currentType(*reader.get(), MF_SOURCE_READER_FIRST_VIDEO_STREAM);
    ASSERT_TRUE(type);

    GUID subtype = GUID_NULL;
    EXPECT_EQ(type->GetGUID(MF_MT_SUBTYPE, &subtype), S_OK);
    EXPECT_TRUE(subtype == c.subtype);
    EXPECT_EQ(u64(type.get(), MF_MT_FRAME_SIZE), pair(c.codedWidth, c.codedHeight));
    EXPECT_EQ(u32(type.get(), MF_MT_DEFAULT_STRIDE), c.stride);
    EXPECT_EQ(u64(type.get(), MF_MT_FRAME_RATE), pair(25, 1));

    MFVideoArea area{};
    UINT32 blobSize = 0;
    ASSERT_EQ(type->GetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<UINT8*>(&area), sizeof(area),
                            &blobSize),
              S_OK);
    EXPECT_EQ(blobSize, sizeof(MFVideoArea));
    EXPECT_EQ(area.OffsetX.value, 0);
    EXPECT_EQ(area.OffsetY.value, 0);
    EXPECT_EQ(area.Area.cx, static_cast<LONG>(c.pictureWidth));
    EXPECT_EQ(area.Area.cy, static_cast<LONG>(c.pictureHeight));

    const auto read = readSample(*reader.get());
    ASSERT_EQ(read.hr, S_OK);
    ASSERT_TRUE(read.sample);
    EXPECT_EQ(read.index, 0u);
    EXPECT_EQ(read.time, 0);
    EXPECT_EQ(sampleTime(read.sample.get()), 0);
    LONGLONG duration = 0;
    EXPECT_EQ(read.sample->GetSampleDuration(&duration), S_OK);
    EXPECT_EQ(duration, frame25);

    ComRef<IMFMediaBuffer> buffer;
    ASSERT_EQ(read.sample->ConvertToContiguousBuffer(buffer.put()), S_OK);
    BYTE* data = nullptr;
    DWORD length = 0;
    ASSERT_EQ(buffer->Lock(&data, nullptr, &length), S_OK);
    buffer->Unlock();
    EXPECT_EQ(length, c.bufferLength);

    // The 2-D lock hands out the same bytes with the type's stride.
    ComRef<IMF2DBuffer> twoD;
    ASSERT_EQ(buffer->QueryInterface(IID_IMF2DBuffer, reinterpret_cast<void**>(twoD.put())), S_OK);
    BYTE* scanline0 = nullptr;
    LONG pitch = 0;
    ASSERT_EQ(twoD->Lock2D(&scanline0, &pitch), S_OK);
    twoD->Unlock2D();
    EXPECT_EQ(scanline0, data);
    EXPECT_EQ(pitch, static_cast<LONG>(c.stride));
}

INSTANTIATE_TEST_SUITE_P(
    FfmpegSourceReader, VideoLayout,
    ::testing::Values(
        LayoutCase{"Hd1080Nv12", hd, MFVideoFormat_NV12, 1920, 1080, 1920, 1088, 1920, 1920 * 1088 * 3 / 2},
        LayoutCase{"Hd1080Rgb32", hd, MFVideoFormat_RGB32, 1920, 1080, 1920, 1088, 7680, 7680 * 1088},
        LayoutCase{"OddNv12", red601, MFVideoFormat_NV12, 98, 50, 112, 64, 112, 112 * 96},
        LayoutCase{"OddRgb32", red601, MFVideoFormat_RGB32, 98, 50, 112, 64, 448, 448 * 64}),
    CaseName());

//==============================================================================
// Colour tags and pixel values of a solid red picture (98 x 50, padded to 112 x 64).
struct ColourCase
{
    const char* name;
    fs::path (*clip)();
    std::optional<UINT32> matrix;
    std::optional<UINT32> range;
    int y, cb, cr; // what the encoder stored, which NV12 output must keep
};

class Colour : public ::testing::TestWithParam<ColourCase>
{
protected:
    static constexpr int width = 98, height = 50, paddedHeight = 64;
    static constexpr int tolerance = 3;
};

TEST_P(Colour, Nv12KeepsTheStoredValuesWithChromaAfterThePaddedLumaPlane)
{
    const auto& c = GetParam();
    auto reader = openVideo(c.clip(), MFVideoFormat_NV12);
    ASSERT_TRUE(reader);
    const auto type = currentType(*reader.get(), MF_SOURCE_READER_FIRST_VIDEO_STREAM);
    EXPECT_EQ(u32(type.get(), MF_MT_YUV_MATRIX), c.matrix);
    EXPECT_EQ(u32(type.get(), MF_MT_VIDEO_NOMINAL_RANGE), c.range);
    const auto stride = static_cast<int>(u32(type.get(), MF_MT_DEFAULT_STRIDE).value_or(0));
    ASSERT_EQ(stride, 112);

    const auto read = readSample(*reader.get());
    ASSERT_TRUE(read.sample);
    const auto bytes = contents(read.sample.get());
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(stride * paddedHeight * 3 / 2));
    const BYTE* chroma = bytes.data() + paddedHeight * stride;
    for (const auto& [x, yy] :
         {std::pair{0, 0}, std::pair{width / 2, height / 2}, std::pair{width - 1, height - 1}})
    {
        SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(yy));
        EXPECT_NEAR(bytes[static_cast<std::size_t>(yy * stride + x)], c.y, tolerance);
        const BYTE* pairAt = chroma + (yy / 2) * stride + (x / 2) * 2;
        EXPECT_NEAR(pairAt[0], c.cb, tolerance);
        EXPECT_NEAR(pairAt[1], c.cr, tolerance);
    }
}

void expectRgb32RedInBlueGreenRedOrder(const ColourCase& c)
{
    constexpr int width = 98, height = 50, paddedHeight = 64;
    auto reader = openVideo(c.clip(), MFVideoFormat_RGB32);
    ASSERT_TRUE(reader);
    const auto read = readSample(*reader.get());
    ASSERT_TRUE(read.sample);
    const auto bytes = contents(read.sample.get());
    const int stride = 4 * 112;
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(stride * paddedHeight));
    for (const auto& [x, y] :
         {std::pair{0, 0}, std::pair{width / 2, height / 2}, std::pair{width - 1, height - 1}})
    {
        SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
        const BYTE* pixel = bytes.data() + y * stride + 4 * x;
        EXPECT_LE(pixel[0], 6);   // B
        EXPECT_LE(pixel[1], 6);   // G
        EXPECT_GE(pixel[2], 249); // R
    }
}

TEST_P(Colour, Rgb32ComesOutRedInBlueGreenRedOrder) { expectRgb32RedInBlueGreenRedOrder(GetParam()); }

// Pictures no Windows decoder hands out as NV12 (4:4:4): the reader offers them as RGB32 only.
class Rgb32OnlyColour : public Colour
{
};

TEST_P(Rgb32OnlyColour, Rgb32ComesOutRedInBlueGreenRedOrder)
{
    expectRgb32RedInBlueGreenRedOrder(GetParam());
}

INSTANTIATE_TEST_SUITE_P(FfmpegSourceReader, Colour,
                         ::testing::Values(ColourCase{"Untagged", red601, std::nullopt, std::nullopt, 81, 90,
                                                      240},
                                           ColourCase{"Bt601Limited", red170m, 2u, 2u, 81, 90, 240},
                                           ColourCase{"Bt709Limited", red709, 1u, 2u, 63, 102, 240},
                                           ColourCase{"FullRange", redFull, std::nullopt, 1u, 76, 85, 255}),
                         CaseName());
INSTANTIATE_TEST_SUITE_P(FfmpegSourceReader, Rgb32OnlyColour,
                         ::testing::Values(ColourCase{"Planar444", red444, std::nullopt, std::nullopt, 81, 90,
                                                      240}),
                         CaseName());

//==============================================================================
// The clockwise turn in the native type, from the track's matrix as a phone writes it.
struct RotationCase
{
    const char* name;
    std::int32_t a, b, c, d; // 16.16 track header matrix
    std::optional<UINT32> rotation;
};

class Rotation : public ::testing::TestWithParam<RotationCase>
{
};

TEST_P(Rotation, NativeTypeGivesTheClockwiseTurnThatShowsThePictureUpright)
{
    const auto& c = GetParam();
    auto bytes = Media::load(red601());
    const auto header = find(bytes, "tkhd");
    ASSERT_NE(header, std::string::npos);
    ASSERT_EQ(bytes[header + 4], 0) << "version 0 track header expected";
    const std::size_t matrix = header + 44;
    putBigEndian(bytes, matrix, c.a);
    putBigEndian(bytes, matrix + 4, c.b);
    putBigEndian(bytes, matrix + 12, c.c);
    putBigEndian(bytes, matrix + 16, c.d);
    auto reader = openReader(Media::write(std::string("rotation-") + c.name + ".mp4", bytes));
    ASSERT_TRUE(reader);

    ComRef<IMFMediaType> native;
    ASSERT_EQ(reader->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, native.put()), S_OK);
    EXPECT_EQ(u32(native.get(), MF_MT_VIDEO_ROTATION), c.rotation);
    GUID major = GUID_NULL;
    EXPECT_EQ(native->GetGUID(MF_MT_MAJOR_TYPE, &major), S_OK);
    EXPECT_TRUE(major == MFMediaType_Video);
    EXPECT_EQ(u64(native.get(), MF_MT_FRAME_SIZE), pair(98, 50));
    EXPECT_EQ(u64(native.get(), MF_MT_FRAME_RATE), pair(25, 1));

    ComRef<IMFMediaType> none;
    EXPECT_EQ(reader->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 1, none.put()), noMoreTypes);
    EXPECT_FALSE(none);
}

constexpr std::int32_t one = 0x10000;
INSTANTIATE_TEST_SUITE_P(FfmpegSourceReader, Rotation,
                         ::testing::Values(RotationCase{"Upright", one, 0, 0, one, std::nullopt},
                                           RotationCase{"PhonePortrait", 0, one, -one, 0, 90u},
                                           RotationCase{"UpsideDown", -one, 0, 0, -one, 180u},
                                           RotationCase{"PortraitTurnedLeft", 0, -one, one, 0, 270u}),
                         CaseName());

//==============================================================================
struct DurationCase
{
    const char* name;
    fs::path (*clip)();
    double seconds; // < 0: the file does not tell
};

class Duration : public ::testing::TestWithParam<DurationCase>
{
};

TEST_P(Duration, IsReportedIn100nsUnitsOrNotAtAll)
{
    const auto& c = GetParam();
    auto reader = openReader(c.clip());
    ASSERT_TRUE(reader);
    PROPVARIANT value;
    PropVariantInit(&value);
    const HRESULT hr = reader->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION, &value);
    if (c.seconds < 0)
    {
        EXPECT_EQ(hr, MF_E_ATTRIBUTENOTFOUND);
        EXPECT_EQ(value.vt, VT_EMPTY);
        return;
    }
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(value.vt, VT_UI8);
    EXPECT_NEAR(static_cast<double>(value.uhVal.QuadPart) / 1e7, c.seconds, 0.05);
}

INSTANTIATE_TEST_SUITE_P(
    FfmpegSourceReader, Duration,
    ::testing::Values(DurationCase{"Video", gop, 2.0},
                      DurationCase{"Audio", [] { return sine("sine2.m4a", "-ac 2 -c:a aac"); }, 0.5},
                      DurationCase{"TransportStream", gopTs, 2.0},
                      DurationCase{"ElementaryStream", rawH264, -1.0}),
    CaseName());

//==============================================================================
// Seeking on a clip with a key frame every 0.4 s, after some frames were already read.
struct SeekCase
{
    const char* name;
    double target;
    double keyFrame; // the key frame at or before the target
};

class Seeking : public ::testing::TestWithParam<SeekCase>
{
};

TEST_P(Seeking, LandsOnTheKeyFrameAtOrBeforeAndDeliversEveryFrameFromThere)
{
    const auto& c = GetParam();
    auto reader = openVideo(gop(), MFVideoFormat_NV12);
    ASSERT_TRUE(reader);
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(readSample(*reader.get()).sample);

    PROPVARIANT position;
    PropVariantInit(&position);
    position.vt = VT_I8;
    position.hVal.QuadPart = std::llround(c.target * 1e7);
    ASSERT_EQ(reader->SetCurrentPosition(GUID_NULL, position), S_OK);

    auto expected = std::llround(c.keyFrame * 1e7);
    for (int i = 0; i < 6; ++i, expected += frame25)
    {
        const auto read = readSample(*reader.get());
        ASSERT_EQ(read.hr, S_OK);
        ASSERT_TRUE(read.sample) << "frame " << i << " after the seek, flags " << read.flags;
        EXPECT_NEAR(read.time, expected, 10) << "frame " << i << " after the seek";
        EXPECT_EQ(sampleTime(read.sample.get()), read.time);
    }
}

INSTANTIATE_TEST_SUITE_P(
    FfmpegSourceReader, Seeking,
    ::testing::Values(SeekCase{"BackToStart", 0.0, 0.0}, SeekCase{"BackwardBetweenKeys", 0.3, 0.0},
                      SeekCase{"ForwardBetweenKeys", 0.5, 0.4}, SeekCase{"OntoAKeyFrame", 1.2, 1.2},
                      SeekCase{"JustBeforeAKeyFrame", 1.19, 0.8}, SeekCase{"LateInTheLastGroup", 1.9, 1.6}),
    CaseName());

TEST(FfmpegSourceReader, SeekingRejectsPositionsThatAreNotTimes)
{
    auto reader = openVideo(gop(), MFVideoFormat_NV12);
    ASSERT_TRUE(reader);
    PROPVARIANT position;
    PropVariantInit(&position);
    position.vt = VT_UI4;
    EXPECT_EQ(reader->SetCurrentPosition(GUID_NULL, position), E_INVALIDARG);
}

TEST(FfmpegSourceReader, AStopSignalInTheAttributesEndsOpeningReadingAndSeeking)
{
    const auto create = [](crv::ReaderStopSignal& stop, HRESULT& hr)
    {
        ComRef<IMFAttributes> attributes;
        MFCreateAttributes(attributes.put(), 2);
        attributes->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, 1);
        EXPECT_EQ(stop.addTo(attributes.get()), S_OK);
        ComRef<IMFSourceReader> reader;
        hr = crv::mf::createFfmpegSourceReader(wide(gop()).c_str(), attributes.get(), reader.put());
        return reader;
    };

    // Raised before the reader is made: no reader.
    const auto early = crv::ReaderStopSignal::create();
    early->requestStop();
    HRESULT hr = S_OK;
    EXPECT_FALSE(create(*early.get(), hr));
    EXPECT_EQ(static_cast<std::uint32_t>(hr), static_cast<std::uint32_t>(MF_E_SHUTDOWN));

    // Raised while the reader is in use: from then on reads and seeks answer MF_E_SHUTDOWN, as after
    // a shutdown of the media source, with no sample and no flag.
    const auto stop = crv::ReaderStopSignal::create();
    const auto reader = create(*stop.get(), hr);
    ASSERT_TRUE(reader) << hr;
    ASSERT_EQ(selectOnly(*reader.get(), MF_SOURCE_READER_FIRST_VIDEO_STREAM), S_OK);
    ASSERT_EQ(
        setOutput(*reader.get(), MF_SOURCE_READER_FIRST_VIDEO_STREAM, MFMediaType_Video, MFVideoFormat_NV12),
        S_OK);
    ASSERT_TRUE(readSample(*reader.get()).sample);
    stop->requestStop();
    const auto read = readSample(*reader.get());
    EXPECT_EQ(static_cast<std::uint32_t>(read.hr), static_cast<std::uint32_t>(MF_E_SHUTDOWN));
    EXPECT_FALSE(read.sample);
    EXPECT_EQ(read.flags, 0u);
    PROPVARIANT position;
    PropVariantInit(&position);
    position.vt = VT_I8;
    position.hVal.QuadPart = 0;
    EXPECT_EQ(static_cast<std::uint32_t>(reader->SetCurrentPosition(GUID_NULL, position)),
              static_cast<std::uint32_t>(MF_E_SHUTDOWN));
}

TEST(FfmpegSourceReader, DeliversEveryFrameThenEndOfStreamUntilASeek)
{
    auto reader = openVideo(gop(), MFVideoFormat_NV12);
    ASSERT_TRUE(reader);

    for (int pass = 0; pass < 2; ++pass)
    {
        SCOPED_TRACE("pass " + std::to_string(pass));
        const auto drained = drain(*reader.get());
        EXPECT_EQ(drained.lastFlags, MF_SOURCE_READERF_ENDOFSTREAM);
        ASSERT_EQ(drained.times.size(), 50u); // the decoder's delayed frames included
        for (std::size_t i = 0; i < drained.times.size(); ++i)
            EXPECT_NEAR(drained.times[i], static_cast<LONGLONG>(i) * frame25, 10) << "frame " << i;

        const auto again = readSample(*reader.get());
        EXPECT_EQ(again.hr, S_OK);
        EXPECT_EQ(again.flags, MF_SOURCE_READERF_ENDOFSTREAM);
        EXPECT_FALSE(again.sample);

        PROPVARIANT start;
        PropVariantInit(&start);
        start.vt = VT_I8;
        ASSERT_EQ(reader->SetCurrentPosition(GUID_NULL, start), S_OK);
    }
}

// MPEG-TS time stamps start at 1.4 s and its demuxer seeks by time stamp, not by key frame.
class TransportStreamSeeking : public ::testing::TestWithParam<SeekCase>
{
};

TEST_P(TransportStreamSeeking, CountsFromTheStreamStartAndStillLandsAtOrBeforeTheTarget)
{
    const auto& c = GetParam();
    auto reader = openVideo(gopTs(), MFVideoFormat_NV12);
    ASSERT_TRUE(reader);
    const auto first = readSample(*reader.get());
    ASSERT_TRUE(first.sample);
    EXPECT_NEAR(first.time, 0, 10);

    PROPVARIANT position;
    PropVariantInit(&position);
    position.vt = VT_I8;
    position.hVal.QuadPart = std::llround(c.target * 1e7);
    ASSERT_EQ(reader->SetCurrentPosition(GUID_NULL, position), S_OK);
    const auto drained = drain(*reader.get());
    ASSERT_FALSE(drained.times.empty());
    // Any key frame at or before will do; `keyFrame` is the earliest one accepted.
    EXPECT_LE(drained.times.front(), position.hVal.QuadPart);
    EXPECT_GE(drained.times.front(), std::llround(c.keyFrame * 1e7) - 10);
    EXPECT_TRUE(std::is_sorted(drained.times.begin(), drained.times.end()));
    EXPECT_NEAR(drained.times.back(), 49 * frame25, 10);
}

INSTANTIATE_TEST_SUITE_P(FfmpegSourceReader, TransportStreamSeeking,
                         ::testing::Values(SeekCase{"MidGroup", 1.5, 0.4},
                                           SeekCase{"InTheLastGroup", 1.9, 0.8},
                                           SeekCase{"OntoAKeyFrame", 1.2, 0.4}),
                         CaseName());

TEST(FfmpegSourceReader, PictureSizeChangeUpdatesTheTypeOnTheSampleThatHasIt)
{
    auto reader = openVideo(sizeChange(), MFVideoFormat_NV12);
    ASSERT_TRUE(reader);
    EXPECT_EQ(u64(currentType(*reader.get(), MF_SOURCE_READER_FIRST_VIDEO_STREAM).get(), MF_MT_FRAME_SIZE),
              pair(64, 48));

    int changes = 0, small = 0, large = 0;
    for (int i = 0; i < readLimit; ++i)
    {
        const auto read = readSample(*reader.get());
        ASSERT_EQ(read.hr, S_OK);
        if (read.ended())
        {
            EXPECT_EQ(read.flags, MF_SOURCE_READERF_ENDOFSTREAM);
            break;
        }
        ASSERT_TRUE(read.sample);
        if ((read.flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) != 0)
        {
            ++changes;
            const auto type = currentType(*reader.get(), MF_SOURCE_READER_FIRST_VIDEO_STREAM);
            EXPECT_EQ(u64(type.get(), MF_MT_FRAME_SIZE), pair(96, 64));
            EXPECT_EQ(u32(type.get(), MF_MT_DEFAULT_STRIDE), 96u);
            MFVideoArea area{};
            ASSERT_EQ(type->GetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<UINT8*>(&area),
                                    sizeof(area), nullptr),
                      S_OK);
            EXPECT_EQ(area.Area.cx, 96);
            EXPECT_EQ(area.Area.cy, 64);
        }
        const auto length = contents(read.sample.get()).size();
        if (changes == 0)
            small += length == 64u * 48u * 3u / 2u ? 1 : 0;
        else
            large += length == 96u * 64u * 3u / 2u ? 1 : 0;
    }
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(small, 10);
    EXPECT_EQ(large, 10);
}

//==============================================================================
struct AudioCase
{
    const char* name;
    fs::path (*clip)();
    UINT32 channels;
};

class Audio : public ::testing::TestWithParam<AudioCase>
{
};

TEST_P(Audio, DeliversInterleavedFloatAtTheStreamsOwnRateAndChannels)
{
    const auto& c = GetParam();
    auto reader = openAudio(c.clip());
    ASSERT_TRUE(reader);
    const auto type = currentType(*reader.get(), MF_SOURCE_READER_FIRST_AUDIO_STREAM);
    GUID subtype = GUID_NULL;
    EXPECT_EQ(type->GetGUID(MF_MT_SUBTYPE, &subtype), S_OK);
    EXPECT_TRUE(subtype == MFAudioFormat_Float);
    EXPECT_EQ(u32(type.get(), MF_MT_AUDIO_NUM_CHANNELS), c.channels);
    EXPECT_EQ(u32(type.get(), MF_MT_AUDIO_SAMPLES_PER_SECOND), 48000u);

    std::size_t frames = 0;
    float peak = 0.0f;
    LONGLONG expectedTime = -1;
    for (int i = 0;; ++i)
    {
        ASSERT_LT(i, readLimit);
        DWORD flags = 0;
        ComRef<IMFSample> sample;
        ASSERT_EQ(reader->ReadSample(MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, nullptr, &flags, nullptr,
                                     sample.put()),
                  S_OK);
        if ((flags & MF_SOURCE_READERF_ENDOFSTREAM) != 0)
            break;
        ASSERT_EQ(flags, 0u);
        ASSERT_TRUE(sample);

        const auto bytes = contents(sample.get());
        ASSERT_EQ(bytes.size() % (c.channels * sizeof(float)), 0u);
        const auto count = bytes.size() / (c.channels * sizeof(float));
        ASSERT_GT(count, 0u);
        std::vector<float> values(bytes.size() / sizeof(float));
        std::memcpy(values.data(), bytes.data(), bytes.size());
        for (const float v : values)
        {
            ASSERT_TRUE(std::isfinite(v));
            ASSERT_LE(std::abs(v), 1.0f);
            peak = std::max(peak, std::abs(v));
        }

        LONGLONG duration = 0, time = 0;
        EXPECT_EQ(sample->GetSampleDuration(&duration), S_OK);
        EXPECT_NEAR(static_cast<double>(duration), static_cast<double>(count) * 1e7 / 48000.0, 1.0);
        EXPECT_EQ(sample->GetSampleTime(&time), S_OK);
        if (expectedTime >= 0)
        {
            EXPECT_NEAR(time, expectedTime, 2);
        }
        expectedTime = time + duration;
        frames += count;

        ComRef<IMF2DBuffer> twoD;
        ComRef<IMFMediaBuffer> buffer;
        ASSERT_EQ(sample->ConvertToContiguousBuffer(buffer.put()), S_OK);
        EXPECT_EQ(buffer->QueryInterface(IID_IMF2DBuffer, reinterpret_cast<void**>(twoD.put())),
                  E_NOINTERFACE);
    }
    EXPECT_NEAR(static_cast<double>(frames), 24000.0, 2048.0);
    EXPECT_GT(peak, 0.05f); // the sine source plays at 1/8 of full scale
}

INSTANTIATE_TEST_SUITE_P(
    FfmpegSourceReader, Audio,
    ::testing::Values(AudioCase{"MonoAac", [] { return sine("sine1.m4a", "-ac 1 -c:a aac"); }, 1},
                      AudioCase{"StereoAac", [] { return sine("sine2.m4a", "-ac 2 -c:a aac"); }, 2},
                      AudioCase{"SurroundAac", [] { return sine("sine6.m4a", "-ac 6 -c:a aac"); }, 6},
                      AudioCase{"StereoPcm", [] { return sine("sine2.wav", "-ac 2 -c:a pcm_s16le"); }, 2},
                      AudioCase{"BesideVideo", audioVideo, 2},
                      AudioCase{"DeclaresNoChannels", noChannels, 1}),
    CaseName());

TEST(FfmpegSourceReader, AudioAndVideoOfOneFileReadFromOneReader)
{
    auto reader = openReader(audioVideo());
    ASSERT_TRUE(reader);
    ASSERT_EQ(
        setOutput(*reader.get(), MF_SOURCE_READER_FIRST_VIDEO_STREAM, MFMediaType_Video, MFVideoFormat_NV12),
        S_OK);
    ASSERT_EQ(
        setOutput(*reader.get(), MF_SOURCE_READER_FIRST_AUDIO_STREAM, MFMediaType_Audio, MFAudioFormat_Float),
        S_OK);
    // The video is drained first; the audio read meanwhile must still come out whole afterwards.
    const auto video = drain(*reader.get(), MF_SOURCE_READER_FIRST_VIDEO_STREAM);
    EXPECT_EQ(video.times.size(), 13u);
    const auto audio = drain(*reader.get(), MF_SOURCE_READER_FIRST_AUDIO_STREAM);
    EXPECT_EQ(audio.lastFlags, MF_SOURCE_READERF_ENDOFSTREAM);
    ASSERT_FALSE(audio.times.empty());
    EXPECT_NEAR(audio.times.front(), 0, 10);
    EXPECT_GT(audio.times.back(), 4000000);
}

//==============================================================================
// Which output types a stream accepts, and what SetCurrentMediaType answers otherwise.
struct OutputCase
{
    const char* name;
    fs::path (*clip)();
    DWORD stream;
    bool videoProcessing;
    GUID major, subtype;
    HRESULT expected;
};

class OutputType : public ::testing::TestWithParam<OutputCase>
{
};

TEST_P(OutputType, IsAcceptedOnlyWhereTheReaderCanDeliverIt)
{
    const auto& c = GetParam();
    auto reader = openReader(c.clip(), c.videoProcessing);
    ASSERT_TRUE(reader);
    ASSERT_EQ(selectOnly(*reader.get(), c.stream), S_OK);
    ASSERT_EQ(setOutput(*reader.get(), c.stream, c.major, c.subtype), c.expected);
    if (FAILED(c.expected))
    {
        const auto read = readSample(*reader.get(), c.stream);
        EXPECT_EQ(read.hr, invalidRequest) << "reading a stream without an output type";
        return;
    }
    const auto drained = drain(*reader.get(), c.stream);
    EXPECT_EQ(drained.lastFlags, MF_SOURCE_READERF_ENDOFSTREAM);
    EXPECT_FALSE(drained.times.empty());
}

constexpr DWORD firstVideo = MF_SOURCE_READER_FIRST_VIDEO_STREAM;
constexpr DWORD firstAudio = MF_SOURCE_READER_FIRST_AUDIO_STREAM;
fs::path stereoAac() { return sine("sine2.m4a", "-ac 2 -c:a aac"); }
INSTANTIATE_TEST_SUITE_P(
    FfmpegSourceReader, OutputType,
    ::testing::Values(
        OutputCase{"Nv12", red601, firstVideo, true, MFMediaType_Video, MFVideoFormat_NV12, S_OK},
        OutputCase{"Rgb32", red601, firstVideo, true, MFMediaType_Video, MFVideoFormat_RGB32, S_OK},
        OutputCase{"AudioSubtypeForVideo", red601, firstVideo, true, MFMediaType_Video, MFAudioFormat_Float,
                   MF_E_INVALIDMEDIATYPE},
        OutputCase{"AudioMajorForVideo", red601, firstVideo, true, MFMediaType_Audio, MFVideoFormat_NV12,
                   MF_E_INVALIDMEDIATYPE},
        OutputCase{"Nv12WithoutProcessing", red601, firstVideo, false, MFMediaType_Video, MFVideoFormat_NV12,
                   S_OK},
        OutputCase{"FullRangeNv12WithoutProcessing", redFull, firstVideo, false, MFMediaType_Video,
                   MFVideoFormat_NV12, S_OK},
        OutputCase{"Rgb32WithoutProcessing", red601, firstVideo, false, MFMediaType_Video,
                   MFVideoFormat_RGB32, MF_E_INVALIDMEDIATYPE},
        OutputCase{"Planar444Nv12WithoutProcessing", red444, firstVideo, false, MFMediaType_Video,
                   MFVideoFormat_NV12, MF_E_INVALIDMEDIATYPE},
        OutputCase{"Planar444Nv12", red444, firstVideo, true, MFMediaType_Video, MFVideoFormat_NV12,
                   MF_E_INVALIDMEDIATYPE},
        OutputCase{"Planar444Rgb32", red444, firstVideo, true, MFMediaType_Video, MFVideoFormat_RGB32, S_OK},
        OutputCase{"UnknownCodecNv12", unknownCodec, firstVideo, true, MFMediaType_Video, MFVideoFormat_NV12,
                   MF_E_TOPO_CODEC_NOT_FOUND},
        OutputCase{"UnknownCodecRgb32", unknownCodec, firstVideo, true, MFMediaType_Video,
                   MFVideoFormat_RGB32, MF_E_TOPO_CODEC_NOT_FOUND},
        OutputCase{"DeclaredTooWide", [] { return y4m(20000, 16); }, firstVideo, true, MFMediaType_Video,
                   MFVideoFormat_NV12, MF_E_INVALIDMEDIATYPE},
        OutputCase{"DeclaredTooTall", [] { return y4m(16, 20000); }, firstVideo, true, MFMediaType_Video,
                   MFVideoFormat_NV12, MF_E_INVALIDMEDIATYPE},
        OutputCase{"DeclaredSmall", [] { return y4m(32, 16); }, firstVideo, true, MFMediaType_Video,
                   MFVideoFormat_NV12, S_OK},
        // Beyond what Windows' decoders take: a side over 8192, more pixels than 8192 x 4320.
        OutputCase{"WiderThanWindowsDecodes", [] { return y4m(8193, 16); }, firstVideo, true,
                   MFMediaType_Video, MFVideoFormat_NV12, MF_E_INVALIDMEDIATYPE},
        OutputCase{"TallerThanWindowsDecodes", [] { return y4m(16, 8193); }, firstVideo, true,
                   MFMediaType_Video, MFVideoFormat_RGB32, MF_E_INVALIDMEDIATYPE},
        OutputCase{"MorePixelsThanWindowsDecodes", [] { return y4m(4336, 8192); }, firstVideo, true,
                   MFMediaType_Video, MFVideoFormat_NV12, MF_E_INVALIDMEDIATYPE},
        OutputCase{"Float", stereoAac, firstAudio, false, MFMediaType_Audio, MFAudioFormat_Float, S_OK},
        OutputCase{"VideoSubtypeForAudio", stereoAac, firstAudio, false, MFMediaType_Audio,
                   MFVideoFormat_NV12, MF_E_INVALIDMEDIATYPE}),
    CaseName());

//==============================================================================
struct OpenCase
{
    const char* name;
    fs::path (*file)();
    HRESULT expected;
};

class Opening : public ::testing::TestWithParam<OpenCase>
{
};

TEST_P(Opening, FailsWithTheHresultMediaFoundationGives)
{
    const auto& c = GetParam();
    HRESULT hr = S_OK;
    const auto reader = openReader(c.file(), true, &hr);
    EXPECT_EQ(static_cast<std::uint32_t>(hr), static_cast<std::uint32_t>(c.expected));
    EXPECT_FALSE(reader);
}

INSTANTIATE_TEST_SUITE_P(
    FfmpegSourceReader, Opening,
    ::testing::Values(
        OpenCase{"MissingFile", [] { return Media::path("does-not-exist.mp4"); }, HRESULT_FILE_NOT_FOUND},
        OpenCase{"MissingFolder", [] { return Media::path("nowhere/clip.mp4"); }, HRESULT_FILE_NOT_FOUND},
        OpenCase{"RandomBytes",
                 []
                 {
                     std::mt19937 random(7);
                     std::vector<char> bytes(64 * 1024);
                     for (auto& b : bytes)
                         b = static_cast<char>(random());
                     return Media::write("random.mp4", bytes);
                 },
                 MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
        OpenCase{"EmptyFile", [] { return Media::write("empty.mp4", {}); }, MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
        OpenCase{"IndexCutOff",
                 []
                 {
                     // Without +faststart the index is at the end: cut it off.
                     auto bytes = Media::load(red601());
                     bytes.resize(bytes.size() / 2);
                     return Media::write("no-index.mp4", bytes);
                 },
                 MF_E_UNSUPPORTED_BYTESTREAM_TYPE}),
    CaseName());

TEST(FfmpegSourceReader, CreationRejectsNullArguments)
{
    IMFSourceReader* reader = nullptr;
    EXPECT_EQ(crv::mf::createFfmpegSourceReader(nullptr, nullptr, &reader), E_POINTER);
    EXPECT_EQ(crv::mf::createFfmpegSourceReader(wide(red601()).c_str(), nullptr, nullptr), E_POINTER);
    EXPECT_EQ(reader, nullptr);
}

//==============================================================================
struct StreamCase
{
    const char* name;
    fs::path (*clip)();
    DWORD stream;
};

class MissingStream : public ::testing::TestWithParam<StreamCase>
{
};

TEST_P(MissingStream, EveryPerStreamCallAnswersInvalidStreamNumber)
{
    const auto& c = GetParam();
    auto reader = openReader(c.clip());
    ASSERT_TRUE(reader);
    BOOL selected = FALSE;
    ComRef<IMFMediaType> type;
    ComRef<IMFSample> sample;
    DWORD flags = 0;
    PROPVARIANT value;
    PropVariantInit(&value);
    EXPECT_EQ(reader->SetStreamSelection(c.stream, TRUE), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(reader->GetStreamSelection(c.stream, &selected), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(reader->GetNativeMediaType(c.stream, 0, type.put()), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(reader->GetCurrentMediaType(c.stream, type.put()), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(setOutput(*reader.get(), c.stream, MFMediaType_Audio, MFAudioFormat_Float),
              MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(reader->ReadSample(c.stream, 0, nullptr, &flags, nullptr, sample.put()),
              MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(reader->GetPresentationAttribute(c.stream, MF_PD_DURATION, &value), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_FALSE(type);
    EXPECT_FALSE(sample);
}

INSTANTIATE_TEST_SUITE_P(
    FfmpegSourceReader, MissingStream,
    ::testing::Values(StreamCase{"NoAudio", red601, MF_SOURCE_READER_FIRST_AUDIO_STREAM},
                      StreamCase{"NoVideo", stereoAac, MF_SOURCE_READER_FIRST_VIDEO_STREAM},
                      StreamCase{"IndexPastTheLast", red601, 1}, StreamCase{"HugeIndex", red601, 0x7FFFFFFF}),
    CaseName());

TEST(FfmpegSourceReader, StartsWithTheFirstVideoAndAudioStreamSelected)
{
    auto reader = openReader(audioVideo());
    ASSERT_TRUE(reader);
    BOOL video = FALSE, audio = FALSE;
    EXPECT_EQ(reader->GetStreamSelection(MF_SOURCE_READER_FIRST_VIDEO_STREAM, &video), S_OK);
    EXPECT_EQ(reader->GetStreamSelection(MF_SOURCE_READER_FIRST_AUDIO_STREAM, &audio), S_OK);
    EXPECT_TRUE(video);
    EXPECT_TRUE(audio);
    ASSERT_EQ(selectOnly(*reader.get(), MF_SOURCE_READER_FIRST_AUDIO_STREAM), S_OK);
    EXPECT_EQ(reader->GetStreamSelection(MF_SOURCE_READER_FIRST_VIDEO_STREAM, &video), S_OK);
    EXPECT_FALSE(video);
}

TEST(FfmpegSourceReader, RejectsReadsOutOfOrderAndNullOutParameters)
{
    auto reader = openReader(red601());
    ASSERT_TRUE(reader);
    DWORD flags = 0;
    ComRef<IMFSample> sample;
    ComRef<IMFMediaType> type;
    EXPECT_EQ(readSample(*reader.get()).hr, invalidRequest) << "no output type yet";
    EXPECT_EQ(reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, type.put()), invalidRequest);

    ASSERT_EQ(
        setOutput(*reader.get(), MF_SOURCE_READER_FIRST_VIDEO_STREAM, MFMediaType_Video, MFVideoFormat_NV12),
        S_OK);
    EXPECT_EQ(
        reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, nullptr, nullptr, sample.put()),
        E_POINTER);
    EXPECT_EQ(reader->ReadSample(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr, &flags, nullptr, nullptr),
              E_POINTER);
    EXPECT_EQ(reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr), E_POINTER);
    EXPECT_EQ(reader->GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION, nullptr),
              E_POINTER);

    ASSERT_EQ(reader->SetStreamSelection(MF_SOURCE_READER_FIRST_VIDEO_STREAM, FALSE), S_OK);
    EXPECT_EQ(readSample(*reader.get()).hr, invalidRequest) << "stream not selected";
    ASSERT_EQ(reader->SetStreamSelection(MF_SOURCE_READER_FIRST_VIDEO_STREAM, TRUE), S_OK);
    EXPECT_TRUE(readSample(*reader.get()).sample);
}

//==============================================================================
// Damaged files end as end of stream or error within bounded reads, after the frames that survive.
struct DamageCase
{
    const char* name;
    fs::path (*file)();
    std::size_t minimumFrames, maximumFrames;
    DWORD ending; // 0: end of stream or error
};

class Damage : public ::testing::TestWithParam<DamageCase>
{
};

// 3 s at 25 fps, index first, so that any cut keeps the index.
fs::path longGop()
{
    return Media::make("gop3.mp4",
                       "-f lavfi -i testsrc2=s=160x120:r=25:d=3" + gopOptions + "-movflags +faststart");
}

// Overwrites the NAL length prefix of the given video packets, which the decoder rejects.
fs::path breakPackets(const std::string& name, std::size_t from, std::size_t to)
{
    const auto clip = longGop();
    const auto positions = packetPositions(clip);
    EXPECT_EQ(positions.size(), 75u);
    auto bytes = Media::load(clip);
    for (std::size_t i = from; i < std::min(to, positions.size()); ++i)
        putBigEndian(bytes, positions[i], -1);
    return Media::write(name, bytes);
}

TEST_P(Damage, EndsWithinBoundedReadsAfterTheFramesThatSurvive)
{
    const auto& c = GetParam();
    auto reader = openVideo(c.file(), MFVideoFormat_NV12);
    ASSERT_TRUE(reader);
    const auto drained = drain(*reader.get());
    if (c.ending != 0)
        EXPECT_EQ(drained.lastFlags, c.ending);
    else
        EXPECT_TRUE((drained.lastFlags & (MF_SOURCE_READERF_ENDOFSTREAM | MF_SOURCE_READERF_ERROR)) != 0);
    EXPECT_GE(drained.times.size(), c.minimumFrames);
    EXPECT_LE(drained.times.size(), c.maximumFrames);

    const auto after = readSample(*reader.get());
    if ((drained.lastFlags & MF_SOURCE_READERF_ERROR) != 0)
        EXPECT_EQ(after.hr, invalidRequest) << "a reader that reported an error takes no further call";
    else
    {
        EXPECT_EQ(after.hr, S_OK);
        EXPECT_EQ(after.flags, drained.lastFlags) << "the ending repeats until a seek";
    }
    EXPECT_FALSE(after.sample);
}

INSTANTIATE_TEST_SUITE_P(
    FfmpegSourceReader, Damage,
    ::testing::Values(DamageCase{"CutInHalf",
                                 []
                                 {
                                     auto bytes = Media::load(longGop());
                                     bytes.resize(bytes.size() / 2);
                                     return Media::write("cut.mp4", bytes);
                                 },
                                 10, 60, 0},
                      DamageCase{"OneBrokenPacket", [] { return breakPackets("one-broken.mp4", 25, 26); }, 70,
                                 74, MF_SOURCE_READERF_ENDOFSTREAM},
                      DamageCase{"NothingDecodable", [] { return breakPackets("all-broken.mp4", 5, 75); }, 0,
                                 10, MF_SOURCE_READERF_ERROR}),
    CaseName());

// Media Foundation's contract: once ReadSample has flagged MF_SOURCE_READERF_ERROR, the reader is
// only released. The stand-in refuses everything else, so code that calls on is caught here.
TEST(FfmpegSourceReader, RefusesEveryCallAfterItReportedAnError)
{
    auto reader = openVideo(breakPackets("all-broken-refused.mp4", 0, 75), MFVideoFormat_NV12);
    ASSERT_TRUE(reader);
    Read read;
    for (int i = 0; i < readLimit && !read.ended(); ++i)
        read = readSample(*reader.get());
    ASSERT_EQ(read.hr, S_OK);
    ASSERT_EQ(read.flags, MF_SOURCE_READERF_ERROR);

    auto& r = *reader.get();
    EXPECT_EQ(readSample(r).hr, invalidRequest);
    PROPVARIANT position;
    PropVariantInit(&position);
    position.vt = VT_I8;
    EXPECT_EQ(r.SetCurrentPosition(GUID_NULL, position), invalidRequest);
    BOOL selected = FALSE;
    EXPECT_EQ(r.GetStreamSelection(MF_SOURCE_READER_FIRST_VIDEO_STREAM, &selected), invalidRequest);
    EXPECT_EQ(r.SetStreamSelection(MF_SOURCE_READER_FIRST_VIDEO_STREAM, TRUE), invalidRequest);
    ComRef<IMFMediaType> type;
    EXPECT_EQ(r.GetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, type.put()), invalidRequest);
    EXPECT_EQ(r.GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, type.put()), invalidRequest);
    EXPECT_EQ(setOutput(r, MF_SOURCE_READER_FIRST_VIDEO_STREAM, MFMediaType_Video, MFVideoFormat_RGB32),
              invalidRequest);
    PROPVARIANT duration;
    EXPECT_EQ(r.GetPresentationAttribute(MF_SOURCE_READER_MEDIASOURCE, MF_PD_DURATION, &duration),
              invalidRequest);
}

// A plug-in prints nothing: FFmpeg's complaints about broken files ("moov atom not found", decoder
// errors) would land in the host's stderr.
TEST(FfmpegSourceReader, WritesNothingToStandardErrorAboutBrokenFiles)
{
    // Index at the end, cut in half: the demuxer finds no index.
    auto unindexed = Media::load(Media::make("moov-at-end.mp4", "-f lavfi -i testsrc2=s=160x120:r=25:d=1" +
                                                                    gopOptions));
    unindexed.resize(unindexed.size() / 2);
    const auto noIndex = Media::write("no-index.mp4", unindexed);
    const auto broken = breakPackets("broken-for-stderr.mp4", 0, 75);
    std::vector<char> noise(8192);
    std::mt19937 random(7);
    for (auto& byte : noise)
        byte = static_cast<char>(random());
    const auto garbage = Media::write("garbage.mp4", noise);

    const auto captured = Media::path("stderr.txt");
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    const int capture = ::open(captured.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(saved, 0);
    ASSERT_GE(capture, 0);
    dup2(capture, STDERR_FILENO);
    ::close(capture);

    HRESULT hr = S_OK;
    const bool unindexedRefused = !openReader(noIndex, true, &hr);
    const bool garbageRefused = !openReader(garbage, true, &hr);
    int reads = 0;
    if (auto reader = openVideo(broken, MFVideoFormat_NV12))
        for (Read read; reads < readLimit && !read.ended(); ++reads)
            read = readSample(*reader.get());

    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    ::close(saved);

    EXPECT_TRUE(unindexedRefused);
    EXPECT_TRUE(garbageRefused);
    EXPECT_GT(reads, 0);
    const auto written = Media::load(captured);
    EXPECT_TRUE(written.empty()) << written.size() << " bytes, starting: "
                                 << std::string(written.begin(), written.begin() +
                                                                     static_cast<std::ptrdiff_t>(
                                                                         std::min<std::size_t>(written.size(), 200)));
}

//==============================================================================
TEST(FfmpegSourceReader, HeldSamplesAndBuffersAreNeverRefilled)
{
    auto reader = openVideo(gop(), MFVideoFormat_RGB32);
    ASSERT_TRUE(reader);

    const auto heldSample = readSample(*reader.get());
    ASSERT_TRUE(heldSample.sample);
    const auto sampleBytes = contents(heldSample.sample.get());

    ComRef<IMFMediaBuffer> heldBuffer;
    std::vector<BYTE> bufferBytes;
    {
        const auto read = readSample(*reader.get());
        ASSERT_TRUE(read.sample);
        ASSERT_EQ(read.sample->ConvertToContiguousBuffer(heldBuffer.put()), S_OK);
        bufferBytes = contents(read.sample.get());
    }

    bool laterFramesDiffer = false;
    for (int i = 0; i < 10; ++i)
    {
        const auto read = readSample(*reader.get());
        ASSERT_TRUE(read.sample);
        EXPECT_NE(read.sample.get(), heldSample.sample.get());
        laterFramesDiffer = laterFramesDiffer || contents(read.sample.get()) != sampleBytes;
    }
    ASSERT_TRUE(laterFramesDiffer)
        << "the clip must change from frame to frame for this test to mean anything";

    EXPECT_EQ(contents(heldSample.sample.get()), sampleBytes);
    EXPECT_EQ(sampleTime(heldSample.sample.get()), 0);
    BYTE* data = nullptr;
    DWORD length = 0;
    ASSERT_EQ(heldBuffer->Lock(&data, nullptr, &length), S_OK);
    EXPECT_TRUE(std::equal(data, data + length, bufferBytes.begin(), bufferBytes.end()));
    heldBuffer->Unlock();
}

TEST(FfmpegSourceReader, EveryObjectIsFreedWithTheReaderAndItsSamples)
{
    const int before = crv::mf::liveObjectCount();
    {
        std::vector<ComRef<IMFSample>> held;
        auto reader = openReader(audioVideo());
        ASSERT_TRUE(reader);
        ASSERT_EQ(setOutput(*reader.get(), MF_SOURCE_READER_FIRST_VIDEO_STREAM, MFMediaType_Video,
                            MFVideoFormat_NV12),
                  S_OK);
        ASSERT_EQ(setOutput(*reader.get(), MF_SOURCE_READER_FIRST_AUDIO_STREAM, MFMediaType_Audio,
                            MFAudioFormat_Float),
                  S_OK);
        // More samples held at once than the reader keeps for reuse.
        for (int i = 0; i < 7; ++i)
        {
            held.push_back(readSample(*reader.get()).sample);
            held.push_back(readSample(*reader.get(), MF_SOURCE_READER_FIRST_AUDIO_STREAM).sample);
        }
        for (std::size_t i = 0; i < held.size(); ++i)
            ASSERT_TRUE(held[i]) << "read " << i;
        ComRef<IMFMediaType> type;
        ASSERT_EQ(reader->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, type.put()), S_OK);

        ComRef<IUnknown> unknown;
        ASSERT_EQ(reader->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(unknown.put())), S_OK);
        ComRef<IMFSample> notASample;
        EXPECT_EQ(reader->QueryInterface(IID_IMFSample, reinterpret_cast<void**>(notASample.put())),
                  E_NOINTERFACE);
        EXPECT_FALSE(notASample);

        // The reader goes first, on another thread; the samples outlive it.
        std::thread(
            [r = std::move(reader), u = std::move(unknown)]() mutable
            {
                u.reset();
                r.reset();
            })
            .join();
        EXPECT_GT(crv::mf::liveObjectCount(), before);
        EXPECT_EQ(contents(held.front().get()).size(), 64u * 48u * 3u / 2u);
    }
    EXPECT_EQ(crv::mf::liveObjectCount(), before);
}

//==============================================================================
// How many threads decode a stream: as few as keep well ahead of real time, from its pixel rate.
struct ThreadsCase
{
    int width, height;
    AVRational rate;
    int threads;
};

TEST(FfmpegDecodingThreads, FollowThePixelRate)
{
    const ThreadsCase cases[] = {
        {640, 360, {30, 1}, 1},
        {1920, 1080, {30000, 1001}, 1},
        {1920, 1080, {30, 1}, 1},
        {1920, 1080, {50, 1}, 2},
        {1920, 1080, {60, 1}, 2},
        {2560, 1440, {60, 1}, 3},
        {3840, 2160, {30, 1}, 3},
        {3840, 2160, {60, 1}, 5},
        {3840, 2160, {120, 1}, 8},
        {7680, 4320, {30, 1}, 8},
        {3840, 2160, {0, 0}, 3}, // no rate: counted as 30 fps
        {3840, 2160, {60, 0}, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(crv::mf::detail::decodingThreads(c.width, c.height, c.rate), c.threads)
            << c.width << "x" << c.height << " at " << c.rate.num << "/" << c.rate.den;
}

int threadsOfThisProcess()
{
    std::error_code error;
    int count = 0;
    for (auto it = fs::directory_iterator("/proc/self/task", error); !error && it != fs::directory_iterator();
         it.increment(error))
        ++count;
    return count;
}

TEST(FfmpegDecodingThreads, StartWithTheVideoOutput)
{
    if (!fs::is_directory("/proc/self/task"))
        GTEST_SKIP() << "no /proc here to count threads in";
    const auto uhd60 = Media::make("uhd60.mp4", "-f lavfi -i testsrc2=s=3840x2160:r=60:d=0.1 -c:v libx264 "
                                                "-preset ultrafast -pix_fmt yuv420p");
    // ThreadSanitizer's runtime starts a thread of its own beside the process's first new one.
    std::thread([] {}).join();
    const struct
    {
        fs::path file;
        int threads;
    } cases[] = {{gop(), 0}, {uhd60, 5}}; // one thread decodes on the reader's own
    for (const auto& c : cases)
    {
        auto reader = openReader(c.file);
        ASSERT_TRUE(reader);
        const int before = threadsOfThisProcess();
        ASSERT_EQ(setOutput(*reader.get(), MF_SOURCE_READER_FIRST_VIDEO_STREAM, MFMediaType_Video,
                            MFVideoFormat_NV12),
                  S_OK);
        EXPECT_EQ(threadsOfThisProcess() - before, c.threads) << c.file;
        EXPECT_TRUE(readSample(*reader.get()).sample) << c.file;
    }
}

//==============================================================================
// A reader that never read nor sought (a probe) leaves its demuxer to the next reader of the same
// file, which then starts without opening and probing the file again.

// The process's open descriptors on this file.
int descriptorsOn(const fs::path& file)
{
    std::error_code error;
    const auto target = fs::canonical(file, error);
    int count = 0;
    for (auto it = fs::directory_iterator("/proc/self/fd", error); !error && it != fs::directory_iterator();
         it.increment(error))
    {
        std::error_code unreadable;
        if (fs::read_symlink(it->path(), unreadable) == target && !unreadable)
            ++count;
    }
    return count;
}

// What the video decoder's probe asks before it lets the reader go.
void probe(const fs::path& file)
{
    auto reader = openVideo(file, MFVideoFormat_NV12);
    ASSERT_TRUE(reader);
    ComRef<IMFMediaType> type;
    EXPECT_EQ(reader->GetNativeMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, type.put()), S_OK);
}

// Every sample's time and bytes, from the start to the end of the stream.
std::vector<std::pair<LONGLONG, std::vector<BYTE>>> everyFrame(IMFSourceReader& reader)
{
    std::vector<std::pair<LONGLONG, std::vector<BYTE>>> frames;
    for (int i = 0; i < readLimit; ++i)
    {
        const auto read = readSample(reader);
        if (FAILED(read.hr) || read.ended())
            break;
        if (read.sample)
            frames.emplace_back(read.time, contents(read.sample.get()));
    }
    return frames;
}

TEST(FfmpegProbeReuse, TheNextReaderOfAProbedFileTakesItsDemuxerAndReadsTheSame)
{
    if (!fs::is_directory("/proc/self/fd"))
        GTEST_SKIP() << "no /proc here to count descriptors in";
    const auto file = Media::make("reused.mp4", "-f lavfi -i testsrc2=s=160x120:r=25:d=1" + gopOptions);
    std::vector<std::pair<LONGLONG, std::vector<BYTE>>> fresh;
    {
        auto reader = openVideo(file, MFVideoFormat_NV12);
        ASSERT_TRUE(reader);
        fresh = everyFrame(*reader.get());
    }
    ASSERT_EQ(fresh.size(), 25u);
    EXPECT_EQ(descriptorsOn(file), 0) << "a reader that read keeps nothing open";

    probe(file);
    EXPECT_EQ(descriptorsOn(file), 1) << "the probed demuxer is kept for the next reader";
    {
        auto reader = openVideo(file, MFVideoFormat_NV12);
        ASSERT_TRUE(reader);
        EXPECT_EQ(descriptorsOn(file), 1) << "the next reader opened the file again";
        EXPECT_EQ(everyFrame(*reader.get()), fresh);
    }
    EXPECT_EQ(descriptorsOn(file), 0);

    // A seek counts as use, as a read does.
    {
        auto reader = openVideo(file, MFVideoFormat_NV12);
        ASSERT_TRUE(reader);
        PROPVARIANT start;
        PropVariantInit(&start);
        start.vt = VT_I8;
        ASSERT_EQ(reader->SetCurrentPosition(GUID_NULL, start), S_OK);
    }
    EXPECT_EQ(descriptorsOn(file), 0);
}

TEST(FfmpegProbeReuse, AFileThatChangedAfterItsProbeIsOpenedAnew)
{
    if (!fs::is_directory("/proc/self/fd"))
        GTEST_SKIP() << "no /proc here to count descriptors in";
    const auto file = Media::path("changing.mp4");
    fs::copy_file(gop(), file, fs::copy_options::overwrite_existing);
    probe(file);
    ASSERT_EQ(descriptorsOn(file), 1);

    // Rewritten in place: the kept descriptor would read the new bytes with the old streams' facts.
    fs::copy_file(hd(), file, fs::copy_options::overwrite_existing);
    auto reader = openVideo(file, MFVideoFormat_NV12);
    ASSERT_TRUE(reader);
    EXPECT_EQ(descriptorsOn(file), 1) << "the demuxer of the file before it changed is still open";
    ComRef<IMFMediaType> type;
    ASSERT_EQ(reader->GetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, type.put()), S_OK);
    MFVideoArea area{};
    UINT32 size = 0;
    ASSERT_EQ(
        type->GetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, reinterpret_cast<UINT8*>(&area), sizeof(area), &size),
        S_OK);
    EXPECT_EQ(area.Area.cx, 1920);
    EXPECT_EQ(area.Area.cy, 1080);
    const auto frames = everyFrame(*reader.get());
    EXPECT_EQ(frames.size(), 13u) << "0.5 s at 25 fps";
}

// A reader made with a stop signal, its video put out as NV12.
ComRef<IMFSourceReader> openStoppable(const fs::path& file, crv::ReaderStopSignal& stop)
{
    ComRef<IMFAttributes> attributes;
    MFCreateAttributes(attributes.put(), 2);
    attributes->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, 1);
    EXPECT_EQ(stop.addTo(attributes.get()), S_OK);
    ComRef<IMFSourceReader> reader;
    EXPECT_EQ(crv::mf::createFfmpegSourceReader(wide(file).c_str(), attributes.get(), reader.put()), S_OK);
    if (!reader || setOutput(*reader.get(), MF_SOURCE_READER_FIRST_VIDEO_STREAM, MFMediaType_Video,
                             MFVideoFormat_NV12) != S_OK)
        return {};
    return reader;
}

// FFmpeg asks a demuxer's interrupt callback from the file's I/O, with the callback it was given at
// opening, however many readers hold the demuxer in turn. It must answer for the reader that holds
// the demuxer now: the signal of a reader that parked it stops nothing (and may be gone), the
// signal of the reader that took it stops its file I/O at once.
TEST(FfmpegProbeReuse, ATakenDemuxerStopsWithTheSignalOfTheReaderThatHoldsItNow)
{
    if (!fs::is_directory("/proc/self/fd"))
        GTEST_SKIP() << "no /proc here to count descriptors in";
    // Well beyond the demuxer's 32 KB read buffer, so that reading goes back to the file.
    const auto file = Media::make("relayed.mp4", "-f lavfi -i testsrc2=s=640x360:r=25:d=2" + gopOptions);
    ASSERT_GT(fs::file_size(file), 128u * 1024u);

    {
        auto parker = crv::ReaderStopSignal::create();
        ASSERT_TRUE(openStoppable(file, *parker.get()));
        ASSERT_EQ(descriptorsOn(file), 1) << "the unread reader's demuxer is parked";
        parker->requestStop(); // and then released with its reader's last reference
    }
    auto taker = crv::ReaderStopSignal::create();
    auto reader = openStoppable(file, *taker.get());
    ASSERT_TRUE(reader);
    EXPECT_EQ(descriptorsOn(file), 1) << "the next reader opened the file again";
    EXPECT_EQ(everyFrame(*reader.get()).size(), 50u) << "the parker's raised signal stopped the taker";
    reader = {};

    // Below the reader's own checks between calls: FFmpeg's reads and seeks on a taken demuxer.
    probe(file);
    auto demuxer = crv::mf::detail::takeProbedDemuxer(crv::mf::detail::ProbedFile::of(file.string()));
    ASSERT_TRUE(demuxer);
    AVFormatContext* format = demuxer.format.get();
    demuxer.relay->attach(taker.get());
    crv::mf::detail::PacketPtr packet(av_packet_alloc());
    ASSERT_EQ(av_read_frame(format, packet.get()), 0) << "not stopped yet";
    av_packet_unref(packet.get());

    taker->requestStop();
    const auto readUntilRefused = [&]
    {
        int result = 0;
        for (int i = 0; i < readLimit && result >= 0; ++i)
        {
            result = av_read_frame(format, packet.get());
            av_packet_unref(packet.get());
        }
        return result;
    };
    EXPECT_EQ(readUntilRefused(), AVERROR_EXIT) << "reading ran on to the end of the file";
    const int seek = av_seek_frame(format, -1, 0, AVSEEK_FLAG_BACKWARD);
    EXPECT_TRUE(seek == AVERROR_EXIT || readUntilRefused() == AVERROR_EXIT)
        << "seeking and reading on ran past the stop";
}

} // namespace
