#pragma once

// Rendering one grain's span: the per-sample loop of the granular engine, apart so that tests can
// drive it on chosen grains. Audio thread only.

#include "GrainSliceAvx2.h"
#include "GrainSliceSse2.h"
#include "GrainSteps.h"
#include "GranularEngine.h"

#include <algorithm>
#include <cmath>

namespace crv::grains
{

// One output sample of a grain read at x (inside the source) with window value w.
template <bool Stereo>
inline void addSample(double x, float w, const float* srcL, const float* srcR, float gainL, float gainR,
                      float* left, float* right)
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
// With SSE2 the run goes in slices: the window values first, then the rest several samples at a
// time. The positions of a slice come from the exact stride for as long as it holds, otherwise
// one after the other as rounded sums.
template <bool Stereo>
void renderInside(int count, double& readPos, double speed, double offset, int sourceLength,
                  WindowStep& window, const float* hann, const float* srcL, const float* srcR, float gainL,
                  float gainR, float* left, float* right, [[maybe_unused]] Kernel kernel)
{
    int i = 0;
#if CRV_GRAIN_SSE2
    alignas(32) double xs[8];
    alignas(32) float ws[sliceLength + 4];
    Slice slice;
    slice.offset = offset;
    slice.window = ws;
    slice.descending = speed < 0.0;
    // Four steps then span less than 6 frames, so each four read within 8 neighbouring values.
    const bool slow = std::abs(speed) <= 1.9;
    const auto nearEnd = static_cast<double>(sourceLength - 8);
    ExactStride stride;
    bool exact = stride.find(readPos, speed);
    while (count - i >= 4)
    {
        // As many steps as the stride holds for; past the end of its binade, 8 rounded sums.
        const int most = std::min(sliceLength, (count - i) & ~3);
        int n = exact ? stride.stepsFrom(readPos, most) & ~3 : 0;
        const double end = readPos + static_cast<double>(n) * stride.q;
        const bool strided = n >= 4 && stride.holds(end);
        if (!strided)
            n = std::min(most, 8);
        sse::fillWindow(window, hann, ws, n);
        slice.count = n;
        slice.left = left + i;
        slice.right = Stereo ? right + i : nullptr;
        const double first = readPos - offset;
        double last = first;
        if (strided)
        {
            slice.xs = nullptr;
            slice.base = readPos;
            slice.step = stride.q;
            last = (readPos + static_cast<double>(n - 1) * stride.q) - offset;
            readPos = end;
        }
        else
        {
            for (int j = 0; j < n; ++j)
            {
                xs[j] = readPos - offset;
                readPos += speed;
            }
            slice.xs = xs;
            last = xs[n - 1];
            exact = stride.find(readPos, speed);
        }
        slice.near = slow && std::max(first, last) <= nearEnd;
#if CRV_GRAIN_AVX2
        if (kernel == Kernel::avx2)
            avx2::renderSlice<Stereo>(slice, srcL, srcR, gainL, gainR);
        else
#endif
            sse::renderSlice<Stereo>(slice, srcL, srcR, gainL, gainR);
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
                 int sourceLength, float* left, float* right, int start, int numSamples,
                 Kernel kernel = bestKernel)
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
            renderInside<Stereo>(inside, readPos, speed, offset, sourceLength, window, hann, srcL, srcR,
                                 gainL, gainR, outL + i, Stereo ? outR + i : nullptr, kernel);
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

// Asks for the source frames that a grain reads over the next numSamples output samples, from its
// read position on in the direction it reads (the first 64 cache lines of each channel; the
// processor's own prefetch follows a longer run), so that they are on their way while the grain
// before it renders. A hint only: it reads nothing.
inline void prefetchSpan(const GranularEngine::Grain& g, const float* srcL, const float* srcR,
                         int sourceLength, int numSamples)
{
#if CRV_GRAIN_SSE2
    const int steps = std::min(numSamples - g.startOffset, g.length - g.age);
    const double reach = std::abs(g.speed) * static_cast<double>(steps) + 2.0;
    if (steps <= 0 || !(reach < 1.0e9) || !(std::abs(g.readPos) < 1.0e15))
        return;
    constexpr int perLine = 16, mostLines = 64;
    const double L = static_cast<double>(sourceLength);
    double from = g.readPos;
    if (g.live)
        from -= std::floor(from / L) * L;
    auto k = static_cast<std::ptrdiff_t>(std::clamp(from, 0.0, L - 1.0));
    const std::ptrdiff_t stride = g.speed < 0.0 ? -perLine : perLine;
    const int lines = std::min(mostLines, static_cast<int>(reach) / perLine + 1);
    for (int line = 0; line < lines; ++line, k += stride)
    {
        if (k < 0 || k >= sourceLength)
        {
            if (!g.live)
                return;
            k += k < 0 ? sourceLength : -sourceLength;
        }
        _mm_prefetch(reinterpret_cast<const char*>(srcL + k), _MM_HINT_T0);
        if (srcR != srcL)
            _mm_prefetch(reinterpret_cast<const char*>(srcR + k), _MM_HINT_T0);
    }
#else
    (void)g, (void)srcL, (void)srcR, (void)sourceLength, (void)numSamples;
#endif
}
} // namespace crv::grains
