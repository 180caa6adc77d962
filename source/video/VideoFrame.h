#pragma once

#include <cstdint>
#include <vector>

namespace crv
{

// One decoded picture, shared by pointer between the decoder, the analyser and the editor. The
// decoder writes a frame only while nobody but its pool holds it, so a published frame never
// changes under a reader, and readers use its pixels without a lock.
struct VideoFrame
{
    int width = 0;
    int height = 0;
    double time = 0.0;                 // presentation time of the decoded sample, seconds
    std::uint64_t sequence = 0;        // publish number; the first frame a decoder publishes is 1
    std::vector<std::uint32_t> pixels; // width x height, top row first, 0xFFRRGGBB
};

} // namespace crv
