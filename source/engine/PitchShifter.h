#pragma once

// One octave up from two taps that read a ring at twice the writing speed, crossfaded with
// sin-squared gains so that each tap is silent at the moment its delay wraps (45 ms grains).

#include <vector>

namespace crv
{

class PitchShifter
{
public:
    void prepare(double sampleRate);
    void clear();
    float process(float x);

    int getRingSize() const noexcept { return static_cast<int>(ring.size()); }
    float getWindow() const noexcept { return window; }

private:
    float tap(float position) const;

    std::vector<float> ring; // power-of-two length
    int mask = 0;
    int writePos = 0;
    float window = 2048.0f;
    float delay = 0.0f; // in [0, window)
};

} // namespace crv
