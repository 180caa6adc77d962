#pragma once

namespace crv
{

// The effect chain's settings for one block, built once per block on the audio thread.
struct EffectSettings
{
    bool filterOn = false;
    int filterType = 0;     // 0 Low-pass, 1 High-pass, 2 Band-pass
    float cutoff = 6000.0f; // Hz; the chain clamps it
    float resonance = 0.0f;
    bool delayOn = false;
    double delayTime = 0.375; // seconds
    float feedback = 0.0f;    // the chain clamps it to 0..0.95
    float delaySend = 0.0f;
    bool pingPong = false;
    bool reverbOn = false;
    float roomSize = 0.5f;
    float damping = 0.5f;
    float reverbMix = 0.0f;
    float shimmer = 0.0f;
};

// Beats per "dly_div" choice.
inline constexpr double delayDivisionBeats[9] = {2.0, 1.0, 1.5, 0.5, 0.75, 1.0 / 3.0, 0.25, 0.375, 1.0 / 6.0};

} // namespace crv
