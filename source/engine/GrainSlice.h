#pragma once

// A slice of a grain's inner run, as the vector kernels take it, and the choice of kernel. Audio
// thread only, apart from the one look at the processor when the program loads (GrainSlice.cpp).

#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define CRV_GRAIN_SSE2 1
#else
#define CRV_GRAIN_SSE2 0
#endif

// AVX2 where the compiler can build single functions for it; the processor is asked at run time.
#if CRV_GRAIN_SSE2 && (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define CRV_GRAIN_AVX2 1
#define CRV_GRAIN_AVX2_TARGET __attribute__((target("avx2")))
#else
#define CRV_GRAIN_AVX2 0
#endif

namespace crv::grains
{

// At most this many samples per slice; a multiple of 8.
inline constexpr int sliceLength = 256;

// Up to sliceLength samples of a grain whose read positions all lie inside the source (after
// taking `offset` away): a multiple of 4 of them, read at xs[j], or where xs is null at
// (base + j * step) - offset, each then exactly the rounded sum the plain render reaches.
struct Slice
{
    int count = 0;
    const double* xs = nullptr;
    double base = 0.0, step = 0.0, offset = 0.0;
    const float* window = nullptr; // the window value of each sample
    float* left = nullptr;         // the outputs of the slice's first sample; right is null for mono
    float* right = nullptr;
    // Whether each four samples read within 8 source values from the lowest of them, all inside the
    // source: true where the grain moves at most 1.9 frames a sample and is 8 frames from the end.
    bool near = false;
    bool descending = false; // reads downwards (a reversed grain)
};

// The instruction sets the render can use.
enum class Kernel
{
    sse2,
    avx2
};

// The widest kernel the processor runs, decided once when the program loads, so that the audio
// thread only reads it.
extern const Kernel bestKernel;

} // namespace crv::grains
