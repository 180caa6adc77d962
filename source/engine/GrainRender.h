#pragma once

// Rendering one grain's span: the per-sample loop of the granular engine, apart so that tests can
// drive it on chosen grains. Audio thread only.

#include "GranularEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define CRV_GRAIN_SSE2 1
#else
#define CRV_GRAIN_SSE2 0
#endif

namespace crv::grains
{

// The window index age * 2047 / length, stepped one sample at a time as a quotient and remainder,
// so that no sample pays a division and every index is the same integer.
struct WindowStep
{
    WindowStep(std::int32_t age, std::int32_t grainLength)
        : length(grainLength), index(static_cast<std::int32_t>(static_cast<std::int64_t>(age) * 2047 / grainLength)),
          remainder(static_cast<std::int32_t>(static_cast<std::int64_t>(age) * 2047 % grainLength)),
          indexStep(2047 / grainLength), remainderStep(2047 % grainLength)
    {
    }

    // Without a branch: the carry comes every length / 2047 samples or so, too irregular to predict.
    void advance()
    {
        index += indexStep;
        remainder += remainderStep - length;
        const std::int32_t below = remainder >> 31; // -1 while no carry is due, else 0
        index += below + 1;
        remainder += length & below;
    }

    std::int32_t length, index, remainder, indexStep, remainderStep;
};

// How many of the next steps x, x + speed, x + 2 speed ... (each a rounded sum of the one before)
// certainly stay in [lo, hi), at most limit. The sums move monotonically; their drift from the exact
// multiples is bounded generously (2^-45 of the largest magnitude per step, against at most 2^-52),
// and one step is kept as a guard, so the count may fall short but never over.
inline int stepsInside(double x, double speed, double lo, double hi, int limit)
{
    if (!(x >= lo && x < hi))
        return 0;
    const double drift = std::max(std::abs(lo), std::abs(hi)) * 0x1.0p-45;
    double room = 0.0;
    if (speed > 0.0)
        room = (hi - x) / (speed * (1.0 + 0x1.0p-30) + drift);
    else if (speed < 0.0)
        room = (x - lo) / (-speed * (1.0 + 0x1.0p-30) + drift);
    else
        return speed == 0.0 ? limit : 0; // a NaN speed takes the per-sample form
    room -= 1.0;
    if (!(room >= 1.0))
        return 0;
    return room >= static_cast<double>(limit) ? limit : static_cast<int>(room);
}

// One output sample of a grain read at x (inside the source) with window value w.
template <bool Stereo>
inline void addSample(double x, float w, const float* srcL, const float* srcR, float gainL, float gainR, float* left,
                      float* right)
{
    const int k = static_cast<int>(x);
    const auto f = static_cast<float>(x - static_cast<double>(k));
    const float a = (srcL[k] + (srcL[k + 1] - srcL[k]) * f) * w * gainL;
    const float b = (srcR[k] + (srcR[k + 1] - srcR[k]) * f) * w;
    if constexpr (Stereo)
    {
        *left += a;
        *right += b * gainR;
    }
    else
        *left += (a + b * gainR) * 0.5f;
}

// The inner run of a grain: steps whose read positions are known to lie inside the source (after
// taking `offset` away), with no test left per sample.
// With SSE2 the run goes in slices: the read positions and window values first, one after the
// other (each position is the rounded sum of the one before, so they cannot be computed apart),
// then the interpolation, window, gains and accumulation four samples at a time, each lane doing
// exactly the scalar arithmetic of addSample.
template <bool Stereo>
void renderInside(int count, double& readPos, double speed, double offset, WindowStep& window, const float* hann,
                  const float* srcL, const float* srcR, float gainL, float gainR, float* left, float* right)
{
    int i = 0;
#if CRV_GRAIN_SSE2
    constexpr int slice = 64;
    alignas(16) double xs[slice];
    alignas(16) float ws[slice];
    const __m128 gainLeft = _mm_set1_ps(gainL), gainRight = _mm_set1_ps(gainR), half = _mm_set1_ps(0.5f);
    const __m128 zero = _mm_setzero_ps();
    // Two neighbouring source values, k and k + 1, in the low half.
    const auto pair = [zero](const float* src, int k) {
        return _mm_loadl_pi(zero, reinterpret_cast<const __m64*>(src + k));
    };
    while (count - i >= 4)
    {
        const int n = std::min(slice, (count - i) & ~3);
        for (int j = 0; j < n; ++j)
        {
            xs[j] = readPos - offset;
            readPos += speed;
        }
        if (window.indexStep == 0)
            // Longer than the table: each value holds for a stretch, whose end the remainder gives.
            for (int j = 0; j < n;)
            {
                const int held =
                    (window.length - window.remainder + window.remainderStep - 1) / window.remainderStep;
                const int run = std::min(held, n - j);
                std::fill(ws + j, ws + j + run, hann[window.index]);
                j += run;
                window.remainder += run * window.remainderStep;
                if (run == held)
                {
                    window.remainder -= window.length;
                    ++window.index;
                }
            }
        else
            for (int j = 0; j < n; ++j)
            {
                ws[j] = hann[window.index];
                window.advance();
            }
        for (int j = 0; j < n; j += 4)
        {
            const __m128d x01 = _mm_load_pd(xs + j), x23 = _mm_load_pd(xs + j + 2);
            const __m128i k01 = _mm_cvttpd_epi32(x01), k23 = _mm_cvttpd_epi32(x23);
            const __m128 f = _mm_movelh_ps(_mm_cvtpd_ps(_mm_sub_pd(x01, _mm_cvtepi32_pd(k01))),
                                           _mm_cvtpd_ps(_mm_sub_pd(x23, _mm_cvtepi32_pd(k23))));
            const int k0 = _mm_cvtsi128_si32(k01), k1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(k01, 1));
            const int k2 = _mm_cvtsi128_si32(k23), k3 = _mm_cvtsi128_si32(_mm_shuffle_epi32(k23, 1));
            const auto lerp = [&](const float* src) {
                const __m128 t01 = _mm_unpacklo_ps(pair(src, k0), pair(src, k1)); // s0 s1 s0' s1'
                const __m128 t23 = _mm_unpacklo_ps(pair(src, k2), pair(src, k3)); // s2 s3 s2' s3'
                const __m128 at = _mm_movelh_ps(t01, t23), next = _mm_movehl_ps(t23, t01);
                return _mm_add_ps(at, _mm_mul_ps(_mm_sub_ps(next, at), f));
            };
            const __m128 w = _mm_load_ps(ws + j);
            const __m128 a = _mm_mul_ps(_mm_mul_ps(lerp(srcL), w), gainLeft);
            const __m128 b = _mm_mul_ps(lerp(srcR), w);
            float* l = left + i + j;
            if constexpr (Stereo)
            {
                float* r = right + i + j;
                _mm_storeu_ps(l, _mm_add_ps(_mm_loadu_ps(l), a));
                _mm_storeu_ps(r, _mm_add_ps(_mm_loadu_ps(r), _mm_mul_ps(b, gainRight)));
            }
            else
                _mm_storeu_ps(l, _mm_add_ps(_mm_loadu_ps(l), _mm_mul_ps(_mm_add_ps(a, _mm_mul_ps(b, gainRight)), half)));
        }
        i += n;
    }
#endif
    for (; i < count; ++i)
    {
        const float w = hann[window.index];
        window.advance();
        const double x = readPos - offset;
        readPos += speed;
        addSample<Stereo>(x, w, srcL, srcR, gainL, gainR, left + i, Stereo ? right + i : nullptr);
    }
}

