// The Media Foundation access layer of the video code, on scripted readers: the output format, the
// native stream's rate, rotation and duration, seeking, stream and output-type choice, the reader
// factory, the session, and HRESULT sentences.

#include "MediaFoundationAccess.h"
#include "ScriptedSourceReader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

using namespace crv;
using namespace crv::test;

namespace
{

// The codec codes' sentence outside Windows, for a reader that names no codec.
const char* const codecSentence = "The file's format or codec could not be decoded.";

ComRef<ScriptedSourceReader> makeReader(const ReaderConfig& config)
{
    return adopt(ScriptedSourceReader::create(config));
}

// A format whose every field differs from what a successful read could give, to see that a
// failed read leaves it alone.
VideoFormat sentinelFormat()
{
    VideoFormat f;
    f.isNV12 = true;
    f.width = 11;
    f.height = 13;
    f.cropX = 1;
    f.cropY = 2;
    f.cropWidth = 3;
    f.cropHeight = 4;
    f.stride = -77;
    f.isBT709 = false;
    f.isFullRange = true;
    return f;
}

void expectSentinel(const VideoFormat& f)
{
    const auto s = sentinelFormat();
    EXPECT_EQ(f.isNV12, s.isNV12);
    EXPECT_EQ(f.width, s.width);
    EXPECT_EQ(f.height, s.height);
    EXPECT_EQ(f.cropX, s.cropX);
    EXPECT_EQ(f.cropY, s.cropY);
    EXPECT_EQ(f.cropWidth, s.cropWidth);
    EXPECT_EQ(f.cropHeight, s.cropHeight);
    EXPECT_EQ(f.stride, s.stride);
    EXPECT_EQ(f.isBT709, s.isBT709);
    EXPECT_EQ(f.isFullRange, s.isFullRange);
}

// readVideoFormat on a reader whose current type is the one given.
bool readFormat(const ComRef<mf::MediaType>& type, VideoFormat& format)
{
    ReaderConfig config;
    config.currentType = type;
    const auto reader = makeReader(config);
    return readVideoFormat(reader.get(), format);
}

VideoFormat readFormatOrFail(const ComRef<mf::MediaType>& type)
{
    VideoFormat format = sentinelFormat();
    EXPECT_TRUE(readFormat(type, format));
    return format;
}

NativeStreamInfo probe(const ReaderConfig& config)
{
    const auto reader = makeReader(config);
    return probeNativeStream(reader.get());
}

ReaderConfig withNative(const ComRef<mf::MediaType>& native)
{
    ReaderConfig config;
    config.nativeType = native;
    return config;
}

} // namespace

//==============================================================================
TEST(ReadVideoFormat, PlainTypeFillsEveryField)
{
    const auto f = readFormatOrFail(makeVideoType(MFVideoFormat_NV12, 1920, 1080));
    EXPECT_TRUE(f.isNV12);
    EXPECT_EQ(f.width, 1920);
    EXPECT_EQ(f.height, 1080);
    EXPECT_EQ(f.cropX, 0);
    EXPECT_EQ(f.cropY, 0);
    EXPECT_EQ(f.cropWidth, 1920);
    EXPECT_EQ(f.cropHeight, 1080);
    EXPECT_EQ(f.stride, 1920);
    EXPECT_TRUE(f.isBT709);
    EXPECT_FALSE(f.isFullRange);
}

TEST(ReadVideoFormat, SubtypeDecidesNv12)
{
    EXPECT_TRUE(readFormatOrFail(makeVideoType(MFVideoFormat_NV12, 64, 32)).isNV12);
    EXPECT_FALSE(readFormatOrFail(makeVideoType(MFVideoFormat_RGB32, 64, 32)).isNV12);
    auto noSubtype = makeVideoType(MFVideoFormat_NV12, 64, 32);
    noSubtype->DeleteItem(MF_MT_SUBTYPE);
    const auto f = readFormatOrFail(noSubtype);
    EXPECT_FALSE(f.isNV12);
    EXPECT_EQ(f.stride, 256); // read as RGB32
}

