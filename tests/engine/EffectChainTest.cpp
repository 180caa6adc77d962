// The effect chain and its octave shifter, observed from outside: the filter against a JUCE filter
// set to the expected cutoff and resonance, the delay through impulse responses, the reverb's
// shimmer through the spectrum, and the chain's guards against odd buffers and settings.

#include "EffectChain.h"
#include "PitchShifter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <utility>
#include <vector>

namespace
{

using crv::EffectChain;
using crv::EffectSettings;

constexpr double rate = 44100.0;
constexpr int maxBlock = 512;

struct Stereo
{
    std::vector<float> left, right;

    explicit Stereo(size_t n = 0) : left(n, 0.0f), right(n, 0.0f) {}
    size_t size() const { return left.size(); }
};

EffectSettings nothingOn()
{
    EffectSettings s;
    s.filterOn = false;
    s.delayOn = false;
    s.reverbOn = false;
    return s;
}

// Runs the signal through the chain in place, in blocks of the given size.
void process(EffectChain& chain, Stereo& signal, const EffectSettings& settings, int block = maxBlock)
{
    for (size_t start = 0; start < signal.size(); start += static_cast<size_t>(block))
    {
        const int n = static_cast<int>(std::min(static_cast<size_t>(block), signal.size() - start));
        float* channels[] = {signal.left.data() + start, signal.right.data() + start};
        juce::AudioBuffer<float> view(channels, 2, n);
        chain.process(view, settings);
    }
}

Stereo noise(size_t n, float amplitude, juce::int64 seed)
{
    juce::Random random(seed);
    Stereo s(n);
    for (size_t i = 0; i < n; ++i)
    {
        s.left[i] = amplitude * (2.0f * random.nextFloat() - 1.0f);
        s.right[i] = amplitude * (2.0f * random.nextFloat() - 1.0f);
    }
    return s;
}

std::vector<float> sine(size_t n, double frequency, float amplitude)
{
    std::vector<float> s(n);
    for (size_t i = 0; i < n; ++i)
        s[i] = amplitude * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * frequency *
                                                       static_cast<double>(i) / rate));
    return s;
}

// Amplitude of one frequency over [start, start + n), as a single DFT bin.
double amplitudeAt(const std::vector<float>& x, size_t start, size_t n, double frequency)
{
    std::complex<double> sum = 0.0;
    for (size_t i = 0; i < n; ++i)
        sum += static_cast<double>(x[start + i]) *
               std::polar(1.0,
                          -2.0 * juce::MathConstants<double>::pi * frequency * static_cast<double>(i) / rate);
    return 2.0 * std::abs(sum) / static_cast<double>(n);
}

bool allFinite(const std::vector<float>& x)
{
    return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
}

// ---- Filter ----

