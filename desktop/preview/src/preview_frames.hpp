#pragma once

// The live preview's frame reader: takes the newest complete frame that OBS's
// virtual camera publishes in shared memory (NV12, three slots behind an
// 80-byte header) and converts it to RGBA fitted into 640 x 360.
//
// The answer is a `PreviewFrame`: width, height and the frame's sequence
// number as little-endian 32-bit values, then width x height pixels of
// R, G, B, 255. An empty answer means no frame is available now.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace veltrano::preview {

// The section OBS's virtual camera writes.
inline constexpr std::string_view virtual_camera_section = "/OBSVirtualCamVideo";

inline constexpr std::uint32_t max_preview_width = 640;
inline constexpr std::uint32_t max_preview_height = 360;

struct PreviewSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PreviewSize&, const PreviewSize&) = default;
};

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

struct FrameReadOptions {
    // The section to read; tests and the benchmark use sections of their own.
    std::string_view section = virtual_camera_section;
    // Where to keep the frame's copy between reads; null allocates it afresh.
    FrameBuffer* buffer = nullptr;
    // Runs once the header is checked, just before the frame is copied, so a
    // test can play a writer that changes the section under the reader.
    std::function<void()> before_copy = {};
    // Runs between the copy and the re-check of the writer's counters, so a
    // test can play a writer that moves on while a frame is copied.
    std::function<void()> after_copy = {};
};

// The `PreviewFrame` bytes of the current frame (possibly empty), or the
// error sentence. Keeps no state between calls apart from `options.buffer`.
// The section is copied through the kernel, never touched in place, so a
// writer that shrinks it at any moment causes a failed read, not a fault.
std::expected<std::string, std::string> read_preview_frame(const FrameReadOptions& options = {});

}  // namespace veltrano::preview
