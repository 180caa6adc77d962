#include "BarAnalysis.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#include <emmintrin.h>
#define CRV_BAR_SSE2 1
#else
#define CRV_BAR_SSE2 0
#endif

namespace crv
{

namespace
{
constexpr float twoPi = 6.2831853f;
constexpr float pi = 3.14159265f;
constexpr float byteScale = 0.003921569f; // 1 / 255

struct Vec
{
    float x, y;
};

Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(float s, Vec v) { return {s * v.x, s * v.y}; }

float lumaOf(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }

// Where a bilinear sample reads: the four pixels around the point and the fractions between them.
struct Taps
{
    size_t i00, i10, i01, i11;
    float fx, fy;
};

// False, with taps untouched, when the point lies off the frame; written so that NaN fails as well.
inline bool tapsAt(int w, int h, float x, float y, Taps& t)
{
    if (!(x >= 0.0f && y >= 0.0f && x <= static_cast<float>(w - 1) && y <= static_cast<float>(h - 1)))
        return false;
    const int x0 = static_cast<int>(x);
    const int y0 = static_cast<int>(y);
    const int x1 = std::min(x0 + 1, w - 1);
    const int y1 = std::min(y0 + 1, h - 1);
    const size_t row0 = static_cast<size_t>(y0) * static_cast<size_t>(w);
    const size_t row1 = static_cast<size_t>(y1) * static_cast<size_t>(w);
    t = {row0 + static_cast<size_t>(x0), row0 + static_cast<size_t>(x1), row1 + static_cast<size_t>(x0),
         row1 + static_cast<size_t>(x1), x - static_cast<float>(x0), y - static_cast<float>(y0)};
    return true;
}

// Red, green and blue in 0..1 blended from the taps: per channel, across the top and bottom pair
// by fx, then between them by fy. With SSE2 the channels share the lanes of one register, each lane
// doing exactly the scalar arithmetic.
inline void blend(const std::uint32_t* px, const Taps& t, float& r, float& g, float& b)
{
#if CRV_BAR_SSE2
    const __m128i zero = _mm_setzero_si128();
    const auto channels = [zero](std::uint32_t p) {
        const __m128i bytes = _mm_cvtsi32_si128(static_cast<int>(p));
        return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(bytes, zero), zero)); // b, g, r, a
    };
    const __m128 v00 = channels(px[t.i00]), v10 = channels(px[t.i10]);
    const __m128 v01 = channels(px[t.i01]), v11 = channels(px[t.i11]);
    const __m128 fx = _mm_set1_ps(t.fx), fy = _mm_set1_ps(t.fy);
    const __m128 top = _mm_add_ps(v00, _mm_mul_ps(_mm_sub_ps(v10, v00), fx));
    const __m128 bottom = _mm_add_ps(v01, _mm_mul_ps(_mm_sub_ps(v11, v01), fx));
    const __m128 v = _mm_mul_ps(_mm_add_ps(top, _mm_mul_ps(_mm_sub_ps(bottom, top), fy)), _mm_set1_ps(byteScale));
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, v);
    b = lanes[0];
    g = lanes[1];
    r = lanes[2];
#else
    const std::uint32_t c00 = px[t.i00], c10 = px[t.i10], c01 = px[t.i01], c11 = px[t.i11];
    const float fx = t.fx, fy = t.fy;
    const auto channel = [=](int shift) {
        const auto v = [shift](std::uint32_t p) { return static_cast<float>((p >> shift) & 0xFFu); };
        const float top = v(c00) + (v(c10) - v(c00)) * fx;
        const float bottom = v(c01) + (v(c11) - v(c01)) * fx;
        return (top + (bottom - top) * fy) * byteScale;
    };
    r = channel(16);
    g = channel(8);
    b = channel(0);
#endif
}

inline float blendedLuma(const std::uint32_t* px, const Taps& t)
{
    float r, g, b;
    blend(px, t, r, g, b);
    return lumaOf(r, g, b);
}

// Bilinear luma, or 0 when the point lies off the frame.
float lumaAt(const VideoFrame& frame, Vec p)
{
    Taps t;
    return tapsAt(frame.width, frame.height, p.x, p.y, t) ? blendedLuma(frame.pixels.data(), t) : 0.0f;
}

// frac that stays in [0, 1) for negative clock positions as well.
double frac(double x) { return x - std::floor(x); }
} // namespace