TEST(ReadVideoFormat, MatrixAttributeAndHeightChooseTheMatrix)
{
    auto bt601At1080 = makeVideoType(MFVideoFormat_NV12, 1920, 1080);
    bt601At1080->SetUINT32(MF_MT_YUV_MATRIX, MFVideoTransferMatrix_BT601);
    EXPECT_FALSE(readFormatOrFail(bt601At1080).isBT709);

    auto bt709At480 = makeVideoType(MFVideoFormat_NV12, 640, 480);
    bt709At480->SetUINT32(MF_MT_YUV_MATRIX, MFVideoTransferMatrix_BT709);
    EXPECT_TRUE(readFormatOrFail(bt709At480).isBT709);

    EXPECT_TRUE(readFormatOrFail(makeVideoType(MFVideoFormat_NV12, 1280, 720)).isBT709);
    EXPECT_FALSE(readFormatOrFail(makeVideoType(MFVideoFormat_NV12, 1280, 719)).isBT709);

    // Another matrix value counts as unspecified.
    auto other = makeVideoType(MFVideoFormat_NV12, 1280, 720);
    other->SetUINT32(MF_MT_YUV_MATRIX, MFVideoTransferMatrix_SMPTE240M);
    EXPECT_TRUE(readFormatOrFail(other).isBT709);
    auto otherSmall = makeVideoType(MFVideoFormat_NV12, 640, 480);
    otherSmall->SetUINT32(MF_MT_YUV_MATRIX, MFVideoTransferMatrix_Unknown);
    EXPECT_FALSE(readFormatOrFail(otherSmall).isBT709);
}

TEST(ReadVideoFormat, UnspecifiedMatrixIsMeasuredOnTheApertureHeight)
{
    auto aperture719 = makeVideoType(MFVideoFormat_NV12, 1280, 720);
    setAperture(aperture719, 0, 0, 1280, 719);
    const auto f = readFormatOrFail(aperture719);
    EXPECT_EQ(f.height, 720);
    EXPECT_EQ(f.cropHeight, 719);
    EXPECT_FALSE(f.isBT709);

    auto aperture720 = makeVideoType(MFVideoFormat_NV12, 1280, 736);
    setAperture(aperture720, 0, 0, 1280, 720);
    EXPECT_TRUE(readFormatOrFail(aperture720).isBT709);
}

TEST(ReadVideoFormat, RangeAttributeDecidesFullRange)
{
    auto full = makeVideoType(MFVideoFormat_NV12, 64, 32);
    full->SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, MFNominalRange_0_255);
    EXPECT_TRUE(readFormatOrFail(full).isFullRange);

    auto limited = makeVideoType(MFVideoFormat_NV12, 64, 32);
    limited->SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, MFNominalRange_16_235);
    EXPECT_FALSE(readFormatOrFail(limited).isFullRange);

    auto unknown = makeVideoType(MFVideoFormat_NV12, 64, 32);
    unknown->SetUINT32(MF_MT_VIDEO_NOMINAL_RANGE, MFNominalRange_Unknown);
    EXPECT_FALSE(readFormatOrFail(unknown).isFullRange);

    EXPECT_FALSE(readFormatOrFail(makeVideoType(MFVideoFormat_NV12, 64, 32)).isFullRange);
}

TEST(ReadVideoFormat, ApertureIsTheCroppedArea)
{
    auto type = makeVideoType(MFVideoFormat_NV12, 1920, 1088);
    setAperture(type, 8, 4, 1904, 1080, 0x8000, 0x4000); // fractions are ignored
    const auto f = readFormatOrFail(type);
    EXPECT_EQ(f.width, 1920);
    EXPECT_EQ(f.height, 1088);
    EXPECT_EQ(f.cropX, 8);
    EXPECT_EQ(f.cropY, 4);
    EXPECT_EQ(f.cropWidth, 1904);
    EXPECT_EQ(f.cropHeight, 1080);
}