TEST(EffectChainFilter, FiltersAtTheClampedCutoffWithTheMappedResonance)
{
    using Type = juce::dsp::StateVariableTPTFilterType;
    const struct
    {
        const char* what;
        int filterType;
        float cutoff, resonance;
        Type expectedType;
        float expectedCutoff, expectedResonance; // resonance as the JUCE filter takes it: 0.6 + 11 t^2
        float wrongCutoff;                       // a cutoff the chain must not use; 0 for none
    } cases[] = {
        {"20 kHz is limited to 0.45 x rate", 0, 20000.0f, 0.0f, Type::lowpass, 19845.0f, 0.6f, 20000.0f},
        {"10 Hz is raised to 20 Hz", 0, 10.0f, 0.5f, Type::lowpass, 20.0f, 3.35f, 10.0f},
        {"high-pass", 1, 1000.0f, 0.3f, Type::highpass, 1000.0f, 1.59f, 0.0f},
        {"band-pass at full resonance", 2, 2500.0f, 1.0f, Type::bandpass, 2500.0f, 11.6f, 0.0f},
        {"unknown type is low-pass, resonance below 0 clamps", 5, 800.0f, -1.0f, Type::lowpass, 800.0f, 0.6f,
         0.0f},
        {"resonance above 1 clamps", 0, 3000.0f, 3.0f, Type::lowpass, 3000.0f, 11.6f, 0.0f},
    };

    const size_t total = static_cast<size_t>(2.0 * rate);
    const size_t compareFrom = static_cast<size_t>(1.5 * rate); // glides (30 ms) and transients are over
    const Stereo input = noise(total, 0.5f, 17);

    const auto reference = [&](Type type, float cutoff, float resonance)
    {
        juce::dsp::StateVariableTPTFilter<float> filter;
        filter.prepare({rate, static_cast<juce::uint32>(maxBlock), 2});
        filter.setType(type);
        filter.setCutoffFrequency(cutoff);
        filter.setResonance(resonance);
        Stereo out(total);
        for (size_t i = 0; i < total; ++i)
        {
            out.left[i] = filter.processSample(0, input.left[i]);
            out.right[i] = filter.processSample(1, input.right[i]);
        }
        return out;
    };
    const auto maxDifference = [&](const Stereo& a, const Stereo& b)
    {
        float d = 0.0f;
        for (size_t i = compareFrom; i < total; ++i)
            d = std::max({d, std::abs(a.left[i] - b.left[i]), std::abs(a.right[i] - b.right[i])});
        return d;
    };

    for (const auto& c : cases)
    {
        EffectChain chain;
        chain.prepare(rate, maxBlock);
        EffectSettings s = nothingOn();
        s.filterOn = true;
        s.filterType = c.filterType;
        s.cutoff = c.cutoff;
        s.resonance = c.resonance;
        Stereo out = input;
        process(chain, out, s);
        ASSERT_TRUE(allFinite(out.left) && allFinite(out.right)) << c.what;

        EXPECT_LT(maxDifference(out, reference(c.expectedType, c.expectedCutoff, c.expectedResonance)), 1e-4f)
            << c.what;
        if (c.wrongCutoff > 0.0f) // the comparison is sharp enough to tell the cutoffs apart
        {
            EXPECT_GT(maxDifference(out, reference(c.expectedType, c.wrongCutoff, c.expectedResonance)),
                      1e-3f)
                << c.what;
        }
    }
}

// ---- Delay ----

constexpr int delaySamples = 1000;
constexpr int echoWindow = 100; // the damped echoes decay by (1 - a) ~ 0.49 per sample

EffectSettings delayOnly(float feedback, bool pingPong, double delayTime = delaySamples / rate)
{
    EffectSettings s = nothingOn();
    s.delayOn = true;
    s.delayTime = delayTime;
    s.delaySend = 1.0f;
    s.feedback = feedback;
    s.pingPong = pingPong;
    return s;
}

// A chain whose delay has been on long enough (silence) for the 50 ms mix and feedback ramps to end.
void warmUp(EffectChain& chain, const EffectSettings& settings, double seconds = 0.2)
{
    Stereo silence(static_cast<size_t>(seconds * rate));
    process(chain, silence, settings);
}

double sumOver(const std::vector<float>& x, size_t start, size_t n)
{
    double sum = 0.0;
    for (size_t i = start; i < start + n; ++i)
        sum += static_cast<double>(x[i]);
    return sum;
}

