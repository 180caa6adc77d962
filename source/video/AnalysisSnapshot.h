#pragma once

// The records that carry picture measurements from the analyser to the audio thread, the MIDI
// generator and the editor, and the host transport block the other way. All plain, fixed-size
// and free of pointers, so that a whole-record copy is a valid copy and nothing allocates.

#include "ParameterRefs.h"

#include <atomic>
#include <type_traits>

namespace crv
{

inline constexpr int maxSegments = 64;

struct SegmentSnapshot
{
    float red = 0, green = 0, blue = 0; // smoothed mean colour
    float luma = 0;                     // smoothed Rec. 709 luma
    float hue = 0;                      // of the smoothed colour; 0 red, one turn = 1
    float saturation = 0;
    float contrast = 0;
    float motion = 0;
    float edges = 0;
    float value = 0; // detection value of the bar's mode
    bool gate = false;
};

struct BarSnapshot
{
    bool active = false;
    bool readoutValid = false;            // features and segments count only when true
    int segmentCount = 0;                 // only the first segmentCount segments are meaningful
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0; // normalised frame coordinates; may lie off the picture
    float features[NumFeatures] = {};
    SegmentSnapshot segments[maxSegments] = {};
};

struct AnalysisSnapshot
{
    std::uint64_t serial = 0; // analysis pass that wrote it; the first pass writes 1
    bool hasFrame = false;
    bool clockRunning = false;
    bool hostSynced = false;
    double clockPosition = 0; // seconds, before speed and offset
    double videoTime = 0;     // seconds requested from the decoder
    double frameTime = 0;     // of the analysed frame; 0 without one
    BarSnapshot bars[numBars] = {};
    float allBars[NumFeatures] = {};
};

static_assert(std::is_trivially_copyable_v<AnalysisSnapshot>, "snapshots are copied as whole records");

// The host transport as the audio thread last stored it. Written only by the audio thread
// (valid last), read only by the analyser's clock.
struct TransportInfo
{
    std::atomic<bool> valid{false}; // a host position was stored at least once; never reset
    std::atomic<bool> playing{false};
    std::atomic<double> timeSeconds{0.0};
    std::atomic<double> stampMs{0.0}; // juce::Time::getMillisecondCounterHiRes when stored
};

// One reading of the host transport, as the video clock uses it: from TransportInfo in playback,
// handed over with its block in an export.
struct HostPosition
{
    bool valid = false;
    bool playing = false;
    double timeSeconds = 0.0;
    double stampMs = 0.0;
};

inline HostPosition readHostPosition(const TransportInfo& transport)
{
    HostPosition p;
    p.valid = transport.valid.load(); // first: the other fields count once it is seen
    p.playing = transport.playing.load();
    p.timeSeconds = transport.timeSeconds.load();
    p.stampMs = transport.stampMs.load();
    return p;
}

} // namespace crv
