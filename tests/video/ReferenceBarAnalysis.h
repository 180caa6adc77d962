#pragma once

// The scan-bar analysis as it was first written (one call per bilinear sample, everything worked
// out per sample), kept as the reference for the optimised one. The same declarations as
// BarAnalysis.h, in their own namespace, so that the copy calls only its own helpers.

#include "BarAnalysis.h"

namespace crv::reference
{

void computeBarEndpoints(const BarRefs& bar, double clockPosition, float& x1, float& y1, float& x2,
                         float& y2);
bool sampleBilinear(const VideoFrame& frame, float x, float y, float& r, float& g, float& b);
void rgbToHsv(float r, float g, float b, float& h, float& s, float& v);
float wrapAngle(float radians);
float wrapHue(float turns);
float smoothingCoefficient(double dt, double timeConstant);
void smoothOnePole(float pole, float& state, float x);
void resetSegmentTrackers(BarTracker& tracker, const SegmentTracker& value);
void analyseBar(const ParameterRefs& parameters, int bar, BarTracker& tracker, double clockPosition,
                const VideoFrame* frame, const VideoFrame* motionReference, double dt, BarSnapshot& out);

} // namespace crv::reference
