#pragma once

// One scan bar measured on one frame: geometry and sweeps, sampling across and along the bar,
// smoothing, hue and saturation, the detection value, the hysteresis gate, the eleven features and
// activity. Runs on the analyser thread; allocates nothing.

#include "AnalysisSnapshot.h"
#include "VideoFrame.h"

namespace crv
{

struct SegmentTracker
{
    float red = 0, green = 0, blue = 0, luma = 0, contrast = 0, motion = 0, edges = 0;
    bool gate = false;
};

// The analyser's memory of one bar across passes. Only a change of the segment count resets the
// segment states.
struct BarTracker
{
    int segmentCount = 0;
    SegmentTracker segments[maxSegments] = {};
    float crossingRate = 0; // smoothed gate changes per second
    float speed = 0;        // smoothed bar movement, normalised units per second
    float hue = 0;          // last reliable bar hue
    float lastCentreX = 0.5f, lastCentreY = 0.5f;
    float lastAngle = 0; // radians
    bool primed = false;
};

void computeBarEndpoints(const BarRefs& bar, double clockPosition, float& x1, float& y1, float& x2,
                         float& y2);
bool sampleBilinear(const VideoFrame& frame, float x, float y, float& r, float& g, float& b);
void rgbToHsv(float r, float g, float b, float& h, float& s, float& v);
float wrapAngle(float radians);
// A mean hue (in turns, from atan2) into [0, 1): "plus one when negative" alone turns a tiny
// negative mean into exactly 1.
float wrapHue(float turns);
float smoothingCoefficient(double dt, double timeConstant);
void smoothOnePole(float pole, float& state, float x);
void resetSegmentTrackers(BarTracker& tracker, const SegmentTracker& value);

// Fills out for bar (0..3) from frame (or none) and the motion reference (or none); dt is the pass
// interval in seconds (0..0.1), clockPosition the video clock of this pass.
void analyseBar(const ParameterRefs& parameters, int bar, BarTracker& tracker, double clockPosition,
                const VideoFrame* frame, const VideoFrame* motionReference, double dt, BarSnapshot& out);

} // namespace crv