TEST(ReadVideoFormat, ZeroOrNegativeApertureSizeGivesOne)
{
    auto zero = makeVideoType(MFVideoFormat_NV12, 640, 480);
    setAperture(zero, 0, 0, 0, 0);
    auto f = readFormatOrFail(zero);
    EXPECT_EQ(f.cropWidth, 1);
    EXPECT_EQ(f.cropHeight, 1);

    auto negative = makeVideoType(MFVideoFormat_NV12, 640, 480);
    setAperture(negative, 10, 10, -5, -100);
    f = readFormatOrFail(negative);
    EXPECT_EQ(f.cropWidth, 1);
    EXPECT_EQ(f.cropHeight, 1);
    EXPECT_EQ(f.cropX, 10);
    EXPECT_EQ(f.cropY, 10);
}

TEST(ReadVideoFormat, OffsetsBeyondTheFrameClampToTheLastColumnAndRow)
{
    auto beyond = makeVideoType(MFVideoFormat_NV12, 640, 480);
    setAperture(beyond, 5000, 700, 100, 100);
    auto f = readFormatOrFail(beyond);
    EXPECT_EQ(f.cropX, 639);
    EXPECT_EQ(f.cropY, 479);
    EXPECT_EQ(f.cropWidth, 1);
    EXPECT_EQ(f.cropHeight, 1);

    auto negative = makeVideoType(MFVideoFormat_NV12, 640, 480);
    setAperture(negative, -20, -1, 640, 480);
    f = readFormatOrFail(negative);
    EXPECT_EQ(f.cropX, 0);
    EXPECT_EQ(f.cropY, 0);
    EXPECT_EQ(f.cropWidth, 640);
    EXPECT_EQ(f.cropHeight, 480);

    // An area reaching past the frame is cut at its edge.
    auto wide = makeVideoType(MFVideoFormat_NV12, 640, 480);
    setAperture(wide, 600, 400, 1000, 1000);
    f = readFormatOrFail(wide);
    EXPECT_EQ(f.cropWidth, 40);
    EXPECT_EQ(f.cropHeight, 80);
}

TEST(ReadVideoFormat, ApertureBlobOfTheWrongSizeIsIgnored)
{
    for (const UINT32 size : {0u, 12u, 15u, 17u, 20u})
    {
        auto type = makeVideoType(MFVideoFormat_NV12, 640, 480);
        std::vector<UINT8> blob(size, 0);
        if (size >= 12)
        {
            MFVideoArea area{};
            area.OffsetX.value = 10;
            area.OffsetY.value = 10;
            area.Area.cx = 100;
            std::memcpy(blob.data(), &area, 12);
        }
        type->SetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE, blob.data(), size);
        const auto f = readFormatOrFail(type);
        EXPECT_EQ(f.cropX, 0) << size;
        EXPECT_EQ(f.cropY, 0) << size;
        EXPECT_EQ(f.cropWidth, 640) << size;
        EXPECT_EQ(f.cropHeight, 480) << size;
    }
}

TEST(ReadVideoFormat, DefaultStrideIsTakenAsSigned)
{
    auto bottomUp = makeVideoType(MFVideoFormat_RGB32, 1920, 1080);
    setSignedUint32(bottomUp, MF_MT_DEFAULT_STRIDE, -7680);
    EXPECT_EQ(readFormatOrFail(bottomUp).stride, -7680);

    auto padded = makeVideoType(MFVideoFormat_NV12, 1918, 1080);
    padded->SetUINT32(MF_MT_DEFAULT_STRIDE, 2048);
    EXPECT_EQ(readFormatOrFail(padded).stride, 2048);
}

TEST(ReadVideoFormat, MissingStrideIsComputed)
{
    EXPECT_EQ(readFormatOrFail(makeVideoType(MFVideoFormat_NV12, 1918, 1080)).stride, 1918);
    EXPECT_EQ(readFormatOrFail(makeVideoType(MFVideoFormat_RGB32, 1918, 1080)).stride, 4 * 1918);
}