TEST(EffectChainDelay, EchoesAlternateInPingPongAndStayPutOtherwise)
{
    constexpr double fb = 0.5;
    const struct
    {
        const char* what;
        bool pingPong;
        float inLeft, inRight;
        // Summed echo k (1..3) on the left and the right: each damped pass keeps the sum (the 5 kHz
        // one-pole has unit gain at DC) and multiplies it by the feedback.
        double left[3], right[3];
    } cases[] = {
        {"ping-pong, left impulse", true, 1.0f, 0.0f, {0.5, 0.0, 0.5 * fb * fb}, {0.0, 0.5 * fb, 0.0}},
        {"ping-pong takes the mono sum into the left line",
         true,
         0.0f,
         1.0f,
         {0.5, 0.0, 0.5 * fb * fb},
         {0.0, 0.5 * fb, 0.0}},
        {"straight, left impulse", false, 1.0f, 0.0f, {1.0, fb, fb * fb}, {0.0, 0.0, 0.0}},
        {"straight, right impulse", false, 0.0f, 1.0f, {0.0, 0.0, 0.0}, {1.0, fb, fb * fb}},
    };
    for (const auto& c : cases)
    {
        EffectChain chain;
        chain.prepare(rate, maxBlock);
        const EffectSettings s = delayOnly(static_cast<float>(fb), c.pingPong);
        warmUp(chain, s);

        Stereo signal(3 * delaySamples + 500); // ends before a fourth echo
        signal.left[0] = c.inLeft;
        signal.right[0] = c.inRight;
        process(chain, signal, s);

        EXPECT_FLOAT_EQ(signal.left[0], c.inLeft) << c.what << ": dry";
        EXPECT_FLOAT_EQ(signal.right[0], c.inRight) << c.what << ": dry";
        for (int k = 1; k <= 3; ++k)
        {
            const size_t at = static_cast<size_t>(k * delaySamples);
            const double expected[2] = {c.left[k - 1], c.right[k - 1]};
            const std::vector<float>* channels[2] = {&signal.left, &signal.right};
            for (int ch = 0; ch < 2; ++ch)
            {
                const auto& x = *channels[ch];
                EXPECT_NEAR(sumOver(x, at, echoWindow), expected[ch], 1e-4)
                    << c.what << ": echo " << k << ", channel " << ch;
                if (expected[ch] != 0.0) // each echo starts exactly at k delay times
                {
                    EXPECT_EQ(std::max_element(x.begin() + static_cast<long>(at) - 50,
                                               x.begin() + static_cast<long>(at) + echoWindow) -
                                  x.begin(),
                              static_cast<long>(at))
                        << c.what << ": echo " << k << ", channel " << ch;
                }
            }
        }
        // The first echo is the undamped tap: one sample, nothing after it.
        const auto& first = c.pingPong || c.inLeft != 0.0f ? signal.left : signal.right;
        EXPECT_FLOAT_EQ(first[delaySamples], c.pingPong ? 0.5f : 1.0f) << c.what;
        EXPECT_FLOAT_EQ(first[delaySamples + 1], 0.0f) << c.what;

        // Nothing anywhere else.
        double elsewhere = 0.0;
        for (size_t i = 1; i < signal.size(); ++i)
        {
            const bool inEcho = i >= delaySamples && (i % delaySamples) < echoWindow;
            if (!inEcho)
                elsewhere += static_cast<double>(std::abs(signal.left[i]) + std::abs(signal.right[i]));
        }
        EXPECT_LT(elsewhere, 1e-6) << c.what;
    }
}

// ---- Glides and ramps, and what reset keeps ----

// Runs `samples` of a signal counting up from `first` (both channels) through the chain. With
// feedback 0 the delay's wet signal is the line read D samples back, so a counting signal comes
// back as value - D: the output tells the delay time of every sample.
Stereo countUp(EffectChain& chain, const EffectSettings& settings, size_t first, size_t samples)
{
    Stereo signal(samples);
    for (size_t k = 0; k < samples; ++k)
        signal.left[k] = signal.right[k] = static_cast<float>(first + k);
    process(chain, signal, settings);
    return signal;
}

TEST(EffectChainRamps, DelayTimeJumpsOnFirstUseThenGlidesOver120Ms)
{
    EffectChain chain;
    chain.prepare(rate, maxBlock);
    const auto delayOf = [](double samples) { return delayOnly(0.0f, false, samples / rate); };
    // out = x + (x - D) once the mix has ramped to 1 (50 ms, 2,205 samples).
    const auto delayAt = [](const Stereo& out, size_t first, size_t k)
    { return 2.0 * static_cast<double>(first + k) - static_cast<double>(out.left[k]); };

    constexpr size_t settle = 8192;
    const Stereo before = countUp(chain, delayOf(100.0), 0, settle);
    for (const size_t k : {2300u, 4000u, 8000u})
        EXPECT_NEAR(delayAt(before, 0, k), 100.0, 0.02) << "the first use jumps; at sample " << k;

    // 120 ms is 5,292 steps at 44.1 kHz; the k-th sample after the change has taken k + 1 of them.
    const Stereo after = countUp(chain, delayOf(300.0), settle, 8192);
    for (const size_t k : {0u, 1000u, 2645u, 5290u})
        EXPECT_NEAR(delayAt(after, settle, k), 100.0 + 200.0 * static_cast<double>(k + 1) / 5292.0, 0.02)
            << "gliding, sample " << k;
    for (const size_t k : {5291u, 6000u, 8000u})
        EXPECT_NEAR(delayAt(after, settle, k), 300.0, 0.02) << "arrived, sample " << k;
}

