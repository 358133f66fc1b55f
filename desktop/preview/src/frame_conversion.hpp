#pragma once

// The live preview's picture: one YUV frame, held whole in memory, converted
// to the RGBA `PreviewFrame` that the page draws, fitted into 640 x 360 by
// nearest-neighbour sampling and limited-range BT.709 in 8.8 fixed point.
//
// A `PreviewFrame` is width, height and the frame's sequence number as
// little-endian 32-bit values, then width x height pixels of R, G, B, 255.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace veltrano::preview {

// The readers' failures, as the page receives them.
inline constexpr std::string_view frame_unavailable_message =
    "The live video frame is unavailable.";
inline constexpr std::string_view unsupported_video_size_message =
    "OBS returned an unsupported video size.";
inline constexpr std::string_view invalid_video_buffer_message =
    "OBS returned an invalid video buffer.";

inline constexpr std::uint32_t max_preview_width = 640;
inline constexpr std::uint32_t max_preview_height = 360;

struct PreviewSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PreviewSize&, const PreviewSize&) = default;
};

// Whether frames with this width or height are read: even, 2 to 8192.
constexpr bool supported_frame_side(std::uint32_t side) {
    return side >= 2 && side <= 8192 && side % 2 == 0;
}

// The output size of a `frame_width` x `frame_height` source: scaled to fit
// 640 x 360, never enlarged, each side at least 1.
PreviewSize fit_preview_size(std::uint32_t frame_width, std::uint32_t frame_height);

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// One limited-range BT.709 sample in 8.8 fixed point.
Rgb bt709_to_rgb(std::uint8_t y, std::uint8_t cb, std::uint8_t cr);

enum class PixelLayout {
    nv12,  // the luma plane, then one plane of Cb, Cr pairs, each for a 2 x 2 block
    yu12,  // the luma plane, then a Cb plane and a Cr plane at half width and height (I420)
    yuyv,  // one plane of Y0 Cb Y1 Cr groups, each for two pixels side by side
};

// Where a frame's bytes lie. `stride` is the length of a line of the first
// plane, padding included; the chroma planes of yu12 have half of it.
struct FrameLayout {
    PixelLayout pixels = PixelLayout::nv12;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t stride = 0;
};

// The bytes a line of the first plane needs at least.
std::uint64_t minimum_stride(PixelLayout pixels, std::uint32_t width);

// The bytes of one frame. The caller has checked the layout: width and
// height even and positive, stride at least the minimum and even for yu12.
std::uint64_t frame_bytes(const FrameLayout& layout);

// The `PreviewFrame` of the frame in `frame`, a checked layout; empty when
// `frame` holds fewer than `frame_bytes(layout)` bytes.
std::string convert_frame(const FrameLayout& layout, std::span<const std::uint8_t> frame,
                          std::uint32_t sequence);

// The copy of the frame being converted, kept from one read to the next so
// that a read reuses its memory. Belongs to one reader at a time (the open
// preview session).
class FrameBuffer {
  public:
    // Lets the memory go.
    void reset() { *this = FrameBuffer(); }
    bool empty() const { return bytes_ == nullptr; }

    // The first `size` bytes of the buffer, grown when it is smaller; what
    // they hold is left from earlier reads.
    std::span<std::uint8_t> hold(std::size_t size);

  private:
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t capacity_ = 0;
};

}  // namespace veltrano::preview
