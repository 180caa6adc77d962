#pragma once

// The grain render's slices four samples at a time with SSE2, each lane doing exactly the scalar
// arithmetic of the plain render. Audio thread only.

#include "GrainSlice.h"
#include "GrainSteps.h"

#include <cstddef>

#if CRV_GRAIN_SSE2
#include <emmintrin.h>
#include <xmmintrin.h>

namespace crv::grains::sse
{

// The low lane truncated toward zero, as static_cast<int> does, ready to index with.
inline std::ptrdiff_t truncatedLow(__m128d x)
{
#if defined(__x86_64__) || defined(_M_X64)
    return static_cast<std::ptrdiff_t>(_mm_cvttsd_si64(x));
#else
    return _mm_cvttsd_si32(x);
#endif
}

// src[k] for the four k in `at`, and src[k + 1] in `next`.
inline void neighbours(const float* src, std::ptrdiff_t k0, std::ptrdiff_t k1, std::ptrdiff_t k2,
                       std::ptrdiff_t k3, __m128& at, __m128& next)
{
    const __m128 zero = _mm_setzero_ps();
    const auto pairAt = [src](std::ptrdiff_t k) { return reinterpret_cast<const __m64*>(src + k); };
    const __m128 t01 = _mm_loadh_pi(_mm_loadl_pi(zero, pairAt(k0)), pairAt(k1)); // s0 s0' s1 s1'
    const __m128 t23 = _mm_loadh_pi(_mm_loadl_pi(zero, pairAt(k2)), pairAt(k3)); // s2 s2' s3 s3'
    at = _mm_shuffle_ps(t01, t23, _MM_SHUFFLE(2, 0, 2, 0));
    next = _mm_shuffle_ps(t01, t23, _MM_SHUFFLE(3, 1, 3, 1));
}

// Four output samples of a grain read at x01 and x23 with window values w.
template <bool Stereo>
inline void addFour(__m128d x01, __m128d x23, __m128 w, const float* srcL, const float* srcR, __m128 gainL,
                    __m128 gainR, float* left, float* right)
{
    const __m128 f = _mm_movelh_ps(_mm_cvtpd_ps(_mm_sub_pd(x01, _mm_cvtepi32_pd(_mm_cvttpd_epi32(x01)))),
                                   _mm_cvtpd_ps(_mm_sub_pd(x23, _mm_cvtepi32_pd(_mm_cvttpd_epi32(x23)))));
    const std::ptrdiff_t k0 = truncatedLow(x01), k1 = truncatedLow(_mm_unpackhi_pd(x01, x01));
    const std::ptrdiff_t k2 = truncatedLow(x23), k3 = truncatedLow(_mm_unpackhi_pd(x23, x23));
    __m128 at, next;
    neighbours(srcL, k0, k1, k2, k3, at, next);
    const __m128 a = _mm_mul_ps(_mm_mul_ps(_mm_add_ps(at, _mm_mul_ps(_mm_sub_ps(next, at), f)), w), gainL);
    neighbours(srcR, k0, k1, k2, k3, at, next);
    const __m128 b = _mm_mul_ps(_mm_add_ps(at, _mm_mul_ps(_mm_sub_ps(next, at), f)), w);
    if constexpr (Stereo)
    {
        _mm_storeu_ps(left, _mm_add_ps(_mm_loadu_ps(left), a));
        _mm_storeu_ps(right, _mm_add_ps(_mm_loadu_ps(right), _mm_mul_ps(b, gainR)));
    }
    else
        _mm_storeu_ps(left, _mm_add_ps(_mm_loadu_ps(left),
                                       _mm_mul_ps(_mm_add_ps(a, _mm_mul_ps(b, gainR)), _mm_set1_ps(0.5f))));
}

// The positions (base + j step) - offset and (base + (j + 1) step) - offset, with `steps` holding
// j and j + 1.
inline __m128d positions(__m128d base, __m128d steps, __m128d step, __m128d offset)
{
    return _mm_sub_pd(_mm_add_pd(base, _mm_mul_pd(steps, step)), offset);
}

template <bool Stereo>
void renderSlice(const Slice& s, const float* srcL, const float* srcR, float gainL, float gainR)
{
    const __m128 gainLeft = _mm_set1_ps(gainL), gainRight = _mm_set1_ps(gainR);
    float* right = nullptr;
    if (s.xs != nullptr)
    {
        for (int j = 0; j < s.count; j += 4)
        {
            if constexpr (Stereo)
                right = s.right + j;
            addFour<Stereo>(_mm_load_pd(s.xs + j), _mm_load_pd(s.xs + j + 2), _mm_loadu_ps(s.window + j),
                            srcL, srcR, gainLeft, gainRight, s.left + j, right);
        }
        return;
    }
    const __m128d base = _mm_set1_pd(s.base), step = _mm_set1_pd(s.step), offset = _mm_set1_pd(s.offset);
    const __m128d four = _mm_set1_pd(4.0);
    __m128d steps01 = _mm_set_pd(1.0, 0.0), steps23 = _mm_set_pd(3.0, 2.0);
    for (int j = 0; j < s.count; j += 4)
    {
        if constexpr (Stereo)
            right = s.right + j;
        addFour<Stereo>(positions(base, steps01, step, offset), positions(base, steps23, step, offset),
                        _mm_loadu_ps(s.window + j), srcL, srcR, gainLeft, gainRight, s.left + j, right);
        steps01 = _mm_add_pd(steps01, four);
        steps23 = _mm_add_pd(steps23, four);
    }
}

// The window values of the next n steps into ws, which has room for 3 more. Longer than the table,
// each value holds for a stretch: the remainder then steps by 2047, so a stretch that starts with a
// carry lasts length / 2047 steps, one more while the remainder is below length % 2047. The value
// is stored four at a time, the next stretch overwriting what one wrote past its end.
inline void fillWindow(WindowStep& window, const float* hann, float* ws, int n)
{
    if (window.indexStep != 0)
    {
        for (int j = 0; j < n; ++j)
        {
            ws[j] = hann[window.index];
            window.advance();
        }
        return;
    }
    const int shortest = window.length / 2047, longer = window.length % 2047;
    int held = (window.length - window.remainder + 2046) / 2047;
    for (int j = 0; j < n;)
    {
        const int run = std::min(held, n - j);
        const __m128 value = _mm_set1_ps(hann[window.index]);
        for (int t = j; t < j + run; t += 4)
            _mm_storeu_ps(ws + t, value);
        j += run;
        window.remainder += run * 2047;
        if (run == held)
        {
            window.remainder -= window.length;
            ++window.index;
            held = shortest + (window.remainder < longer ? 1 : 0);
        }
    }
}

} // namespace crv::grains::sse
#endif
