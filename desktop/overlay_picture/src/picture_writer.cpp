/*
 * A worker thread started in the constructor waits for a frame or a stop. `submit` overwrites the
 * single waiting slot, so only the newest frame is taken up. The worker encodes and writes outside
 * the lock, so `submit` never waits for a write to finish.
 */
#include "picture_writer.hpp"

#include "expected.hpp"

namespace veltrano {

OverlayPictureWriter::OverlayPictureWriter(OverlayPictureWriterOptions options)
    : options_(std::move(options)), file_(options_.file, options_.clock) {
    // Started in the body, after `options_` and `file_` are built, because `run` uses them right
    // away.
    worker_ = std::thread([this] { run(); });
}

OverlayPictureWriter::~OverlayPictureWriter() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        waiting_.reset();
    }
    wake_.notify_one();
    worker_.join();
}

void OverlayPictureWriter::submit(DrawnFrame frame) {
    {
        const std::lock_guard lock(mutex_);
        waiting_ = std::move(frame);
    }
    wake_.notify_one();
}

void OverlayPictureWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || waiting_.has_value(); });
        if (stopping_)
            return;
        DrawnFrame frame = std::move(*waiting_);
        waiting_.reset();
        // The lock is dropped while writing so `submit` can replace the waiting frame meanwhile.
        lock.unlock();
        write(frame);
        lock.lock();
    }
}

void OverlayPictureWriter::write(DrawnFrame& frame) {
    frame.times.picked = FrameTimes::Clock::now();
    if (drawing_ != frame.drawing) {
        // A new drawing starts with a write: whatever the file holds may have
        // been shown from somewhere else meanwhile.
        file_.forget_last();
        drawing_ = frame.drawing;
    }
    const OverlayFrame view{frame.width, frame.height, frame.stride, frame.pixels};
    // An unchanged frame skips both encoding and writing, and `written` is not called for it.
    if (file_.unchanged(view))
        return;
    auto png = encode_overlay_png(view);
    frame.times.encoded = FrameTimes::Clock::now();
    Result<void> stored = png ? file_.store(view, *png) : Error{std::move(png.error())};
    frame.times.written = FrameTimes::Clock::now();
    if (!stored) {
        if (options_.failed)
            options_.failed(stored.error());
        return;
    }
    if (options_.written)
        options_.written(frame.times);
}

}  // namespace veltrano
