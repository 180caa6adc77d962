#pragma once

// The frame conversion as it was first written: plain loops over every box, pixel by pixel. Kept
// as the reference that the optimised conversion must match byte for byte.

#include "MediaFoundationAccess.h"

#include <cstdint>
#include <vector>

namespace crv::reference
{

void convertRgb32(const std::uint8_t* scanline0, std::ptrdiff_t pitch, const VideoFormat& format,
                  std::uint32_t* dst, int dstWidth, int dstHeight, std::vector<std::uint32_t>& columnSums,
                  const std::vector<std::int32_t>& columnBounds);
void convertNv12(const std::uint8_t* scanline0, std::ptrdiff_t pitch, const VideoFormat& format,
                 std::uint32_t* dst, int dstWidth, int dstHeight, std::vector<std::uint32_t>& columnSums,
                 const std::vector<std::int32_t>& columnBounds);
void rotateFrame(const std::uint32_t* src, int width, int height, int degrees, std::uint32_t* dst);

} // namespace crv::reference
