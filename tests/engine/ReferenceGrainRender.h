#pragma once

// The grain render as it was first written: one division per sample for the window index and a
// bounds test on every sample. Kept as the reference that the engine's render must match bit for
// bit.

#include "GranularEngine.h"

#include <cmath>
#include <cstdint>

namespace crv::reference
{

// Adds one grain's span to the output. Kept free of per-sample branches on the source kind and the
// output layout: the caller picks the instantiation.
template <bool Live, bool Stereo>
inline void renderGrain(GranularEngine::Grain& g, const float* hann, const float* srcL, const float* srcR,
                 int sourceLength, float* left, float* right, int start, int numSamples)
{
    const auto length = static_cast<std::int64_t>(g.length);
    const double L = static_cast<double>(sourceLength);
    const double lastReadable = static_cast<double>(sourceLength - 1);
    const float gainL = g.gainL;
    const float gainR = g.gainR;

    // The grain's position and age live in locals for the loop: through the reference the compiler
    // must assume every output store may change them.
    auto age = g.age;
    double readPos = g.readPos;
    const double speed = g.speed;
    int i = g.startOffset;
    g.startOffset = 0;
    for (; i < numSamples && age < g.length; ++i, ++age)
    {
        const float w = hann[static_cast<std::int64_t>(age) * 2047 / length];
        double x = readPos;
        readPos += speed;

        int k, k2;
        if constexpr (Live)
        {
            x -= std::floor(x / L) * L;
            if (x >= L) // rounding of a tiny negative position
                x = 0.0;
            k = static_cast<int>(x);
            k2 = k + 1 == sourceLength ? 0 : k + 1;
        }
        else
        {
            if (x < 0.0 || x >= lastReadable)
                continue;
            k = static_cast<int>(x);
            k2 = k + 1;
        }
        const auto f = static_cast<float>(x - static_cast<double>(k));
        const float a = (srcL[k] + (srcL[k2] - srcL[k]) * f) * w * gainL;
        const float b = (srcR[k] + (srcR[k2] - srcR[k]) * f) * w;
        if constexpr (Stereo)
        {
            left[start + i] += a;
            right[start + i] += b * gainR;
        }
        else
            left[start + i] += (a + b * gainR) * 0.5f;
    }
    g.age = age;
    g.readPos = readPos;
}
} // namespace crv::reference