TEST(ReadVideoFormat, MissingOrZeroFrameSizeFailsAndLeavesTheFormat)
{
    auto missing = makeVideoType(MFVideoFormat_NV12, 64, 32);
    missing->DeleteItem(MF_MT_FRAME_SIZE);
    VideoFormat f = sentinelFormat();
    EXPECT_FALSE(readFormat(missing, f));
    expectSentinel(f);

    for (const auto size : {packPair(0, 32), packPair(64, 0), packPair(0, 0)})
    {
        auto zero = makeVideoType(MFVideoFormat_NV12, 64, 32);
        zero->SetUINT64(MF_MT_FRAME_SIZE, size);
        f = sentinelFormat();
        EXPECT_FALSE(readFormat(zero, f));
        expectSentinel(f);
    }

    // A frame size stored with the wrong type cannot be read either.
    auto wrongType = makeVideoType(MFVideoFormat_NV12, 64, 32);
    wrongType->SetUINT32(MF_MT_FRAME_SIZE, 64);
    f = sentinelFormat();
    EXPECT_FALSE(readFormat(wrongType, f));
    expectSentinel(f);
}

TEST(ReadVideoFormat, SizesBeyondTheRecordAreRefused)
{
    auto wide = makeVideoType(MFVideoFormat_RGB32, 0x7FFFFFFFu / 4 + 1, 16);
    VideoFormat f = sentinelFormat();
    EXPECT_FALSE(readFormat(wide, f));
    expectSentinel(f);

    auto tall = makeVideoType(MFVideoFormat_NV12, 16, 0x80000000u);
    EXPECT_FALSE(readFormat(tall, f));
    expectSentinel(f);
}

TEST(ReadVideoFormat, CurrentMediaTypeFailureFails)
{
    ReaderConfig config; // no current type
    const auto reader = makeReader(config);
    VideoFormat f = sentinelFormat();
    EXPECT_FALSE(readVideoFormat(reader.get(), f));
    expectSentinel(f);
    EXPECT_EQ(reader->currentTypeRequests(), 1);
}

TEST(ReadVideoFormat, SuccessReplacesEveryFieldOfTheOldFormat)
{
    VideoFormat f = sentinelFormat();
    ASSERT_TRUE(readFormat(makeVideoType(MFVideoFormat_RGB32, 320, 240), f));
    EXPECT_FALSE(f.isNV12);
    EXPECT_EQ(f.width, 320);
    EXPECT_EQ(f.height, 240);
    EXPECT_EQ(f.cropX, 0);
    EXPECT_EQ(f.cropY, 0);
    EXPECT_EQ(f.cropWidth, 320);
    EXPECT_EQ(f.cropHeight, 240);
    EXPECT_EQ(f.stride, 1280);
    EXPECT_FALSE(f.isBT709); // 240 rows, no matrix
    EXPECT_FALSE(f.isFullRange);
}

//==============================================================================
TEST(ProbeNativeStream, RotationIsNormalised)
{
    struct Case
    {
        std::int32_t value;
        int expected;
    };
    for (const auto c :
         {Case{-90, 270}, Case{450, 90}, Case{45, 0}, Case{90, 90}, Case{180, 180}, Case{270, 270},
          Case{360, 0}, Case{-180, 180}, Case{-450, 270}, Case{-45, 0}, Case{135, 90}, Case{-135, 270}})
    {
        auto native = makeVideoType(MFVideoFormat_NV12, 64, 32);
        setSignedUint32(native, MF_MT_VIDEO_ROTATION, c.value);
        EXPECT_EQ(probe(withNative(native)).rotation, c.expected) << c.value;
        EXPECT_EQ(normaliseRotation(c.value), c.expected) << c.value;
    }
    EXPECT_EQ(probe(withNative(makeVideoType(MFVideoFormat_NV12, 64, 32))).rotation, 0);
}

