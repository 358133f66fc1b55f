#pragma once

// The overlay on an OBS without a browser source: the window draws the
// overlay page off screen and keeps the picture file that OBS's image source
// shows current. One drawing at a time; it runs while the broadcast session
// that asked for it holds its handle, and `stop` ends it at exit.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "expected.hpp"
#include "obs/overlay_pictures.hpp"
#include "picture_writer.hpp"

namespace veltrano {

namespace gtk {
class OffscreenPage;
}

struct OverlayRendererOptions {
    // The private folder the picture goes into (created 0700).
    std::function<Result<std::filesystem::path>()> folder;
    // After each picture written, on the main thread, with the times its
    // frame passed each stage (benchmarks and tests).
    std::function<void(const std::filesystem::path&, const FrameTimes&)> written{};
};

class OverlayRenderer final : public OverlayPictures,
                              public std::enable_shared_from_this<OverlayRenderer> {
  public:
    explicit OverlayRenderer(OverlayRendererOptions options);
    ~OverlayRenderer() override;

    // Blocking: waits for the main thread to start the drawing.
    Result<OverlayPicture> start(const std::string& overlay_url, int width, int height) override;

    // On the main thread: ends the drawing; later starts are refused.
    void stop();

  private:
    struct Drawing;
    struct Handle;
    void finish(std::uint64_t id);

    OverlayRendererOptions options_;
    std::atomic<bool> stopped_{false};
    std::atomic<std::uint64_t> next_id_{0};
    // Main thread only. The writer encodes and writes on a thread of its own.
    std::unique_ptr<Drawing> drawing_;
    std::unique_ptr<OverlayPictureWriter> writer_;
};

}  // namespace veltrano