TEST(EffectChainRamps, DelayMixRampsOver50MsAndResetKeepsItWhileClearingTheLines)
{
    EffectChain chain;
    chain.prepare(rate, maxBlock);
    constexpr size_t delay = 100;
    const auto dc = [&](float send, size_t samples)
    {
        EffectSettings s = delayOnly(0.0f, false, static_cast<double>(delay) / rate);
        s.delaySend = send;
        Stereo signal(samples);
        std::fill(signal.left.begin(), signal.left.end(), 1.0f);
        std::fill(signal.right.begin(), signal.right.end(), 1.0f);
        process(chain, signal, s);
        return signal; // minus the dry 1: the tap times the mix
    };

    const Stereo dry = dc(0.0f, 8192);
    EXPECT_FLOAT_EQ(dry.left[8000], 1.0f) << "no send, no wet signal";

    // The line holds ones now; the mix climbs 1/2,205 per sample.
    const Stereo ramp = dc(1.0f, 4096);
    for (const size_t k : {0u, 999u, 2203u})
        EXPECT_NEAR(ramp.left[k] - 1.0f, static_cast<float>(k + 1) / 2205.0f, 1e-4f) << "sample " << k;
    for (const size_t k : {2204u, 3000u})
        EXPECT_NEAR(ramp.left[k] - 1.0f, 1.0f, 1e-5f) << "sample " << k;

    // Reset empties the lines but keeps the mix where it stood: no echo of before, and the first
    // echo at full level.
    chain.reset();
    const Stereo fresh = dc(1.0f, 1024);
    for (const size_t k : {size_t{0}, size_t{50}, delay - 1})
        EXPECT_FLOAT_EQ(fresh.left[k], 1.0f) << "the lines were cleared; sample " << k;
    for (const size_t k : {delay, size_t{500}, size_t{1000}})
        EXPECT_NEAR(fresh.left[k], 2.0f, 1e-5f) << "the mix was kept; sample " << k;
}

TEST(EffectChainRamps, CutoffGlidesExponentiallyAndResonanceLinearlyOver30MsAndResetKeepsThem)
{
    using Type = juce::dsp::StateVariableTPTFilterType;
    constexpr size_t phase = 8 * maxBlock; // whole chunks of 32 in every block
    constexpr double steps = 1323.0;      // floor(0.03 x 44,100)
    const Stereo input = noise(3 * phase, 0.5f, 23);

    // JUCE's own filter, given per chunk of 32 the cutoff and resonance that the glides reach at the
    // chunk's end; `at` answers for a sample count since the start of the run.
    const auto reference = [&](size_t from, size_t to, const std::function<std::pair<float, float>(size_t)>& at)
    {
        juce::dsp::StateVariableTPTFilter<float> filter;
        filter.prepare({rate, static_cast<juce::uint32>(maxBlock), 2});
        filter.setType(Type::lowpass);
        Stereo out(to - from);
        for (size_t start = from; start < to; start += 32)
        {
            const auto [cutoff, resonance] = at(start + 32);
            filter.setCutoffFrequency(cutoff);
            filter.setResonance(resonance);
            for (size_t i = start; i < start + 32; ++i)
            {
                out.left[i - from] = filter.processSample(0, input.left[i]);
                out.right[i - from] = filter.processSample(1, input.right[i]);
            }
        }
        return out;
    };
    const auto progress = [&](size_t k) { return std::min(static_cast<double>(k), steps) / steps; };
    // First 6 kHz with the resonance falling from its initial 0.7 to 0.6 (t = 0); then 500 Hz and
    // t = 0.5 (3.35): the cutoff by equal ratios, the resonance by equal steps.
    const auto glides = [&](size_t k) -> std::pair<float, float>
    {
        if (k <= phase)
            return {6000.0f, static_cast<float>(0.7 - 0.1 * progress(k))};
        const double p = progress(k - phase);
        return {static_cast<float>(6000.0 * std::pow(500.0 / 6000.0, p)), static_cast<float>(0.6 + 2.75 * p)};
    };
    const auto jumps = [&](size_t k) -> std::pair<float, float>
    { return k <= phase ? glides(k) : std::pair<float, float>{500.0f, 3.35f}; };

    const auto maxDifference = [](const Stereo& a, const Stereo& b, size_t from, size_t to)
    {
        float d = 0.0f;
        for (size_t i = from; i < to; ++i)
            d = std::max({d, std::abs(a.left[i] - b.left[i]), std::abs(a.right[i] - b.right[i])});
        return d;
    };

    const auto slice = [&](size_t from, size_t to)
    {
        Stereo part(to - from);
        std::copy(input.left.begin() + static_cast<long>(from), input.left.begin() + static_cast<long>(to),
                  part.left.begin());
        std::copy(input.right.begin() + static_cast<long>(from), input.right.begin() + static_cast<long>(to),
                  part.right.begin());
        return part;
    };

    EffectChain chain;
    chain.prepare(rate, maxBlock);
    EffectSettings s = nothingOn();
    s.filterOn = true;
    s.cutoff = 6000.0f;
    s.resonance = 0.0f;
    Stereo out = slice(0, 2 * phase);
    Stereo first = slice(0, phase), second = slice(phase, 2 * phase);
    process(chain, first, s);
    s.cutoff = 500.0f;
    s.resonance = 0.5f;
    process(chain, second, s);
    std::copy(first.left.begin(), first.left.end(), out.left.begin());
    std::copy(first.right.begin(), first.right.end(), out.right.begin());
    std::copy(second.left.begin(), second.left.end(), out.left.begin() + static_cast<long>(phase));
    std::copy(second.right.begin(), second.right.end(), out.right.begin() + static_cast<long>(phase));

    EXPECT_LT(maxDifference(out, reference(0, 2 * phase, glides), 0, 2 * phase), 1e-3f);
    EXPECT_GT(maxDifference(out, reference(0, 2 * phase, jumps), phase, phase + 1323), 1e-2f)
        << "the comparison tells a glide from a jump";

    // Reset clears the filter's state but keeps both smoothers at 500 Hz and 3.35: what follows is
    // a fresh filter at those values from the first sample, with no glide from 6 kHz again.
    chain.reset();
    Stereo third = slice(2 * phase, 3 * phase);
    process(chain, third, s);
    const Stereo fresh =
        reference(2 * phase, 3 * phase, [](size_t) { return std::pair<float, float>{500.0f, 3.35f}; });
    EXPECT_LT(maxDifference(third, fresh, 0, phase), 1e-4f);
}