void computeBarEndpoints(const BarRefs& bar, double clockPosition, float& x1, float& y1, float& x2, float& y2)
{
    const auto phase = static_cast<float>(frac(static_cast<double>(readFloat(bar.rate)) * clockPosition));
    const float tri = phase < 0.5f ? 2.0f * phase : 2.0f - 2.0f * phase;

    float x = readFloat(bar.x);
    float y = readFloat(bar.y);
    float angle = readFloat(bar.angle);
    switch (readIndex(bar.sweep))
    {
        case 1:
            x = phase;
            break;
        case 2:
            y = phase;
            break;
        case 3:
            x = tri;
            break;
        case 4:
            y = tri;
            break;
        case 5:
            angle += 360.0f * phase;
            break;
        default:
            break;
    }

    const float a = angle * 0.017453292f;
    const float length = readFloat(bar.length);
    const float cx = std::cos(a) * length * 0.5f;
    const float cy = std::sin(a) * length * 0.5f;
    x1 = x - cx;
    y1 = y - cy;
    x2 = x + cx;
    y2 = y + cy;
}

bool sampleBilinear(const VideoFrame& frame, float x, float y, float& r, float& g, float& b)
{
    Taps t;
    if (!tapsAt(frame.width, frame.height, x, y, t))
        return false;
    blend(frame.pixels.data(), t, r, g, b);
    return true;
}

void rgbToHsv(float r, float g, float b, float& h, float& s, float& v)
{
    const float max = std::max({r, g, b});
    const float min = std::min({r, g, b});
    const float delta = max - min;
    v = max;
    s = max > 1e-6f ? delta / max : 0.0f;
    if (delta < 1e-6f)
        h = 0.0f;
    else if (r == max)
        h = ((g - b) / delta + (b > g ? 6.0f : 0.0f)) / 6.0f;
    else if (g == max)
        h = ((b - r) / delta + 2.0f) / 6.0f;
    else
        h = ((r - g) / delta + 4.0f) / 6.0f;
}

float wrapHue(float turns)
{
    const float wrapped = turns - std::floor(turns);
    return wrapped < 1.0f ? wrapped : 0.0f;
}

float wrapAngle(float radians)
{
    while (radians > pi)
        radians -= twoPi;
    while (radians < -pi)
        radians += twoPi;
    return radians;
}

float smoothingCoefficient(double dt, double timeConstant)
{
    return static_cast<float>(1.0 - std::exp(-dt / timeConstant));
}

void smoothOnePole(float pole, float& state, float x) { state = (1.0f - pole) * x + pole * state; }

void resetSegmentTrackers(BarTracker& tracker, const SegmentTracker& value)
{
    std::fill(std::begin(tracker.segments), std::end(tracker.segments), value);
}