TEST(ProbeNativeStream, MissingNativeTypeGivesThirtyFramesAndNoRotation)
{
    ReaderConfig config;
    config.setDurationSeconds(2.5);
    const auto reader = makeReader(config);
    const auto info = probeNativeStream(reader.get());
    EXPECT_EQ(info.frameRate, 30.0);
    EXPECT_EQ(info.rotation, 0);
    EXPECT_DOUBLE_EQ(info.durationSeconds, 2.5); // the duration is read all the same
    EXPECT_EQ(reader->nativeTypeRequests(), 1);
}

TEST(ProbeNativeStream, FrameRateIsNumeratorOverDenominator)
{
    const auto rateOf = [](UINT64 packed, bool set = true)
    {
        auto native = makeVideoType(MFVideoFormat_NV12, 64, 32);
        if (set)
            native->SetUINT64(MF_MT_FRAME_RATE, packed);
        return probe(withNative(native)).frameRate;
    };
    EXPECT_DOUBLE_EQ(rateOf(packPair(30000, 1001)), 30000.0 / 1001.0);
    EXPECT_NEAR(rateOf(packPair(30000, 1001)), 29.97, 0.001);
    EXPECT_EQ(rateOf(packPair(25, 1)), 25.0);
    EXPECT_EQ(rateOf(packPair(30, 0)), 30.0);
    EXPECT_EQ(rateOf(packPair(0, 1)), 30.0);
    EXPECT_EQ(rateOf(0, false), 30.0);
    EXPECT_EQ(rateOf(packPair(0x80000000u, 1)), 2147483648.0); // unsigned
    EXPECT_EQ(rateOf(packPair(1, 0x80000000u)), 1.0 / 2147483648.0);
}

TEST(ProbeNativeStream, DurationOnlyFromAnUnsigned64BitVariant)
{
    ReaderConfig config;
    config.setDurationVariant(VT_UI8, 15000000);
    EXPECT_DOUBLE_EQ(probe(config).durationSeconds, 1.5);

    config.setDurationVariant(VT_UI8, 0xFFFFFFFFFFFFFFFFull); // unsigned
    EXPECT_DOUBLE_EQ(probe(config).durationSeconds, 18446744073709551615.0 / 10000000.0);

    config.setDurationVariant(VT_I8, 15000000);
    EXPECT_EQ(probe(config).durationSeconds, 0.0);

    config.setDurationVariant(VT_UI4, 15000000);
    EXPECT_EQ(probe(config).durationSeconds, 0.0);

    config.setDurationVariant(VT_EMPTY, 15000000);
    EXPECT_EQ(probe(config).durationSeconds, 0.0);

    config.setDurationVariant(VT_UI8, 15000000);
    config.durationResult = E_FAIL;
    EXPECT_EQ(probe(config).durationSeconds, 0.0);
}

//==============================================================================
TEST(SeekReader, PositionIsAnI8In100NanosecondUnits)
{
    ReaderConfig config;
    const auto reader = makeReader(config);
    EXPECT_EQ(seekReader(reader.get(), 1.5), S_OK);
    EXPECT_EQ(seekReader(reader.get(), -3.0), S_OK);
    EXPECT_EQ(seekReader(reader.get(), 0.12345678), S_OK);
    EXPECT_EQ(seekReader(reader.get(), 0.0), S_OK);
    // Times that llround cannot turn into a position: NaN seeks to the start, the rest to the
    // latest position that 100 ns units reach.
    EXPECT_EQ(seekReader(reader.get(), std::nan("")), S_OK);
    EXPECT_EQ(seekReader(reader.get(), 1e300), S_OK);
    EXPECT_EQ(seekReader(reader.get(), std::numeric_limits<double>::infinity()), S_OK);

    const auto seeks = reader->seeks();
    ASSERT_EQ(seeks.size(), 7u);
    for (const auto& s : seeks)
    {
        EXPECT_EQ(s.vt, VT_I8);
        EXPECT_TRUE(s.timeFormat == GUID_NULL);
    }
    EXPECT_EQ(seeks[0].position, 15000000);
    EXPECT_EQ(seeks[1].position, 0);
    EXPECT_EQ(seeks[2].position, 1234568);
    EXPECT_EQ(seeks[3].position, 0);
    EXPECT_EQ(seeks[4].position, 0);
    EXPECT_EQ(seeks[5].position, 9000000000000000000);
    EXPECT_EQ(seeks[6].position, 9000000000000000000);
}