TEST(EffectChainDelay, FeedbackIsLimitedToZeroToPointNineFive)
{
    const struct
    {
        float requested;
        double effective;
    } cases[] = {{0.5f, 0.5}, {0.95f, 0.95}, {1.0f, 0.95}, {4.0f, 0.95}, {-1.0f, 0.0}};
    for (const auto& c : cases)
    {
        EffectChain chain;
        chain.prepare(rate, maxBlock);
        const EffectSettings s = delayOnly(c.requested, false);
        warmUp(chain, s);
        Stereo signal(3 * delaySamples + 500);
        signal.left[0] = 1.0f;
        process(chain, signal, s);
        const double first = sumOver(signal.left, delaySamples, echoWindow);
        ASSERT_NEAR(first, 1.0, 1e-6) << "feedback " << c.requested;
        EXPECT_NEAR(sumOver(signal.left, 2 * delaySamples, echoWindow) / first, c.effective, 1e-4)
            << "feedback " << c.requested;
        EXPECT_NEAR(sumOver(signal.left, 3 * delaySamples, echoWindow), c.effective * c.effective, 1e-4)
            << "feedback " << c.requested;
    }
}

TEST(EffectChainDelay, DelayTimeIsLimitedToTheLinesAndInterpolated)
{
    EffectChain probe;
    probe.prepare(rate, maxBlock);
    const int lineLength = probe.getDelayLineLength();
    ASSERT_EQ(lineLength, 176404); // trunc(4 x 44,100) + 4

    const struct
    {
        const char* what;
        double delayTime;
        int tapIndex;
        float tapValue;
        float nextValue;
    } cases[] = {
        {"zero is one sample", 0.0, 1, 1.0f, 0.0f},
        {"negative is one sample", -0.5, 1, 1.0f, 0.0f},
        {"half a sample between two", 1000.5 / rate, 1000, 0.5f, 0.5f},
        {"beyond the lines is L - 2", 10.0, lineLength - 2, 1.0f, 0.0f},
    };
    for (const auto& c : cases)
    {
        EffectChain chain;
        chain.prepare(rate, maxBlock);
        const EffectSettings s = delayOnly(0.0f, false, c.delayTime);
        warmUp(chain, s);
        Stereo signal(static_cast<size_t>(c.tapIndex) + 100);
        signal.left[0] = 1.0f;
        process(chain, signal, s);
        const auto at = static_cast<size_t>(c.tapIndex);
        EXPECT_NEAR(signal.left[at], c.tapValue, 1e-6f) << c.what;
        EXPECT_NEAR(signal.left[at + 1], c.nextValue, 1e-6f) << c.what;
        EXPECT_NEAR(sumOver(signal.left, 1, signal.size() - 1), 1.0, 1e-5) << c.what;
    }
}

