#pragma once

// The grain display as the granular view reads it: written by the audio thread every block, read
// by the message thread without a lock. Every value is a relaxed atomic, so reads are race-free;
// a reader may see two consecutive blocks mixed, which a drawing tolerates.

#include "GranularEngine.h"

#include <algorithm>
#include <atomic>

namespace crv
{

struct PublishedGrainDisplay
{
    std::atomic<float> positions[maxDisplayGrains] = {};
    std::atomic<float> intensities[maxDisplayGrains] = {};
    std::atomic<float> heights[maxDisplayGrains] = {};
    std::atomic<int> count{0};

    void store(const GrainDisplay& display) noexcept
    {
        for (int i = 0; i < display.count; ++i)
        {
            positions[i].store(display.positions[i], std::memory_order_relaxed);
            intensities[i].store(display.intensities[i], std::memory_order_relaxed);
            heights[i].store(display.heights[i], std::memory_order_relaxed);
        }
        count.store(display.count, std::memory_order_relaxed);
    }

    void load(GrainDisplay& display) const noexcept
    {
        display.count = std::clamp(count.load(std::memory_order_relaxed), 0, maxDisplayGrains);
        for (int i = 0; i < display.count; ++i)
        {
            display.positions[i] = positions[i].load(std::memory_order_relaxed);
            display.intensities[i] = intensities[i].load(std::memory_order_relaxed);
            display.heights[i] = heights[i].load(std::memory_order_relaxed);
        }
    }
};

} // namespace crv