TEST(SeekReader, ReturnsTheResultOfSetCurrentPosition)
{
    ReaderConfig config;
    config.seekResult = E_FAIL;
    const auto reader = makeReader(config);
    EXPECT_EQ(seekReader(reader.get(), 2.0), E_FAIL);
    ASSERT_EQ(reader->seeks().size(), 1u);
    EXPECT_EQ(reader->seeks()[0].position, 20000000);
}

//==============================================================================
TEST(FormatHresult, EightUpperCaseHexDigits)
{
    EXPECT_EQ(formatHresult(E_FAIL), "0x80004005");
    EXPECT_EQ(formatHresult(makeHresult(0x1u)), "0x00000001");
    EXPECT_EQ(formatHresult(S_OK), "0x00000000");
    EXPECT_EQ(formatHresult(MF_E_INVALIDMEDIATYPE), "0xC00D36B4");
    EXPECT_EQ(formatHresult(makeHresult(0xABCDEFu)), "0x00ABCDEF");
    EXPECT_EQ(formatHresult(makeHresult(0xFFFFFFFFu)), "0xFFFFFFFF");
}

TEST(DescribeHresult, CodecCodesGiveTheCodecSentenceWhateverTheText)
{
    for (const auto hr : {MF_E_INVALIDMEDIATYPE, MF_E_UNSUPPORTED_BYTESTREAM_TYPE, MF_E_TOPO_CODEC_NOT_FOUND})
    {
        EXPECT_EQ(describeHresult(hr, "Could not open the video file."), codecSentence);
        EXPECT_EQ(describeHresult(hr, "anything"), codecSentence);
        EXPECT_EQ(describeHresult(hr, ""), codecSentence);
    }
}

TEST(DescribeHresult, CodecCodesNameTheCodecWhenItIsKnown)
{
    for (const auto hr : {MF_E_INVALIDMEDIATYPE, MF_E_UNSUPPORTED_BYTESTREAM_TYPE, MF_E_TOPO_CODEC_NOT_FOUND})
        EXPECT_EQ(describeHresult(hr, "Could not open the video file.", "HEVC"),
                  "The file's codec (HEVC) could not be decoded.");
    EXPECT_EQ(describeHresult(E_FAIL, "Decoding stopped", "HEVC"), "Decoding stopped (0x80004005)");
}

TEST(DescribeHresult, OtherCodesGiveTextAndCode)
{
    EXPECT_EQ(describeHresult(E_FAIL, "Decoding stopped"), "Decoding stopped (0x80004005)");
    EXPECT_EQ(describeHresult(MF_E_INVALIDSTREAMNUMBER, "Windows could not decode this video."),
              "Windows could not decode this video. (0xC00D36B3)");
    EXPECT_EQ(describeHresult(S_OK, "Fine"), "Fine (0x00000000)");
    EXPECT_EQ(describeHresult(makeHresult(0xC00D5211u), "Near miss"), "Near miss (0xC00D5211)");
}