TEST(EffectChainDelay, SwitchingOffAndOnForgetsOldEchoes)
{
    for (const bool switchOff : {true, false})
    {
        EffectChain chain;
        chain.prepare(rate, maxBlock);
        const EffectSettings on = delayOnly(0.5f, true);
        EffectSettings off = on;
        off.delayOn = false;
        warmUp(chain, on);

        Stereo first(maxBlock);
        first.left[500] = 1.0f; // its first echo is due in the third block
        process(chain, first, on);

        Stereo second(maxBlock);
        second.left[10] = 0.25f;
        process(chain, second, switchOff ? off : on);
        if (switchOff) // off passes the block through untouched
        {
            EXPECT_FLOAT_EQ(second.left[10], 0.25f);
            EXPECT_DOUBLE_EQ(sumOver(second.left, 0, maxBlock) + sumOver(second.right, 0, maxBlock), 0.25);
        }

        Stereo rest(4 * delaySamples);
        process(chain, rest, on);
        const double echoes = sumOver(rest.left, 0, rest.size()) + sumOver(rest.right, 0, rest.size());
        if (switchOff)
            EXPECT_EQ(echoes, 0.0);
        else // the same sequence without the gap does echo
            EXPECT_GT(echoes, 0.5);
    }
}

// ---- Reverb and shimmer ----

EffectSettings reverbOnly(float shimmer)
{
    EffectSettings s = nothingOn();
    s.reverbOn = true;
    s.roomSize = 0.5f;
    s.damping = 0.3f;
    s.reverbMix = 1.0f;
    s.shimmer = shimmer;
    return s;
}

TEST(EffectChainReverb, ShimmerAddsTheOctaveAbove)
{
    // 441 Hz, so that one second holds whole periods of it and of 882 Hz.
    const size_t total = static_cast<size_t>(4.0 * rate);
    const size_t second = static_cast<size_t>(rate);
    double ratio[2] = {};
    for (const float shimmer : {0.0f, 1.0f})
    {
        EffectChain chain;
        chain.prepare(rate, maxBlock);
        Stereo signal(total);
        signal.left = sine(total, 441.0, 0.3f);
        signal.right = signal.left;
        process(chain, signal, reverbOnly(shimmer));
        ASSERT_TRUE(allFinite(signal.left) && allFinite(signal.right));
        const size_t start = total - second;
        ratio[shimmer > 0.0f ? 1 : 0] =
            amplitudeAt(signal.left, start, second, 882.0) / amplitudeAt(signal.left, start, second, 441.0);
    }
    // Without shimmer the reverb is linear: nothing at the octave.
    EXPECT_LT(ratio[0], 1e-3) << "octave / fundamental without shimmer";
    EXPECT_GT(ratio[1], 2e-2) << "octave / fundamental with shimmer";
}

TEST(EffectChainReverb, SwitchingOnStartsFromSilence)
{
    for (const bool switchOff : {true, false})
    {
        EffectChain chain;
        chain.prepare(rate, maxBlock);
        const EffectSettings on = reverbOnly(0.0f);
        EffectSettings off = on;
        off.reverbOn = false;

        Stereo loud = noise(static_cast<size_t>(0.5 * rate), 0.5f, 3);
        process(chain, loud, on);
        Stereo gap(maxBlock);
        process(chain, gap, switchOff ? off : on);

        Stereo after(static_cast<size_t>(0.5 * rate));
        process(chain, after, on);
        double tail = 0.0;
        for (size_t i = 0; i < after.size(); ++i)
            tail += static_cast<double>(std::abs(after.left[i]) + std::abs(after.right[i]));
        if (switchOff)
            EXPECT_EQ(tail, 0.0);
        else
            EXPECT_GT(tail, 1.0); // the room still rings without the gap
    }
}

