#pragma once

// Writes the overlay picture off the drawing thread: frames are handed over
// as they are drawn and a worker thread encodes and writes them. Only the
// newest frame waits: one that arrives while another is being written
// replaces the waiting one, so a burst of changes costs one write after the
// current one, never a queue.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "overlay_picture.hpp"

namespace veltrano {

// When a frame passed each stage on its way to the file (steady clock). The
// drawing fills the first three; the writer the rest.
struct FrameTimes {
    using Clock = std::chrono::steady_clock;
    Clock::time_point redrawn;    // the page said it changed
    Clock::time_point requested;  // its picture was asked for
    Clock::time_point delivered;  // the picture arrived
    Clock::time_point picked;     // the writer took it up
    Clock::time_point encoded;    // the PNG was ready
    Clock::time_point written;    // the file was in place
};

// A drawn frame: premultiplied ARGB words, `stride` bytes per row, valid
// while `owner` lives (released on whichever thread is done with it).
struct DrawnFrame {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::span<const std::uint8_t> pixels;
    std::shared_ptr<const void> owner;
    // The drawing it belongs to: the first frame of a new drawing is written
    // even if it looks like the last one written.
    std::uint64_t drawing = 0;
    FrameTimes times{};
};

struct OverlayPictureWriterOptions {
    std::filesystem::path file;
    OverlayPictureFile::Clock clock{};
    // On the worker thread, after each frame written.
    std::function<void(const FrameTimes&)> written{};
    // On the worker thread, when a frame could not be written.
    std::function<void(const std::string&)> failed{};
};

class OverlayPictureWriter {
  public:
    explicit OverlayPictureWriter(OverlayPictureWriterOptions options);
    // Finishes the write in progress; a waiting frame is dropped.
    ~OverlayPictureWriter();
    OverlayPictureWriter(const OverlayPictureWriter&) = delete;
    OverlayPictureWriter& operator=(const OverlayPictureWriter&) = delete;

    // Hands a frame to the worker, replacing one that still waits.
    void submit(DrawnFrame frame);

    const std::filesystem::path& file() const { return file_.file(); }

  private:
    void run();
    void write(DrawnFrame& frame);

    OverlayPictureWriterOptions options_;
    OverlayPictureFile file_;               // worker thread only
    std::optional<std::uint64_t> drawing_;  // worker thread only
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<DrawnFrame> waiting_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace veltrano
