#include "BlockSettings.h"

#include <algorithm>
#include <cmath>

namespace crv
{

void smoothModFeatures(float (&smoothed)[NumFeatures], bool& primed, const AnalysisSnapshot& snapshot,
                       int modBar, int numSamples, double sampleRate)
{
    const int bar = std::clamp(modBar, 0, allBarsChoice);
    float target[NumFeatures] = {};
    if (snapshot.hasFrame && (bar == allBarsChoice || snapshot.bars[bar].readoutValid))
        std::copy_n(bar == allBarsChoice ? snapshot.allBars : snapshot.bars[bar].features, NumFeatures,
                    target);
    else
        target[Centroid] = 0.5f;

    if (!primed)
    {
        std::copy_n(target, NumFeatures, smoothed);
        primed = true;
        return;
    }

    const auto k = static_cast<float>(1.0 - std::exp(-static_cast<double>(numSamples) / (0.06 * sampleRate)));
    for (int f = 0; f < NumFeatures; ++f)
    {
        if (f == Hue)
            continue;
        smoothed[f] += (target[f] - smoothed[f]) * k;
    }
    float d = target[Hue] - smoothed[Hue];
    if (d > 0.5f)
        d -= 1.0f;
    if (d < -0.5f)
        d += 1.0f;
    const float hue = smoothed[Hue] + d * k;
    const float wrapped = hue - std::floor(hue);
    smoothed[Hue] = wrapped < 1.0f ? wrapped : 0.0f; // a tiny negative hue rounds up to exactly 1
}

float decibelsToGain(float decibels) { return decibels > -100.0f ? std::pow(10.0f, decibels * 0.05f) : 0.0f; }

GrainSettings makeGrainSettings(const ParameterRefs& params, const float (&smoothed)[NumFeatures])
{
    const float A = smoothed[Activity];
    const float C = smoothed[Centroid];
    const float B = smoothed[Brightness];

    GrainSettings s;
    s.on = readSwitch(params.grOn);
    s.source = readIndex(params.grSource);
    s.mode = readIndex(params.grMode);
    s.density = std::clamp(readFloat(params.grDensity) * std::exp2(4.0f * A * readFloat(params.modDensity)),
                           0.5f, 400.0f);
    s.sizeMs =
        std::clamp(readFloat(params.grSize) * std::exp2(3.0f * A * readFloat(params.modSize)), 5.0f, 2000.0f);
    s.position = std::clamp(readFloat(params.grPosition) + 2.0f * (C - 0.5f) * readFloat(params.modPosition),
                            0.0f, 1.0f);
    s.pan = std::clamp((2.0f * C - 1.0f) * readFloat(params.modPan), -1.0f, 1.0f);
    s.pitch = readFloat(params.grPitch) + 12.0f * (2.0f * B - 1.0f) * readFloat(params.modPitch);
    s.spray = readFloat(params.grSpray);
    s.panSpread = readFloat(params.grPanSpread);
    s.reverse = readFloat(params.grReverse);
    s.pitchRandom = readFloat(params.grPitchRand);
    s.attackMs = readFloat(params.grAttack);
    s.releaseMs = readFloat(params.grRelease);
    s.gain = decibelsToGain(readFloat(params.grGain));
    return s;
}

EffectSettings makeEffectSettings(const ParameterRefs& params, const float (&smoothed)[NumFeatures],
                                  double hostBpm)
{
    const float R = smoothed[Red];
    const float G = smoothed[Green];
    const float Bl = smoothed[Blue];
    const float H = smoothed[Hue];
    const float S = smoothed[Saturation];
    const float redness = std::clamp(2.0f * (R - (G + Bl) * 0.5f), 0.0f, 1.0f);
    const float blueness = std::clamp(2.0f * (Bl - (R + G) * 0.5f), 0.0f, 1.0f);

    EffectSettings e;
    e.filterOn = readSwitch(params.fltOn);
    e.filterType = readIndex(params.fltType);
    e.cutoff = readFloat(params.fltCutoff) *
               std::exp2(4.0f * (2.0f * H - 1.0f) * readFloat(params.modCutoff) * std::min(2.0f * S, 1.0f));
    e.resonance = std::clamp(readFloat(params.fltReso) + S * readFloat(params.modReso), 0.0f, 1.0f);
    e.delayOn = readSwitch(params.dlyOn);
    e.delayTime = std::min(delayDivisionBeats[std::clamp(readIndex(params.dlyDiv), 0, 8)] * 60.0 /
                               std::max(hostBpm, 20.0),
                           3.99);
    e.feedback = readFloat(params.dlyFeedback);
    e.delaySend = std::clamp(readFloat(params.dlyMix) + redness * readFloat(params.modDelay), 0.0f, 1.0f);
    e.pingPong = readSwitch(params.dlyPingpong);
    e.reverbOn = readSwitch(params.revOn);
    e.roomSize = readFloat(params.revSize);
    e.damping = readFloat(params.revDamp);
    e.reverbMix = std::clamp(readFloat(params.revMix) + blueness * readFloat(params.modReverb), 0.0f, 1.0f);
    e.shimmer = readFloat(params.revShimmer);
    return e;
}

} // namespace crv
