#pragma once

// What the audio block derives from the parameters and the picture each block: the smoothed
// features of the modulation source bar, and from them the granular and effect settings.
// Audio thread; no allocation.

#include "AnalysisSnapshot.h"
#include "EffectSettings.h"
#include "GrainSettings.h"
#include "ParameterRefs.h"

namespace crv
{

// One-pole smoothing (60 ms) of the modulation source bar's features, stepped once per block of
// numSamples; the first block after priming is cleared copies the target exactly. Hue moves the
// shorter way round the circle.
void smoothModFeatures(float (&smoothed)[NumFeatures], bool& primed, const AnalysisSnapshot& snapshot,
                       int modBar, int numSamples, double sampleRate);

GrainSettings makeGrainSettings(const ParameterRefs& params, const float (&smoothed)[NumFeatures]);
EffectSettings makeEffectSettings(const ParameterRefs& params, const float (&smoothed)[NumFeatures],
                                  double hostBpm);

// 10^(dB / 20), and 0 at -100 dB or below.
float decibelsToGain(float decibels);

} // namespace crv
