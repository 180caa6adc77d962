#pragma once

// How a grain steps through its span: the window index and the read positions, each the same
// integer or the same double, bit for bit, as the plain per-sample sums would give. Audio thread
// only.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace crv::grains
{

// The window index age * 2047 / length, stepped one sample at a time as a quotient and remainder,
// so that no sample pays a division and every index is the same integer.
struct WindowStep
{
    WindowStep(std::int32_t age, std::int32_t grainLength)
        : length(grainLength),
          index(static_cast<std::int32_t>(static_cast<std::int64_t>(age) * 2047 / grainLength)),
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

// The read positions of a run without the chain of rounded sums. Inside one binade [2^e, 2^(e+1))
// of the position's magnitude the doubles are the multiples of u = 2^(e-52), so the rounded sum
// x + speed is x + q, with q the speed rounded to a multiple of u, as long as the exact sum stays in
// the binade and the speed is not exactly halfway between two multiples (then the rounding would
// depend on x). Step n of such a run is x + n q, which double arithmetic forms exactly: n q and the
// sum are multiples of u that fit in 53 bits. Positions are kept one u inside the binade's ends,
// so that every exact sum on the way rounds on the same grid.
struct ExactStride
{
    // Finds q and the binade of x; false where the speed is too large for the binade (or not a
    // number), halfway between two multiples of u, or where x is not a finite number whose u is
    // normal.
    bool find(double x, double speed)
    {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &x, sizeof bits);
        const std::uint64_t exponent = (bits >> 52) & 0x7ff;
        if (exponent < 53 || exponent == 0x7ff)
            return false;
        const std::uint64_t binadeBits = exponent << 52;
        double binade = 0.0; // 2^e
        std::memcpy(&binade, &binadeBits, sizeof binade);
        const double u = binade * 0x1.0p-52;
        if (!(std::abs(speed) <= binade * 0.25)) // keeps x + speed within a factor 2 of x: q is exact
            return false;
        q = (x + speed) - x;
        if (std::abs(speed - q) == 0.5 * u) // exact: both are multiples of the finer of u and speed's ulp
            return false;
        positive = x > 0.0;
        lo = binade + u;
        hi = 2.0 * binade - u;
        return holds(x);
    }

    // Whether x (a later position of the run) is still one u inside the binade, on the same side of 0.
    bool holds(double x) const
    {
        const double magnitude = positive ? x : -x;
        return magnitude >= lo && magnitude <= hi;
    }

    // How many steps from x (inside) about stay inside, at most limit; holds checks the end.
    int stepsFrom(double x, int limit) const
    {
        const double magnitude = positive ? x : -x;
        const double growth = positive ? q : -q; // of the magnitude, per step
        double room = static_cast<double>(limit);
        if (growth > 0.0)
            room = (hi - magnitude) / growth;
        else if (growth < 0.0)
            room = (magnitude - lo) / -growth;
        return room >= static_cast<double>(limit) ? limit : static_cast<int>(room);
    }

    double q = 0.0, lo = 0.0, hi = 0.0;
    bool positive = true;
};

} // namespace crv::grains
