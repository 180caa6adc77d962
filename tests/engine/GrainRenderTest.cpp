// The grain render against the plain per-sample render it replaced (ReferenceGrainRender.h): the
// same output bits and the same grain state after the span, for grains in the middle of their
// source, crossing the sample's edges, crossing the live ring's wrap, reversed, fast and slow, young
// and old, in stereo and mono.

#include "GrainRender.h"
#include "ReferenceGrainRender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using namespace crv;

namespace
{

constexpr int spanLength = 512;

struct Source
{
    explicit Source(int frames, juce::int64 seed) : left(static_cast<size_t>(frames)), right(left.size())
    {
        juce::Random random(seed);
        for (size_t i = 0; i < left.size(); ++i)
        {
            left[i] = random.nextFloat() * 2.0f - 1.0f;
            right[i] = random.nextFloat() * 2.0f - 1.0f;
        }
    }
    int length() const { return static_cast<int>(left.size()); }
    std::vector<float> left, right;
};

std::vector<float> hannWindow()
{
    std::vector<float> hann(GranularEngine::hannSize);
    for (int i = 0; i < GranularEngine::hannSize; ++i)
        hann[static_cast<size_t>(i)] = 0.5f - 0.5f * std::cos(static_cast<float>(i) * 6.2831855f / 2047.0f);
    return hann;
}

GranularEngine::Grain makeGrain(double readPos, double speed, int length, int age, int startOffset, bool live)
{
    GranularEngine::Grain g;
    g.active = true;
    g.readPos = readPos;
    g.speed = speed;
    g.length = length;
    g.age = age;
    g.startOffset = startOffset;
    g.gainL = 0.7f;
    g.gainR = 0.3f;
    g.live = live;
    return g;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Renders the grain with both renders over the same span and compares everything; the output
// starts non-zero so that the accumulation itself is compared too.
void expectSameRender(const GranularEngine::Grain& grain, const Source& source, bool stereo, int start,
                      int numSamples, const std::string& what, grains::Kernel kernel = grains::bestKernel)
{
    static const auto hann = hannWindow();
    std::vector<float> baseL(spanLength + 64), baseR(baseL.size());
    for (size_t i = 0; i < baseL.size(); ++i)
    {
        baseL[i] = 0.001f * static_cast<float>(i % 17);
        baseR[i] = -0.002f * static_cast<float>(i % 13);
    }
    auto expectedL = baseL, expectedR = baseR, actualL = baseL, actualR = baseR;
    auto expected = grain, actual = grain;
    const float* srcL = source.left.data();
    const float* srcR = source.right.data();
    const int n = source.length();

    if (grain.live && stereo)
    {
        reference::renderGrain<true, true>(expected, hann.data(), srcL, srcR, n, expectedL.data(), expectedR.data(),
                                           start, numSamples);
        grains::renderGrain<true, true>(actual, hann.data(), srcL, srcR, n, actualL.data(), actualR.data(), start,
                                        numSamples, kernel);
    }
    else if (grain.live)
    {
        reference::renderGrain<true, false>(expected, hann.data(), srcL, srcR, n, expectedL.data(), nullptr, start,
                                            numSamples);
        grains::renderGrain<true, false>(actual, hann.data(), srcL, srcR, n, actualL.data(), nullptr, start,
                                         numSamples, kernel);
    }
    else if (stereo)
    {
        reference::renderGrain<false, true>(expected, hann.data(), srcL, srcR, n, expectedL.data(),
                                            expectedR.data(), start, numSamples);
        grains::renderGrain<false, true>(actual, hann.data(), srcL, srcR, n, actualL.data(), actualR.data(), start,
                                         numSamples, kernel);
    }
    else
    {
        reference::renderGrain<false, false>(expected, hann.data(), srcL, srcR, n, expectedL.data(), nullptr,
                                             start, numSamples);
        grains::renderGrain<false, false>(actual, hann.data(), srcL, srcR, n, actualL.data(), nullptr, start,
                                          numSamples, kernel);
    }

    EXPECT_TRUE(sameBits(actualL, expectedL)) << what << ": left output differs";
    EXPECT_TRUE(sameBits(actualR, expectedR)) << what << ": right output differs";
    EXPECT_EQ(actual.age, expected.age) << what;
    EXPECT_EQ(actual.startOffset, expected.startOffset) << what;
    EXPECT_EQ(std::memcmp(&actual.readPos, &expected.readPos, sizeof(double)), 0)
        << what << ": read position " << actual.readPos << " != " << expected.readPos;
}

struct GrainCase
{
    const char* what;
    double readPos, speed;
    int length, age, startOffset;
    bool live;
};

TEST(GrainRender, MatchesThePlainRenderOnChosenGrains)
{
    const Source sample(48000, 1);
    const Source ring(8 * 4800 + 1, 2);
    const double F = sample.length(), L = ring.length();
    const GrainCase cases[] = {
        {"sample, inside", 1000.25, 1.0, 48000, 0, 0, false},
        {"sample, pitched", 2000.1, 1.4983070768766815, 48000, 1234, 0, false},
        {"sample, reversed", 30000.7, -0.7491535384383408, 4800, 100, 17, false},
        {"sample, crossing its end", F - 200.5, 1.3, 48000, 0, 0, false},
        {"sample, ending exactly on the last frame", F - 1 - 256.0, 1.0, 48000, 0, 0, false},
        {"sample, reversed past its start", 150.3, -0.9, 48000, 10, 0, false},
        {"sample, from before its start", -300.2, 1.7, 48000, 0, 0, false},
        {"sample, wholly outside", F + 10.0, 1.0, 48000, 0, 0, false},
        {"sample, slow", 10.0, 0.001, 48000, 0, 0, false},
        {"sample, fast", 100.0, 63.5, 48000, 0, 0, false},
        {"sample, shortest grain", 500.5, 1.0, 16, 0, 3, false},
        {"sample, ends within the span", 500.5, 1.0, 2048, 1900, 0, false},
        {"sample, window wider than the table", 500.5, 1.0, 100000, 77777, 0, false},
        {"sample, offset start", 700.0, 1.0, 4000, 0, 511, false},
        {"live, inside", L * 0.5, 1.0, 48000, 0, 0, true},
        {"live, crossing the wrap from below", -100.5, 1.0, 48000, 0, 0, true},
        {"live, crossing the wrap reversed", 80.25, -1.3, 48000, 0, 0, true},
        {"live, crossing the ring's end", L - 120.75, 1.9, 48000, 0, 0, true},
        {"live, a turn below", -L - 50.5, 1.2, 48000, 20, 0, true},
        {"live, tiny negative position", -1e-12, 1.0, 48000, 0, 0, true},
        {"live, fast across several wraps", -10.0, 150.3, 48000, 0, 0, true},
    };
    for (const auto& c : cases)
        for (const bool stereo : {true, false})
        {
            const auto g = makeGrain(c.readPos, c.speed, c.length, c.age, c.startOffset, c.live);
            expectSameRender(g, c.live ? ring : sample, stereo, 32, spanLength,
                             std::string(c.what) + (stereo ? " (stereo)" : " (mono)"));
        }
}

// Many random grains around every edge, with random spans, so that the runs and the per-sample
// steps meet at every kind of boundary.
TEST(GrainRender, MatchesThePlainRenderOnRandomGrains)
{
    const Source sample(3001, 3);
    const Source ring(2401, 4);
    juce::Random random(18);
    for (int trial = 0; trial < 4000; ++trial)
    {
        const bool live = (trial & 1) != 0;
        const double n = live ? ring.length() : sample.length();
        const double anchors[] = {0.0, n - 1.0, n, -n, 2.0 * n, n * 0.5};
        const double readPos = anchors[random.nextInt(6)] + (random.nextDouble() - 0.5) * 600.0;
        double speed = std::pow(2.0, (random.nextDouble() - 0.5) * 8.0);
        if (random.nextBool())
            speed = -speed;
        const int length = 16 + random.nextInt(5000);
        const int age = random.nextInt(length);
        const int numSamples = 1 + random.nextInt(spanLength);
        const int startOffset = random.nextInt(numSamples);
        const auto g = makeGrain(readPos, speed, length, age, startOffset, live);
        expectSameRender(g, live ? ring : sample, (trial & 2) != 0, random.nextInt(64), numSamples,
                         "random grain " + std::to_string(trial));
        if (HasFailure())
            return;
    }
}

// Every kernel this processor can run, the plain SSE2 one first.
std::vector<grains::Kernel> kernels()
{
    std::vector<grains::Kernel> out{grains::Kernel::sse2};
    if (grains::bestKernel == grains::Kernel::avx2)
        out.push_back(grains::Kernel::avx2);
    return out;
}

const char* nameOf(grains::Kernel kernel) { return kernel == grains::Kernel::avx2 ? "AVX2" : "SSE2"; }

// Where the render steps positions without the rounded sums, fetches neighbouring frames for four
// samples at once, or holds a window value over a stretch: at the ends of a power-of-two range of
// positions, a speed halfway between two of its steps, speeds on both sides of the fast-grain
// bound, the last frames of the source, and grain lengths whose window stretches differ.
TEST(GrainRender, MatchesThePlainRenderWithEachKernel)
{
    const Source sample(48000, 5);
    const Source ring(8 * 4800 + 1, 6);
    const double F = sample.length(), L = ring.length();
    const double step15 = std::ldexp(1.0, 15 - 52); // the spacing of doubles in [2^15, 2^16)
    const double step12 = std::ldexp(1.0, 12 - 52);
    const GrainCase cases[] = {
        {"sample, up across 4096", 4096.0 - 100.3, 1.3, 48000, 0, 0, false},
        {"sample, down across 32768", 32768.0 + 200.6, -1.7, 48000, 0, 0, false},
        {"sample, up onto 2048 exactly", 2048.0 - 64.0, 1.0, 48000, 0, 0, false},
        // From an odd multiple of the spacing, a speed of an odd number and a half of them rounds
        // up once and down ever after.
        {"sample, speed halfway between steps", 32768.0 + step15, 1.0 + 1.5 * step15, 48000, 0, 0, false},
        // A run that ends exactly on 4096: its last sum lies just below, where doubles are closer.
        {"sample, down onto 4096", 4104.0, -(1.0 + 0.3 * step12), 48000, 0, 0, false},
        {"sample, speed below half a step", 30000.0, 1.0e-13, 48000, 0, 0, false},
        {"sample, just within the near reach", 20000.25, 1.9, 48000, 0, 0, false},
        {"sample, just beyond the near reach", 20000.25, 1.95, 48000, 0, 0, false},
        {"sample, fast reversed", 20000.25, -6.5, 48000, 0, 0, false},
        {"sample, near and reversed", 20000.75, -1.45, 48000, 0, 0, false},
        {"sample, into the last frames", F - 300.5, 1.4, 48000, 0, 0, false},
        {"sample, reversed from the last frames", F - 2.5, -0.6, 48000, 0, 0, false},
        {"sample, from frame 0", 0.0, 1.1, 48000, 0, 0, false},
        {"sample, window stretches of 1 and 2", 9000.5, 1.0, 2048, 5, 0, false},
        {"sample, window stretches of exactly 3", 9000.5, 1.0, 3 * 2047, 100, 0, false},
        {"sample, odd start in the span", 7000.3, 0.8, 48000, 3000, 203, false},
        {"live, far below zero", -3.5e6 + 0.25, 1.2, 48000, 0, 0, true},
        {"live, down across -4096", -4096.0 + 50.5, -1.1, 48000, 0, 0, true},
        {"live, up onto -4096", -4104.0, 1.0 + 0.3 * step12, 48000, 0, 0, true},
        {"live, up across the wrap, near", L - 100.5, 1.5, 48000, 0, 0, true},
        {"live, up across zero", -200.5, 1.3, 48000, 0, 0, true},
    };
    for (const auto kernel : kernels())
        for (const auto& c : cases)
            for (const bool stereo : {true, false})
            {
                const auto g = makeGrain(c.readPos, c.speed, c.length, c.age, c.startOffset, c.live);
                expectSameRender(g, c.live ? ring : sample, stereo, 7, spanLength,
                                 std::string(c.what) + (stereo ? " (stereo, " : " (mono, ") + nameOf(kernel) +
                                     ")",
                                 kernel);
            }
}

// Random grains over a long source, started around powers of two and the source's ends, slow and
// fast, forwards and backwards, over random spans, with each kernel.
TEST(GrainRender, MatchesThePlainRenderOnRandomGrainsWithEachKernel)
{
    const Source sample(1 << 18, 7);
    const Source ring(100001, 8);
    for (const auto kernel : kernels())
    {
        juce::Random random(19);
        for (int trial = 0; trial < 3000; ++trial)
        {
            const bool live = (trial & 1) != 0;
            const double n = live ? ring.length() : sample.length();
            const double anchors[] = {std::ldexp(1.0, 1 + random.nextInt(17)),
                                      -std::ldexp(1.0, 1 + random.nextInt(20)), n - 1.0, 0.0,
                                      n * random.nextDouble()};
            const double readPos = anchors[random.nextInt(5)] + (random.nextDouble() - 0.5) * 2000.0;
            double speed = std::pow(2.0, (random.nextDouble() - 0.5) * 6.0);
            if (random.nextBool())
                speed = -speed;
            const int length = 16 + random.nextInt(random.nextBool() ? 3000 : 100000);
            const int age = random.nextInt(length);
            const int numSamples = 1 + random.nextInt(spanLength);
            const int startOffset = random.nextInt(numSamples);
            const auto g = makeGrain(readPos, speed, length, age, startOffset, live);
            expectSameRender(g, live ? ring : sample, (trial & 2) != 0, random.nextInt(64), numSamples,
                             "random grain " + std::to_string(trial) + " (" + nameOf(kernel) + ")", kernel);
            if (HasFailure())
                return;
        }
    }
}

} // namespace
