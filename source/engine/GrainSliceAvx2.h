#pragma once

// The grain render's slices eight samples at a time with AVX2, each lane doing exactly the scalar
// arithmetic of the plain render. Compiled into functions of their own marked for AVX2, and called
// only where the processor has it. Audio thread only.

#include "GrainSliceSse2.h"

#if CRV_GRAIN_AVX2
#include <immintrin.h>

namespace crv::grains::avx2
{

// src[k] for the eight k in `at`, and src[k + 1] in `next`, gathered a pair at a time.
CRV_GRAIN_AVX2_TARGET inline void neighbours(const float* src, const std::int32_t* k, __m256& at,
                                             __m256& next)
{
    const __m128 zero = _mm_setzero_ps();
    const __m128 t01 = _mm_loadh_pi(_mm_loadl_pi(zero, reinterpret_cast<const __m64*>(src + k[0])),
                                    reinterpret_cast<const __m64*>(src + k[1])); // s0 s0' s1 s1'
    const __m128 t23 = _mm_loadh_pi(_mm_loadl_pi(zero, reinterpret_cast<const __m64*>(src + k[2])),
                                    reinterpret_cast<const __m64*>(src + k[3]));
    const __m128 t45 = _mm_loadh_pi(_mm_loadl_pi(zero, reinterpret_cast<const __m64*>(src + k[4])),
                                    reinterpret_cast<const __m64*>(src + k[5]));
    const __m128 t67 = _mm_loadh_pi(_mm_loadl_pi(zero, reinterpret_cast<const __m64*>(src + k[6])),
                                    reinterpret_cast<const __m64*>(src + k[7]));
    const __m256 even = _mm256_set_m128(t45, t01), odd = _mm256_set_m128(t67, t23);
    at = _mm256_shuffle_ps(even, odd, _MM_SHUFFLE(2, 0, 2, 0));
    next = _mm256_shuffle_ps(even, odd, _MM_SHUFFLE(3, 1, 3, 1));
}

// The same where each four read within the 8 source values from their lowest index (base0 for
// lanes 0 to 3, base4 for lanes 4 to 7), `offsets` holding each lane's index less its base.
CRV_GRAIN_AVX2_TARGET inline void nearNeighbours(const float* src, std::ptrdiff_t base0, std::ptrdiff_t base4,
                                                 __m256i offsets, __m256& at, __m256& next)
{
    const __m256 from0 = _mm256_loadu_ps(src + base0), from4 = _mm256_loadu_ps(src + base4);
    const __m256i following = _mm256_add_epi32(offsets, _mm256_set1_epi32(1));
    at = _mm256_blend_ps(_mm256_permutevar8x32_ps(from0, offsets), _mm256_permutevar8x32_ps(from4, offsets),
                         0xf0);
    next = _mm256_blend_ps(_mm256_permutevar8x32_ps(from0, following),
                           _mm256_permutevar8x32_ps(from4, following), 0xf0);
}

// Eight output samples of a grain read at x03 and x47 with window values w. `lowest` picks the
// lane of each four that reads lowest: 0 reading upwards, 3 downwards.
template <bool Stereo, bool Near>
CRV_GRAIN_AVX2_TARGET inline void addEight(__m256d x03, __m256d x47, __m256 w, const float* srcL,
                                           const float* srcR, __m256 gainL, __m256 gainR, __m128i lowest,
                                           float* left, float* right)
{
    const __m128i k03 = _mm256_cvttpd_epi32(x03), k47 = _mm256_cvttpd_epi32(x47);
    const __m256 f = _mm256_set_m128(_mm256_cvtpd_ps(_mm256_sub_pd(x47, _mm256_cvtepi32_pd(k47))),
                                     _mm256_cvtpd_ps(_mm256_sub_pd(x03, _mm256_cvtepi32_pd(k03))));
    __m256 atL, nextL, atR, nextR;
    if constexpr (Near)
    {
        const __m128i low03 = _mm_castps_si128(_mm_permutevar_ps(_mm_castsi128_ps(k03), lowest));
        const __m128i low47 = _mm_castps_si128(_mm_permutevar_ps(_mm_castsi128_ps(k47), lowest));
        const std::ptrdiff_t base0 = _mm_cvtsi128_si32(low03), base4 = _mm_cvtsi128_si32(low47);
        const __m256i offsets = _mm256_set_m128i(_mm_sub_epi32(k47, low47), _mm_sub_epi32(k03, low03));
        nearNeighbours(srcL, base0, base4, offsets, atL, nextL);
        nearNeighbours(srcR, base0, base4, offsets, atR, nextR);
    }
    else
    {
        alignas(16) std::int32_t k[8];
        _mm_store_si128(reinterpret_cast<__m128i*>(k), k03);
        _mm_store_si128(reinterpret_cast<__m128i*>(k + 4), k47);
        neighbours(srcL, k, atL, nextL);
        neighbours(srcR, k, atR, nextR);
    }
    const __m256 a = _mm256_mul_ps(
        _mm256_mul_ps(_mm256_add_ps(atL, _mm256_mul_ps(_mm256_sub_ps(nextL, atL), f)), w), gainL);
    const __m256 b = _mm256_mul_ps(_mm256_add_ps(atR, _mm256_mul_ps(_mm256_sub_ps(nextR, atR), f)), w);
    if constexpr (Stereo)
    {
        _mm256_storeu_ps(left, _mm256_add_ps(_mm256_loadu_ps(left), a));
        _mm256_storeu_ps(right, _mm256_add_ps(_mm256_loadu_ps(right), _mm256_mul_ps(b, gainR)));
    }
    else
        _mm256_storeu_ps(left, _mm256_add_ps(_mm256_loadu_ps(left),
                                             _mm256_mul_ps(_mm256_add_ps(a, _mm256_mul_ps(b, gainR)),
                                                           _mm256_set1_ps(0.5f))));
}

template <bool Stereo, bool Near>
CRV_GRAIN_AVX2_TARGET inline void renderSliceAs(const Slice& s, const float* srcL, const float* srcR,
                                                float gainL, float gainR)
{
    const __m256 gainLeft = _mm256_set1_ps(gainL), gainRight = _mm256_set1_ps(gainR);
    const __m128i lowest = _mm_set1_epi32(s.descending ? 3 : 0);
    float* right = nullptr;
    int j = 0;
    if (s.xs != nullptr)
        for (; j + 8 <= s.count; j += 8)
        {
            if constexpr (Stereo)
                right = s.right + j;
            addEight<Stereo, Near>(_mm256_load_pd(s.xs + j), _mm256_load_pd(s.xs + j + 4),
                                   _mm256_loadu_ps(s.window + j), srcL, srcR, gainLeft, gainRight, lowest,
                                   s.left + j, right);
        }
    else
    {
        const __m256d base = _mm256_set1_pd(s.base), step = _mm256_set1_pd(s.step);
        const __m256d offset = _mm256_set1_pd(s.offset), eight = _mm256_set1_pd(8.0);
        __m256d steps03 = _mm256_set_pd(3.0, 2.0, 1.0, 0.0), steps47 = _mm256_set_pd(7.0, 6.0, 5.0, 4.0);
        for (; j + 8 <= s.count; j += 8)
        {
            if constexpr (Stereo)
                right = s.right + j;
            const __m256d x03 = _mm256_sub_pd(_mm256_add_pd(base, _mm256_mul_pd(steps03, step)), offset);
            const __m256d x47 = _mm256_sub_pd(_mm256_add_pd(base, _mm256_mul_pd(steps47, step)), offset);
            addEight<Stereo, Near>(x03, x47, _mm256_loadu_ps(s.window + j), srcL, srcR, gainLeft, gainRight,
                                   lowest, s.left + j, right);
            steps03 = _mm256_add_pd(steps03, eight);
            steps47 = _mm256_add_pd(steps47, eight);
        }
    }
    if (j == s.count)
        return;
    // Four left over.
    __m128d x01, x23;
    if (s.xs != nullptr)
    {
        x01 = _mm_load_pd(s.xs + j);
        x23 = _mm_load_pd(s.xs + j + 2);
    }
    else
    {
        const __m128d base = _mm_set1_pd(s.base), step = _mm_set1_pd(s.step), offset = _mm_set1_pd(s.offset);
        const auto first = static_cast<double>(j);
        x01 = sse::positions(base, _mm_set_pd(first + 1.0, first), step, offset);
        x23 = sse::positions(base, _mm_set_pd(first + 3.0, first + 2.0), step, offset);
    }
    if constexpr (Stereo)
        right = s.right + j;
    sse::addFour<Stereo>(x01, x23, _mm_loadu_ps(s.window + j), srcL, srcR, _mm_set1_ps(gainL),
                         _mm_set1_ps(gainR), s.left + j, right);
}

template <bool Stereo>
CRV_GRAIN_AVX2_TARGET void renderSlice(const Slice& s, const float* srcL, const float* srcR, float gainL,
                                       float gainR)
{
    if (s.near)
        renderSliceAs<Stereo, true>(s, srcL, srcR, gainL, gainR);
    else
        renderSliceAs<Stereo, false>(s, srcL, srcR, gainL, gainR);
}

} // namespace crv::grains::avx2
#endif
