#pragma once

// The picture file that an OBS image source shows in place of the overlay
// page: each new drawing of the page is written as a PNG, atomically, unless
// it looks exactly like the last one written. OBS reloads the file when its
// modification time, in whole seconds, differs from the one it loaded (it
// looks once a second), so every write is stamped strictly later than the
// last one, even two writes within the same second.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "expected.hpp"

namespace veltrano {

// A drawing of the page: premultiplied ARGB in native-endian 32-bit words,
// `stride` bytes per row.
struct OverlayFrame {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::span<const std::uint8_t> pixels;
};

// The modification time of the next write: now, but strictly later than the
// last one written (whole seconds since the epoch).
std::int64_t next_picture_mtime(std::optional<std::int64_t> last, std::int64_t now);

// The frame as an RGBA PNG with straight (not premultiplied) alpha.
Result<std::vector<std::uint8_t>> encode_overlay_png(const OverlayFrame& frame);

class OverlayPictureFile {
  public:
    // Whole seconds since the epoch; tests pass a clock of their own.
    using Clock = std::function<std::int64_t()>;

    // `file` lives in a private folder; it is written with mode 0600.
    explicit OverlayPictureFile(std::filesystem::path file, Clock clock = {});

    // Writes the frame unless it equals the last one written: true when it
    // was written. A failed write is written again with the next frame.
    Result<bool> write(const OverlayFrame& frame);

    // The two halves of `write`, for a caller that times them: whether the
    // frame looks exactly like the last one written, and the write of its
    // PNG (from `encode_overlay_png`).
    bool unchanged(const OverlayFrame& frame) const;
    Result<void> store(const OverlayFrame& frame, std::span<const std::uint8_t> png);

    // The next frame is written whatever it holds (the modification-time
    // rule still holds).
    void forget_last();

    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path file_;
    Clock clock_;
    std::optional<std::int64_t> last_mtime_;
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint8_t> last_;  // rows without their padding
};

}  // namespace veltrano
