/*
 * Tests the background overlay writer: frames go in through `submit`, and a worker thread encodes
 * them to the file. The `Worker` gate is wired in as the clock and the `written` callback. It can
 * hold the worker inside a write, and it counts writes begun and finished. The tests show that
 * only the newest waiting frame is encoded, and that a new drawing id forces a write of an
 * unchanged frame.
 */
#include "picture_writer.hpp"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>

#include "temp_folder.hpp"

namespace veltrano {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A 2 × 1 frame whose first pixel is `argb`.
DrawnFrame frame_of(std::uint32_t argb, std::uint64_t drawing) {
    // The pixels live in a shared vector. `owner` keeps it alive for as long as the frame's
    // `pixels` refers to it.
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(8, 0);
    std::memcpy(pixels->data(), &argb, 4);
    return {.width = 2,
            .height = 1,
            .stride = 8,
            .pixels = *pixels,
            .owner = pixels,
            .drawing = drawing};
}

// The first pixel of the PNG at `file`, as RGBA.
std::vector<int> first_pixel(const fs::path& file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str()))
        return {};
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr))
        return {};
    return {rgba[0], rgba[1], rgba[2], rgba[3]};
}

// What the worker did, and a gate that holds it inside a write.
struct Worker {
    std::mutex mutex;
    std::condition_variable changed;
    int writes = 0;
    int in_write = 0;
    bool hold = false;

    // It runs each time the writer asks the time, which these tests treat as the start of one
    // write. It counts that write, wakes any waiter, and blocks while `hold` is set.
    std::int64_t clock() {
        std::unique_lock lock(mutex);
        ++in_write;
        changed.notify_all();
        changed.wait(lock, [this] { return !hold; });
        return 1'700'000'000;
    }
    void written() {
        const std::lock_guard lock(mutex);
        ++writes;
        changed.notify_all();
    }
    // What the worker has done so far, read under the gate's lock.
    std::pair<int, int> counts() {
        const std::lock_guard lock(mutex);
        return {writes, in_write};
    }
    // It returns false if `done` is still false after 5 seconds, so a stuck worker fails the test
    // instead of hanging it.
    bool wait(const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 5s, done);
    }
    void release() {
        const std::lock_guard lock(mutex);
        hold = false;
        changed.notify_all();
    }
};

// Red is held inside its write while green and then blue queue up. After release, only blue is
// written, so the file ends blue.
TEST(OverlayPictureWriter, AFrameArrivingDuringAWriteReplacesTheWaitingOne) {
    test_support::TempFolder folder{"veltrano-overlay"};
    const fs::path file = folder.path() / "scoreboard.png";
    Worker worker;
    worker.hold = true;
    OverlayPictureWriter writer({.file = file,
                                 .clock = [&] { return worker.clock(); },
                                 .written = [&](const FrameTimes&) { worker.written(); }});
    writer.submit(frame_of(0xFFFF0000, 1));  // red: taken up at once
    ASSERT_TRUE(worker.wait([&] { return worker.in_write == 1; }));
    writer.submit(frame_of(0xFF00FF00, 1));  // green: waits...
    writer.submit(frame_of(0xFF0000FF, 1));  // ...and is replaced by blue
    worker.release();
    ASSERT_TRUE(worker.wait([&] { return worker.writes == 2; }));
    EXPECT_EQ(first_pixel(file), (std::vector<int>{0, 0, 255, 255}));
    // Green never reached the encoder: two writes in all.
    std::this_thread::sleep_for(100ms);
    // Both writes begun and writes finished are 2, so green never reached the clock.
    EXPECT_EQ(worker.counts(), (std::pair{2, 2}));
}

// Each step submits one frame and states how many writes must have happened in all.
TEST(OverlayPictureWriter, ANewDrawingWritesItsFirstFrameEvenIfUnchanged) {
    test_support::TempFolder folder{"veltrano-overlay"};
    const fs::path file = folder.path() / "scoreboard.png";
    Worker worker;
    OverlayPictureWriter writer({.file = file,
                                 .clock = [&] { return worker.clock(); },
                                 .written = [&](const FrameTimes&) { worker.written(); }});
    struct Step {
        const char* name;
        std::uint32_t argb;
        std::uint64_t drawing;
        int writes;  // in all, after the step
    };
    const Step steps[] = {
        {"the first frame", 0xFFFF0000, 1, 1},
        {"the same frame again", 0xFFFF0000, 1, 1},
        {"the same frame from a new drawing", 0xFFFF0000, 2, 2},
        {"a changed frame", 0xFF00FF00, 2, 3},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        writer.submit(frame_of(step.argb, step.drawing));
        // A skipped frame shows as the next write not coming.
        if (step.writes == worker.counts().first) {
            std::this_thread::sleep_for(200ms);
            EXPECT_EQ(worker.counts().first, step.writes);
        } else {
            EXPECT_TRUE(worker.wait([&] { return worker.writes == step.writes; }));
        }
    }
    // The file holds the last changed frame, which is green.
    EXPECT_EQ(first_pixel(file), (std::vector<int>{0, 255, 0, 255}));
}

}  // namespace
}  // namespace veltrano