// Adds one grain's span to the output. Kept free of per-sample branches on the source kind and the
// output layout: the caller picks the instantiation. Runs of samples that read well inside the
// source (or, live, inside one turn of the ring) go through renderInside; the samples near an edge
// or a wrap take the full per-sample form.
template <bool Live, bool Stereo>
void renderGrain(GranularEngine::Grain& g, const float* hann, const float* srcL, const float* srcR,
                 int sourceLength, float* left, float* right, int start, int numSamples)
{
    const double L = static_cast<double>(sourceLength);
    const double lastReadable = static_cast<double>(sourceLength - 1);
    const float gainL = g.gainL;
    const float gainR = g.gainR;

    // The grain's position and age live in locals for the loop: through the reference the compiler
    // must assume every output store may change them.
    const auto age = g.age;
    double readPos = g.readPos;
    const double speed = g.speed;
    int i = g.startOffset;
    g.startOffset = 0;
    const int first = i;
    const int end = i < numSamples && age < g.length ? i + std::min(numSamples - i, g.length - age) : i;
    WindowStep window(age, g.length);
    float* outL = left + start;
    float* outR = Stereo ? right + start : nullptr;

    while (i < end)
    {
        double offset = 0.0, lo = 0.0, hi = lastReadable;
        if constexpr (Live)
        {
            offset = std::floor(readPos / L) * L;
            lo = offset;
            hi = offset + lastReadable; // keeps k + 1 inside the ring
        }
        const int inside = stepsInside(readPos, speed, lo, hi, end - i);
        if (inside > 0)
        {
            renderInside<Stereo>(inside, readPos, speed, offset, window, hann, srcL, srcR, gainL, gainR, outL + i,
                                 Stereo ? outR + i : nullptr);
            i += inside;
            continue;
        }

        const float w = hann[window.index];
        window.advance();
        double x = readPos;
        readPos += speed;
        const int at = i++;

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
            outL[at] += a;
            outR[at] += b * gainR;
        }
        else
            outL[at] += (a + b * gainR) * 0.5f;
    }
    g.age = age + (end - first);
    g.readPos = readPos;
}
} // namespace crv::grains