//==============================================================================
TEST(MediaFoundationSession, BalancesStartupsAndIsAvailable)
{
    EXPECT_TRUE(isMediaFoundationAvailable());
    EXPECT_EQ(isMediaFoundationAvailable(), isMediaFoundationAvailable());
    const int before = mf::activeStartups();
    {
        const MediaFoundationSession session;
        EXPECT_TRUE(session.mediaFoundationStarted);
        EXPECT_TRUE(session.comInitialised);
        EXPECT_EQ(mf::activeStartups(), before + 1);
        {
            const MediaFoundationSession nested;
            EXPECT_TRUE(nested.mediaFoundationStarted);
            EXPECT_TRUE(nested.comInitialised); // S_FALSE counts as success
            EXPECT_EQ(mf::activeStartups(), before + 2);
        }
        EXPECT_EQ(mf::activeStartups(), before + 1);
    }
    EXPECT_EQ(mf::activeStartups(), before);

    std::thread other(
        [before]
        {
            const MediaFoundationSession session;
            EXPECT_TRUE(session.mediaFoundationStarted);
            EXPECT_EQ(mf::activeStartups(), before + 1);
        });
    other.join();
    EXPECT_EQ(mf::activeStartups(), before);
}

//==============================================================================
TEST(SelectOnlyStream, DeselectsAllThenSelectsTheStream)
{
    ReaderConfig config;
    config.deselectAllResult = E_FAIL; // ignored
    const auto reader = makeReader(config);
    EXPECT_EQ(selectOnlyStream(reader.get(), MF_SOURCE_READER_FIRST_VIDEO_STREAM), S_OK);
    const auto calls = reader->selections();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].stream, MF_SOURCE_READER_ALL_STREAMS);
    EXPECT_EQ(calls[0].selected, FALSE);
    EXPECT_EQ(calls[1].stream, MF_SOURCE_READER_FIRST_VIDEO_STREAM);
    EXPECT_EQ(calls[1].selected, TRUE);

    config.selectResults = {{MF_SOURCE_READER_FIRST_AUDIO_STREAM, MF_E_INVALIDSTREAMNUMBER}};
    const auto noAudio = makeReader(config);
    EXPECT_EQ(selectOnlyStream(noAudio.get(), MF_SOURCE_READER_FIRST_AUDIO_STREAM), MF_E_INVALIDSTREAMNUMBER);
}

TEST(SetOutputType, AsksForTheMajorTypeAndSubtypeOnTheStream)
{
    ReaderConfig config;
    config.subtypeResults = {{MFVideoFormat_RGB32, MF_E_INVALIDMEDIATYPE}};
    const auto reader = makeReader(config);
    EXPECT_EQ(setOutputType(reader.get(), MF_SOURCE_READER_FIRST_VIDEO_STREAM, MFMediaType_Video,
                            MFVideoFormat_NV12),
              S_OK);
    EXPECT_EQ(setOutputType(reader.get(), MF_SOURCE_READER_FIRST_AUDIO_STREAM, MFMediaType_Audio,
                            MFVideoFormat_RGB32),
              MF_E_INVALIDMEDIATYPE);
    const auto requests = reader->typeRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].stream, MF_SOURCE_READER_FIRST_VIDEO_STREAM);
    EXPECT_TRUE(requests[0].majorType == MFMediaType_Video);
    EXPECT_TRUE(requests[0].subtype == MFVideoFormat_NV12);
    EXPECT_EQ(requests[1].stream, MF_SOURCE_READER_FIRST_AUDIO_STREAM);
    EXPECT_TRUE(requests[1].majorType == MFMediaType_Audio);
    EXPECT_TRUE(requests[1].subtype == MFVideoFormat_RGB32);
}

TEST(ConfigureVideoOutput, Nv12WhenAccepted)
{
    ReaderConfig config;
    const auto reader = makeReader(config);
    EXPECT_EQ(configureVideoOutput(reader.get()), S_OK);
    const auto requests = reader->typeRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].subtype == MFVideoFormat_NV12);
    EXPECT_TRUE(requests[0].majorType == MFMediaType_Video);
    EXPECT_EQ(requests[0].stream, MF_SOURCE_READER_FIRST_VIDEO_STREAM);
    const auto calls = reader->selections();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].stream, MF_SOURCE_READER_FIRST_VIDEO_STREAM);
}

