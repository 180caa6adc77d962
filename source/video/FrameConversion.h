#pragma once

// Turning a decoded picture into a small ARGB frame in one pass: cut out the picture area, shrink
// it with a box filter so the longer side is at most 640 pixels, convert NV12 (BT.709 or BT.601,
// limited or full range) or take RGB32 as it is; then turn it by the video's rotation.
// Runs on the decoding thread, into scratch vectors that keep their capacity.

#include "MediaFoundationAccess.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace crv
{

inline constexpr int maxFrameSide = 640;

void fitFrameSize(int width, int height, int& outWidth, int& outHeight);

// bounds[k] = k * srcWidth / dstWidth for k = 0..dstWidth.
void computeColumnBounds(std::vector<std::int32_t>& bounds, int dstWidth, int srcWidth);

int toByte(float x);
std::uint32_t packArgb(float r, float g, float b);

// Fill dst with dstWidth x dstHeight pixels from the picture area of the source, addressed by its
// first row and its pitch (negative for bottom-up buffers). columnBounds must hold the bounds for
// dstWidth over the area's width. A raised stop flag, checked before each output row, ends the
// conversion part way: then the answer is false and the rows from there on are not written.
bool convertRgb32(const std::uint8_t* scanline0, std::ptrdiff_t pitch, const VideoFormat& format,
                  std::uint32_t* dst, int dstWidth, int dstHeight, std::vector<std::uint32_t>& columnSums,
                  const std::vector<std::int32_t>& columnBounds, const std::atomic<bool>* stop = nullptr);
bool convertNv12(const std::uint8_t* scanline0, std::ptrdiff_t pitch, const VideoFormat& format,
                 std::uint32_t* dst, int dstWidth, int dstHeight, std::vector<std::uint32_t>& columnSums,
                 const std::vector<std::int32_t>& columnBounds, const std::atomic<bool>* stop = nullptr);

// Turns a width x height picture clockwise by 90, 180 or 270 degrees into dst.
void rotateFrame(const std::uint32_t* src, int width, int height, int degrees, std::uint32_t* dst);

} // namespace crv