void analyseBar(const ParameterRefs& parameters, int bar, BarTracker& tracker, double clockPosition,
                const VideoFrame* frame, const VideoFrame* motionReference, double dt, BarSnapshot& out)
{
    const BarRefs& refs = parameters.barRefs[bar];

    // 1. Count, activity and geometry, whether the bar is on or off.
    const int n = std::clamp(readIndex(refs.segments), 4, maxSegments);
    out.active = readSwitch(refs.on);
    out.segmentCount = n;
    computeBarEndpoints(refs, clockPosition, out.x1, out.y1, out.x2, out.y2);

    if (tracker.segmentCount != n)
    {
        resetSegmentTrackers(tracker, SegmentTracker{});
        tracker.segmentCount = n;
    }

    {
        const float centreX = (out.x1 + out.x2) * 0.5f;
        const float centreY = (out.y1 + out.y2) * 0.5f;
        const float dir = std::atan2(out.y2 - out.y1, out.x2 - out.x1);
        const float half = std::hypot(out.x2 - out.x1, out.y2 - out.y1) * 0.5f;
        if (tracker.primed && dt > 0.0)
        {
            const float dA = wrapAngle(dir - tracker.lastAngle);
            const float move = std::hypot(centreX - tracker.lastCentreX, centreY - tracker.lastCentreY) +
                               std::abs(dA) * half;
            // A jump (a sweep wrapping round) leaves the speed as it was.
            const float target = move < 0.5f ? move / static_cast<float>(dt) : tracker.speed;
            tracker.speed += smoothingCoefficient(dt, 0.25) * (target - tracker.speed);
        }
        tracker.lastCentreX = centreX;
        tracker.lastCentreY = centreY;
        tracker.lastAngle = dir;
        tracker.primed = true;
    }

    // 2. Usability.
    const bool usable =
        out.active && frame != nullptr && frame->width > 0 && frame->height > 0 &&
        frame->pixels.size() == static_cast<size_t>(frame->width) * static_cast<size_t>(frame->height);
    if (!usable)
    {
        // 7. No readout: the segments keep their smoothed values, their gates close.
        out.readoutValid = false;
        std::fill(std::begin(out.features), std::end(out.features), 0.0f);
        out.features[Centroid] = 0.5f;
        for (int j = 0; j < n; ++j)
        {
            out.segments[j] = SegmentSnapshot{};
            tracker.segments[j].gate = false;
        }
        tracker.crossingRate = 0.0f;
        return;
    }
    out.readoutValid = true;

    // 3. Set-up of the measurement.
    const int mode = readIndex(refs.mode);
    const float threshold = readFloat(refs.threshold);
    const float h = readFloat(parameters.scanHysteresis) * 0.5f;
    const int K = std::clamp(readIndex(parameters.scanWidth), 1, 15);
    const float W1 = static_cast<float>(frame->width - 1);
    const float H1 = static_cast<float>(frame->height - 1);
    const Vec p1{W1 * out.x1, H1 * out.y1};
    const Vec d = Vec{W1 * out.x2, H1 * out.y2} - p1;
    const float L = std::max(std::hypot(d.x, d.y), 0.001f);
    const Vec u = (1.0f / L) * d;
    const Vec m{-u.y, u.x};
    const int A = std::clamp(static_cast<int>(L / static_cast<float>(n) * 0.5f), 1, 6);
    const auto pole =
        static_cast<float>(std::pow(static_cast<double>(readFloat(parameters.scanSmooth)), 60.0 * dt));
    const float nf = static_cast<float>(n);

    int crossings = 0;
    int counted = 0;
    float sumLuma = 0, sumLuma2 = 0, sumRed = 0, sumGreen = 0, sumBlue = 0, sumSat = 0, sumMotion = 0,
          sumEdges = 0;
    float hueCos = 0, hueSin = 0, hueWeight = 0;
    float valueSum = 0, excessSum = 0, excessPosSum = 0, valuePosSum = 0;

    // The across offsets are the same for every sample row of the bar. A motion reference of the
    // frame's size is read through the frame's taps.
    Vec across[15];
    for (int k = 0; k < K; ++k)
        across[k] = (static_cast<float>(k) - static_cast<float>(K - 1) * 0.5f) * m;
    const int fw = frame->width, fh = frame->height;
    const std::uint32_t* pixels = frame->pixels.data();
    const bool referenceShared = motionReference != nullptr && motionReference->width == fw &&
                                 motionReference->height == fh &&
                                 motionReference->pixels.size() == frame->pixels.size();
    const std::uint32_t* referencePixels = referenceShared ? motionReference->pixels.data() : nullptr;

    // 4. Per segment.
    for (int j = 0; j < n; ++j)
    {
        int samples = 0, motionSamples = 0;
        float sr = 0, sg = 0, sb = 0, sl = 0, sl2 = 0, sm = 0;
        for (int a = 0; a < A; ++a)
        {
            const float t =
                ((static_cast<float>(a) + 0.5f) / static_cast<float>(A) + static_cast<float>(j)) / nf;
            const Vec base = p1 + t * d;
            for (int k = 0; k < K; ++k)
            {
                const Vec p = base + across[k];
                Taps taps;
                if (!tapsAt(fw, fh, p.x, p.y, taps))
                    continue;
                float r, g, b;
                blend(pixels, taps, r, g, b);
                const float luma = lumaOf(r, g, b);
                ++samples;
                sr += r;
                sg += g;
                sb += b;
                sl += luma;
                sl2 += luma * luma;
                if (motionReference != nullptr)
                {
                    const float referenceLuma =
                        referenceShared ? blendedLuma(referencePixels, taps) : lumaAt(*motionReference, p);
                    sm += std::abs(luma - referenceLuma);
                    ++motionSamples;
                }
            }
        }

        float raw[7] = {}; // red, green, blue, luma, contrast, motion, edges
        if (samples > 0)
        {
            const float count = static_cast<float>(samples);
            raw[0] = sr / count;
            raw[1] = sg / count;
            raw[2] = sb / count;
            raw[3] = sl / count;
            const float sigma = std::sqrt(std::max(sl2 / count - raw[3] * raw[3], 0.0f));
            raw[4] = std::min(4.0f * sigma, 1.0f);
            raw[5] = motionSamples > 0 ? std::min(4.0f * sm / static_cast<float>(motionSamples), 1.0f) : 0.0f;
            const Vec c = p1 + ((static_cast<float>(j) + 0.5f) / nf) * d;
            const float du = lumaAt(*frame, c + 2.0f * u) - lumaAt(*frame, c - 2.0f * u);
            const float dm = lumaAt(*frame, c + 2.0f * m) - lumaAt(*frame, c - 2.0f * m);
            raw[6] = std::min(1.5f * std::sqrt(du * du + dm * dm), 1.0f);
        }

        SegmentTracker& st = tracker.segments[j];
        smoothOnePole(pole, st.red, raw[0]);
        smoothOnePole(pole, st.green, raw[1]);
        smoothOnePole(pole, st.blue, raw[2]);
        smoothOnePole(pole, st.luma, raw[3]);
        smoothOnePole(pole, st.contrast, raw[4]);
        smoothOnePole(pole, st.motion, raw[5]);
        smoothOnePole(pole, st.edges, raw[6]);

        SegmentSnapshot& seg = out.segments[j];
        seg.red = st.red;
        seg.green = st.green;
        seg.blue = st.blue;
        seg.luma = st.luma;
        seg.contrast = st.contrast;
        seg.motion = st.motion;
        seg.edges = st.edges;

        float hue, saturation, maxChannel;
        rgbToHsv(st.red, st.green, st.blue, hue, saturation, maxChannel);
        seg.hue = hue;
        seg.saturation = saturation;

        float value = 0.0f;
        if (samples > 0)
            switch (mode)
            {
                case 0:
                    value = st.luma;
                    break;
                case 1:
                    value = 1.0f - st.luma;
                    break;
                case 2:
                    value = st.motion;
                    break;
                case 3:
                    value = st.edges;
                    break;
                case 4:
                    value = maxChannel * saturation;
                    break;
                default:
                    break;
            }
        seg.value = value;

        const bool wasOpen = st.gate;
        if (!wasOpen && value > threshold + h)
            st.gate = true;
        else if (wasOpen && value < threshold - h)
            st.gate = false;
        if (st.gate != wasOpen)
            ++crossings;
        seg.gate = st.gate;

        if (samples > 0)
        {
            ++counted;
            sumLuma += st.luma;
            sumLuma2 += st.luma * st.luma;
            sumRed += st.red;
            sumGreen += st.green;
            sumBlue += st.blue;
            sumSat += saturation;
            sumMotion += st.motion;
            sumEdges += st.edges;
            const float w = saturation * maxChannel;
            hueCos += std::cos(twoPi * hue) * w;
            hueSin += std::sin(twoPi * hue) * w;
            hueWeight += w;
            valueSum += value;
            const float pos = (static_cast<float>(j) + 0.5f) / nf;
            const float excess = std::max(value - threshold, 0.0f);
            excessSum += excess;
            excessPosSum += excess * pos;
            valuePosSum += value * pos;
        }
    }

    // 5. Bar features.
    float* f = out.features;
    std::fill(f, f + NumFeatures, 0.0f);
    if (counted > 0)
    {
        const float count = static_cast<float>(counted);
        f[Brightness] = sumLuma / count;
        f[Red] = sumRed / count;
        f[Green] = sumGreen / count;
        f[Blue] = sumBlue / count;
        f[Saturation] = sumSat / count;
        f[Motion] = sumMotion / count;
        f[Edges] = sumEdges / count;
        f[Contrast] = std::min(
            2.5f * std::sqrt(std::max(sumLuma2 / count - f[Brightness] * f[Brightness], 0.0f)), 1.0f);
        if (hueWeight > 0.01f)
        {
            tracker.hue = wrapHue(std::atan2(hueSin, hueCos) / twoPi);
        }
    }
    f[Hue] = tracker.hue;
    if (excessSum > 1e-4f)
        f[Centroid] = excessPosSum / excessSum;
    else if (valueSum > 1e-4f)
        f[Centroid] = valuePosSum / valueSum;
    else
        f[Centroid] = 0.5f;

    // 6. Activity.
    if (dt > 0.0)
        tracker.crossingRate +=
            smoothingCoefficient(dt, 0.4) *
            (static_cast<float>(crossings) / static_cast<float>(dt) - tracker.crossingRate);
    f[Activity] = 1.0f - std::exp(-(2.0f * tracker.speed + tracker.crossingRate / 6.0f));
}

} // namespace crv
