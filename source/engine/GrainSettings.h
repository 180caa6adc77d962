#pragma once

namespace crv
{

// The granular engine's settings for one block, built once per block on the audio thread.
struct GrainSettings
{
    bool on = false;
    int source = 0; // 0 Sample, 1 Live Input
    int mode = 0;   // 0 Drone, 1 MIDI Notes, 2 Drone + Notes
    float sizeMs = 120.0f;
    float density = 25.0f; // grains per second per voice
    float pitch = 0.0f;    // semitones
    float position = 0.3f; // 0..1 in the source
    float spray = 0.1f;
    float pan = 0.0f; // -1..1
    float panSpread = 0.0f;
    float reverse = 0.0f; // probability of a reversed grain
    float pitchRandom = 0.0f;
    float attackMs = 30.0f;
    float releaseMs = 600.0f;
    float gain = 1.0f; // linear
};

} // namespace crv
