/*
 * Raises a signal by an octave: process writes one sample to the ring, mixes two interpolated
 * taps, then shortens their shared delay. Until prepare has sized the ring, process returns 0.
 */
#include "PitchShifter.h"

#include <algorithm>
#include <cmath>

namespace crv
{

void PitchShifter::prepare(double sampleRate)
{
    window = std::min(std::max(static_cast<float>(0.045 * sampleRate), 512.0f), 8192.0f);
    const int needed = 2 * static_cast<int>(window);
    int size = 1;
    // At 48 kHz the window is 2160, so 4320 is needed and size becomes 8192.
    while (size < needed)
        size <<= 1;
    ring.assign(static_cast<size_t>(size), 0.0f);
    mask = size - 1;
    clear();
}

void PitchShifter::clear()
{
    std::fill(ring.begin(), ring.end(), 0.0f);
    writePos = 0;
    delay = 0.0f;
}

float PitchShifter::tap(float position) const
{
    const float base = std::floor(position);
    const int i0 = static_cast<int>(base);
    const float f = position - base;
    // The mask also wraps negative positions: with 8192 samples, -1 becomes 8191.
    const float a = ring[static_cast<size_t>(i0 & mask)];
    const float b = ring[static_cast<size_t>((i0 + 1) & mask)];
    return a + (b - a) * f;
}

float PitchShifter::process(float x)
{
    if (ring.empty())
        return 0.0f;
    ring[static_cast<size_t>(writePos)] = x;

    const float d = delay;
    const float w = window;
    float d2 = d + w * 0.5f;
    if (d2 >= w)
        d2 -= w;

    const float write = static_cast<float>(writePos);
    // The taps sit half a window apart, so their squared sines sum to 1.
    const float s1 = std::sin(3.14159265f * d / w);
    const float s2 = std::sin(3.14159265f * d2 / w);
    const float result = tap(write - d) * s1 * s1 + tap(write - d2) * s2 * s2;

    // The delay drops by one as writePos gains one, so each tap moves two samples per call.
    delay = d - 1.0f;
    if (delay < 0.0f)
        delay += w;
    writePos = (writePos + 1) & mask;
    return result;
}

} // namespace crv