// ---- The chain's guards ----

TEST(EffectChainGuards, OneChannelOrNoSamplesPassUnchangedAndLeaveTheStateAlone)
{
    EffectChain chain;
    chain.prepare(rate, maxBlock);
    EffectSettings everything = delayOnly(0.5f, false);
    everything.filterOn = true;
    everything.cutoff = 200.0f;
    everything.reverbOn = true;
    everything.reverbMix = 1.0f;
    everything.shimmer = 1.0f;
    warmUp(chain, everything);

    Stereo impulse(maxBlock);
    impulse.left[0] = 1.0f;
    process(chain, impulse, everything);

    // With every effect off in these calls: were they taken as real blocks, the delay and reverb
    // would count as switched off and start from silence afterwards.
    std::vector<float> mono = sine(maxBlock, 441.0, 0.5f);
    const std::vector<float> monoBefore = mono;
    float* monoChannel[] = {mono.data()};
    juce::AudioBuffer<float> monoView(monoChannel, 1, maxBlock);
    chain.process(monoView, nothingOn());
    chain.process(monoView, everything);
    EXPECT_EQ(mono, monoBefore);

    juce::AudioBuffer<float> empty(2, 0);
    chain.process(empty, nothingOn());

    Stereo rest(2 * delaySamples);
    process(chain, rest, everything);
    EXPECT_GT(std::abs(sumOver(rest.left, 0, rest.size())), 1e-3) << "the echoes still come";
}

TEST(EffectChainGuards, ABlockLongerThanPreparedGetsFilterAndDelayButNoReverb)
{
    EffectSettings all = delayOnly(0.5f, true);
    all.delayTime = 300.0 / rate;
    all.filterOn = true;
    all.cutoff = 3000.0f;
    all.resonance = 0.4f;
    all.reverbOn = true;
    all.reverbMix = 1.0f;
    all.shimmer = 0.5f;
    EffectSettings withoutReverb = all;
    withoutReverb.reverbOn = false;

    EffectChain small, large;
    small.prepare(rate, 256);
    large.prepare(rate, 1024);
    Stereo a = noise(4 * 512, 0.5f, 5);
    Stereo b = a;
    process(small, a, all, 512);
    process(large, b, withoutReverb, 512);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);

    // Blocks within the prepared size do get the reverb again (once it has passed its comb delays).
    Stereo c = noise(16 * 256, 0.5f, 6);
    Stereo d = c;
    process(small, c, all, 256);
    process(large, d, withoutReverb, 256);
    EXPECT_NE(c.left, d.left);
}

TEST(EffectChainGuards, ExtremeSettingsStayFinite)
{
    EffectSettings base = nothingOn();
    base.filterOn = base.delayOn = base.reverbOn = true;
    base.delaySend = 1.0f;
    base.reverbMix = 1.0f;

    struct Case
    {
        const char* what;
        void (*apply)(EffectSettings&);
    };
    const Case cases[] = {
        {"cutoff 0, resonance 1",
         [](EffectSettings& s)
         {
             s.cutoff = 0.0f;
             s.resonance = 1.0f;
         }},
        {"cutoff 1 MHz, resonance 5",
         [](EffectSettings& s)
         {
             s.cutoff = 1.0e6f;
             s.resonance = 5.0f;
         }},
        {"negative cutoff and resonance",
         [](EffectSettings& s)
         {
             s.cutoff = -300.0f;
             s.resonance = -2.0f;
         }},
        {"high-pass at the top",
         [](EffectSettings& s)
         {
             s.filterType = 1;
             s.cutoff = 1.0e5f;
             s.resonance = 1.0f;
         }},
        {"band-pass at the bottom",
         [](EffectSettings& s)
         {
             s.filterType = 2;
             s.cutoff = 1.0f;
             s.resonance = 1.0f;
         }},
        {"feedback 10, ping-pong",
         [](EffectSettings& s)
         {
             s.feedback = 10.0f;
             s.pingPong = true;
         }},
        {"feedback -10, send 5",
         [](EffectSettings& s)
         {
             s.feedback = -10.0f;
             s.delaySend = 5.0f;
         }},
        {"delay 1000 s",
         [](EffectSettings& s)
         {
             s.delayTime = 1000.0;
             s.feedback = 0.95f;
         }},
        {"delay -1 s",
         [](EffectSettings& s)
         {
             s.delayTime = -1.0;
             s.feedback = 0.95f;
         }},
        {"room beyond range",
         [](EffectSettings& s)
         {
             s.roomSize = 3.0f;
             s.damping = -1.0f;
         }},
        {"shimmer 10, mix 10",
         [](EffectSettings& s)
         {
             s.shimmer = 10.0f;
             s.reverbMix = 10.0f;
             s.roomSize = 1.0f;
         }},
        {"negative shimmer and mix",
         [](EffectSettings& s)
         {
             s.shimmer = -4.0f;
             s.reverbMix = -4.0f;
         }},
    };
    for (const auto& c : cases)
    {
        EffectSettings s = base;
        c.apply(s);
        EffectChain chain;
        chain.prepare(rate, maxBlock);
        Stereo signal = noise(static_cast<size_t>(3.0 * rate), 4.0f, 11);
        process(chain, signal, s);
        EXPECT_TRUE(allFinite(signal.left) && allFinite(signal.right)) << c.what;
    }
}