TEST(ConfigureVideoOutput, FallsBackToRgb32WhenNv12IsRefused)
{
    ReaderConfig config;
    config.subtypeResults = {{MFVideoFormat_NV12, E_FAIL}};
    auto reader = makeReader(config);
    EXPECT_EQ(configureVideoOutput(reader.get()), S_OK);
    auto requests = reader->typeRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].subtype == MFVideoFormat_NV12);
    EXPECT_TRUE(requests[1].subtype == MFVideoFormat_RGB32);
    EXPECT_TRUE(requests[1].majorType == MFMediaType_Video);

    // Both refused: the RGB32 answer is the result.
    config.subtypeResults = {{MFVideoFormat_NV12, E_FAIL}, {MFVideoFormat_RGB32, MF_E_INVALIDMEDIATYPE}};
    reader = makeReader(config);
    EXPECT_EQ(configureVideoOutput(reader.get()), MF_E_INVALIDMEDIATYPE);
    EXPECT_EQ(reader->typeRequests().size(), 2u);
}

TEST(ConfigureVideoOutput, ReturnsTheSelectionFailureAsIs)
{
    ReaderConfig config;
    config.selectResults = {{MF_SOURCE_READER_FIRST_VIDEO_STREAM, MF_E_INVALIDSTREAMNUMBER}};
    const auto reader = makeReader(config);
    EXPECT_EQ(configureVideoOutput(reader.get()), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_TRUE(reader->typeRequests().empty());
}

//==============================================================================
class CreateSourceReader : public ::testing::Test
{
protected:
    void SetUp() override
    {
        baseline = mf::liveObjectCount();
        readerToHandOut = makeReader({});
    }
    void TearDown() override
    {
        mf::setSourceReaderFactory({});
        readerToHandOut = {};
        EXPECT_EQ(mf::liveObjectCount(), baseline);
    }

    void install(HRESULT result)
    {
        mf::setSourceReaderFactory(
            [this, result](const wchar_t* url, IMFAttributes* attributes, IMFSourceReader** reader)
            {
                ++calls;
                seenUrl = url;
                UINT32 value = 0;
                processing =
                    attributes != nullptr &&
                            SUCCEEDED(attributes->GetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, &value))
                        ? static_cast<int>(value)
                        : -1;
                if (FAILED(result))
                    return result;
                readerToHandOut->AddRef();
                *reader = readerToHandOut.get();
                return S_OK;
            });
    }

    int baseline = 0;
    int calls = 0;
    int processing = -2;
    std::wstring seenUrl;
    ComRef<ScriptedSourceReader> readerToHandOut;
};

TEST_F(CreateSourceReader, SetsVideoProcessingOnlyWhenAsked)
{
    install(S_OK);
    const juce::File file =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("some clip.mp4");

    HRESULT hr = E_FAIL;
    auto reader = createSourceReader(file, true, hr);
    EXPECT_EQ(hr, S_OK);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader.get(), static_cast<IMFSourceReader*>(readerToHandOut.get()));
    EXPECT_EQ(processing, 1);
    EXPECT_EQ(juce::String(seenUrl.c_str()), file.getFullPathName());

    hr = E_FAIL;
    reader = createSourceReader(file, false, hr);
    EXPECT_EQ(hr, S_OK);
    EXPECT_TRUE(reader);
    EXPECT_EQ(processing, -1);
    EXPECT_EQ(calls, 2);
}

TEST_F(CreateSourceReader, FailureGivesNoReaderAndTheHresult)
{
    install(MF_E_UNSUPPORTED_BYTESTREAM_TYPE);
    HRESULT hr = S_OK;
    const auto reader = createSourceReader(juce::File("/nowhere/clip.mp4"), true, hr);
    EXPECT_FALSE(reader);
    EXPECT_EQ(hr, MF_E_UNSUPPORTED_BYTESTREAM_TYPE);
    EXPECT_EQ(calls, 1);
}
