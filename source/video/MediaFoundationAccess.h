#pragma once

// The thin layer between the video code and Media Foundation: the availability test, the scoped
// start and stop of COM and Media Foundation, source readers, stream and output-type selection, the
// output format, the native stream's rate, rotation and duration, seeking, and HRESULT sentences.
// Every function works on objects of the calling thread.

#include "ComRef.h"
#include "MediaFoundation.h"
#include "ReaderStopSignal.h"

#include <juce_core/juce_core.h>

namespace crv
{

// The format of a reader's current video output.
struct VideoFormat
{
    bool isNV12 = false; // otherwise the buffer is read as RGB32
    int width = 0;       // coded width in pixels
    int height = 0;      // coded height in rows; NV12 chroma starts this many rows after the first
    int cropX = 0, cropY = 0;
    int cropWidth = 0, cropHeight = 0; // the picture area, each at least 1 once read
    int stride = 0;                    // bytes from one row to the next; negative for bottom-up
    bool isBT709 = true;               // otherwise BT.601
    bool isFullRange = false;          // otherwise 16-235 luma, 16-240 chroma
};

// Computed once per process.
bool isMediaFoundationAvailable();

// COM and Media Foundation for one operation on one thread. Callers test mediaFoundationStarted
// before any other Media Foundation call and release every object before the session ends.
class MediaFoundationSession
{
public:
    MediaFoundationSession();
    ~MediaFoundationSession();
    MediaFoundationSession(const MediaFoundationSession&) = delete;
    MediaFoundationSession& operator=(const MediaFoundationSession&) = delete;

    bool comInitialised = false;
    bool mediaFoundationStarted = false;
};

extern const char* const mediaFeaturePackSentence;

// A stop signal, when given, travels in the creation attributes (ReaderStopSignal.h).
ComRef<IMFSourceReader> createSourceReader(const juce::File& file, bool enableVideoProcessing, HRESULT& hr,
                                           ReaderStopSignal* stop = nullptr);
HRESULT selectOnlyStream(IMFSourceReader* reader, DWORD stream);
HRESULT setOutputType(IMFSourceReader* reader, DWORD stream, const GUID& majorType, const GUID& subtype);
HRESULT configureVideoOutput(IMFSourceReader* reader);
bool readVideoFormat(IMFSourceReader* reader, VideoFormat& format);

// Pictures beyond what Windows' decoders take (platform::pictureFitsDecoders) are refused with this
// sentence, which names the size and the limit, on every platform alike.
juce::String describePictureTooLarge(int width, int height);
// The first video stream's native picture size, if its native type gives one.
bool readNativeFrameSize(IMFSourceReader* reader, int& width, int& height);

// What the first video stream's native type and the media source say; fallbacks where they don't.
struct NativeStreamInfo
{
    double frameRate = 30.0;
    int rotation = 0; // 0, 90, 180 or 270, clockwise
    double durationSeconds = 0.0;
};
NativeStreamInfo probeNativeStream(IMFSourceReader* reader);
int normaliseRotation(std::int32_t attributeValue);

HRESULT seekReader(IMFSourceReader* reader, double seconds);

juce::String formatHresult(HRESULT hr);
// The three codec codes give one fixed sentence (on Windows Windows' own; elsewhere one that names
// `codecName` when it is known), every other code the text and the code in parentheses.
juce::String describeHresult(HRESULT hr, const char* text, const juce::String& codecName = {});
// The name of the stream's codec as the platform layer tells it (Media Foundation tells none), for
// describeHresult; empty when unknown.
juce::String codecNameOf(IMFSourceReader* reader, DWORD stream);
// What open says, with the code, when the decoder cannot be set up for another reason.
extern const char* const videoDecodeFailureText;

} // namespace crv