// ---- PitchShifter ----

TEST(PitchShifter, WindowAndRingFollowTheSampleRate)
{
    const struct
    {
        double sampleRate;
        float window; // 45 ms, within 512..8192
        int ring;     // smallest power of two not below twice the whole window
    } cases[] = {
        {8000.0, 512.0f, 1024},     {11025.0, 512.0f, 1024},  {11400.0, 513.0f, 2048},
        {44100.0, 1984.5f, 4096},   {48000.0, 2160.0f, 8192}, {96000.0, 4320.0f, 16384},
        {192000.0, 8192.0f, 16384},
    };
    for (const auto& c : cases)
    {
        crv::PitchShifter shifter;
        shifter.prepare(c.sampleRate);
        EXPECT_NEAR(shifter.getWindow(), c.window, 1e-3f) << c.sampleRate;
        EXPECT_EQ(shifter.getRingSize(), c.ring) << c.sampleRate;
    }
}

TEST(PitchShifter, PutsOutTheOctaveAbove)
{
    crv::PitchShifter shifter;
    shifter.prepare(rate);
    const size_t total = static_cast<size_t>(2.0 * rate);
    const std::vector<float> input = sine(total, 441.0, 0.5f);
    std::vector<float> output(total);
    for (size_t i = 0; i < total; ++i)
        output[i] = shifter.process(input[i]);

    // The second second: the ring (4,096 samples) has long been filled. Each tap jumps back by a
    // window of 1,984.5 samples when it wraps, not a whole number of periods, so the tone sits a
    // few hertz off the exact octave; look for the strongest frequency around it.
    const size_t start = static_cast<size_t>(rate);
    const size_t n = total - start;
    double strongest = 0.0, strongestAt = 0.0;
    for (double f = 800.0; f <= 960.0; f += 0.5)
        if (const double a = amplitudeAt(output, start, n, f); a > strongest)
        {
            strongest = a;
            strongestAt = f;
        }
    EXPECT_NEAR(strongestAt, 882.0, 882.0 * 0.01);
    EXPECT_GT(strongest, 0.35) << "of an input amplitude of 0.5";
    EXPECT_LT(amplitudeAt(output, start, n, 441.0), 0.05 * strongest);

    // Two zero crossings per period of 882 Hz, give or take the crossfades.
    int crossings = 0;
    for (size_t i = start + 1; i < total; ++i)
        if ((output[i - 1] < 0.0f) != (output[i] < 0.0f))
            ++crossings;
    EXPECT_NEAR(crossings, 2 * 882, 2 * 882 * 0.02);

    // After clear, silence in gives silence out: nothing of the old ring comes back.
    shifter.clear();
    float loudest = 0.0f;
    for (int i = 0; i < 8192; ++i)
        loudest = std::max(loudest, std::abs(shifter.process(0.0f)));
    EXPECT_EQ(loudest, 0.0f);
}

} // namespace
