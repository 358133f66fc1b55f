/*
 * Tests the per-file overlay picture writer and the rule that stamps its modification times. The
 * `Frame` helper builds a cairo-style premultiplied buffer whose row padding is non-zero. Each
 * test writes it through `OverlayPictureFile` with a fixed or movable clock. `decode` and
 * `stat_of` then read back the PNG pixels, the mode and the mtime. The checks cover straight-alpha
 * output, private permissions, skipping unchanged frames, strictly rising whole-second stamps
 * across runs, and retrying after a failed write.
 */
#include "overlay_picture.hpp"

#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>

#include "temp_folder.hpp"

namespace veltrano {
namespace {

namespace fs = std::filesystem;

// Each row gives the previous stamp and the clock, then the expected stamp. The result is `now`,
// unless that would not be later than `last`; then it is `last + 1`.
TEST(OverlayPictureTime, EveryWriteIsStampedStrictlyLaterInWholeSeconds) {
    struct Row {
        std::optional<std::int64_t> last;
        std::int64_t now;
        std::int64_t expected;
    };
    // For example, with last 1005 and now 1000 the clock is behind, so the stamp is 1006, not
    // 1000.
    const Row rows[] = {
        {std::nullopt, 1000, 1000},  // the first write: now
        {999, 1000, 1000},           // a later second: now
        {1000, 1000, 1001},          // the same second: one later
        {1005, 1000, 1006},          // already ahead of the clock: still one later
        {1000, 2000, 2000},
    };
    for (const auto& row : rows)
        EXPECT_EQ(next_picture_mtime(row.last, row.now), row.expected)
            << (row.last ? *row.last : -1) << " " << row.now;
}

// A frame in cairo's layout with padding after each row.
struct Frame {
    int width;
    int height;
    int stride;
    std::vector<std::uint8_t> pixels;

    // The stride leaves 8 padding bytes per row: a width of 4 gives stride 24, with 16 bytes of
    // pixels. The whole buffer is first filled with 0xEE so that padding is never zero, and then
    // only the pixel bytes are cleared.
    Frame(int w, int h)
        : width(w),
          height(h),
          stride(w * 4 + 8),
          pixels(static_cast<std::size_t>(stride) * h, 0xEE) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                set(x, y, 0);
    }
    // The ARGB word is copied in native byte order, as cairo's ARGB32 stores it. The offset skips
    // whole strides, so padding is never written.
    void set(int x, int y, std::uint32_t argb) {
        const std::size_t at =
            static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
        std::memcpy(pixels.data() + at, &argb, 4);
    }
    OverlayFrame view() const { return {width, height, stride, pixels}; }
};

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// On any libpng failure it returns an empty `Decoded` with width 0, so the callers' size asserts
// fail instead of indexing an empty buffer.
Decoded decode(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Decoded out;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return out;
    image.format = PNG_FORMAT_RGBA;
    // The row stride passed below is 0, so rows are tightly packed at width × 4 bytes; the pixel
    // lookups index with `y * width + x`.
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr))
        return {};
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    return out;
}

// It uses EXPECT rather than ASSERT, because gtest's fatal assertions only work in functions that
// return void.
struct stat stat_of(const fs::path& file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0);
    return info;
}

TEST(OverlayPictureFile, WritesTransparencyAsStraightAlphaPrivately) {
    test_support::TempFolder folder{"veltrano-overlay"};
    const fs::path file = folder.path() / "scoreboard.png";
    OverlayPictureFile picture(file, [] { return std::int64_t{1'700'000'000}; });
    Frame frame(4, 2);
    frame.set(0, 0, 0xFF2563EB);  // opaque blue
    // The alpha is 0x80 and the premultiplied blue is 0x80, so straight blue is 0x80 × 255 / 0x80
    // = 255, as the check below expects.
    frame.set(1, 0, 0x80000080);  // half-transparent blue, premultiplied
    frame.set(3, 1, 0x40404040);  // quarter-transparent white, premultiplied
    auto written = picture.write(frame.view());
    ASSERT_TRUE(written) << written.error();
    EXPECT_TRUE(*written);
    const auto info = stat_of(file);
    // Only the owner may read or write the picture.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // The first write of a run is stamped with the clock itself.
    EXPECT_EQ(info.st_mtim.tv_sec, 1'700'000'000);
    const Decoded png = decode(file);
    ASSERT_EQ(png.width, 4);
    ASSERT_EQ(png.height, 2);
    const auto pixel = [&](int x, int y) {
        const auto* p = png.rgba.data() + (static_cast<std::size_t>(y) * 4 + x) * 4;
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(pixel(0, 0), (std::vector<int>{0x25, 0x63, 0xEB, 255}));
    EXPECT_EQ(pixel(1, 0), (std::vector<int>{0, 0, 255, 0x80}));
    EXPECT_EQ(pixel(3, 1), (std::vector<int>{255, 255, 255, 0x40}));
    // The pixel left unset stays fully transparent black.
    EXPECT_EQ(pixel(2, 0), (std::vector<int>{0, 0, 0, 0}));
    // No temporary or side files remain beside the picture.
    EXPECT_EQ(folder.entries(), std::set<std::string>{"scoreboard.png"});
}

// Row 0 is clear, row 1 is drawn only at x = 4, row 2 is clear, and row 3 is fully drawn. Every
// row carries 0xEE padding, so the expected pixels show the padding never leaks into the image.
TEST(OverlayPictureFile, TransparentRowsBesideDrawnOnesDecodeToTheSamePixels) {
    test_support::TempFolder folder{"veltrano-overlay"};
    const fs::path file = folder.path() / "scoreboard.png";
    OverlayPictureFile picture(file, [] { return std::int64_t{1'700'000'000}; });
    // Rows that are clear, drawn only at their last pixel, clear with
    // non-zero padding, and drawn throughout.
    Frame frame(5, 4);
    frame.set(4, 1, 0x80008000);  // half-transparent green, premultiplied
    for (int x = 0; x < 5; ++x)
        frame.set(x, 3, 0xFF102030);
    ASSERT_EQ(picture.write(frame.view()), true);
    const Decoded png = decode(file);
    ASSERT_EQ(png.width, 5);
    ASSERT_EQ(png.height, 4);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            const auto* p = png.rgba.data() + (static_cast<std::size_t>(y) * 5 + x) * 4;
            std::vector<int> expected{0, 0, 0, 0};
            if (y == 1 && x == 4)
                expected = {0, 255, 0, 0x80};
            if (y == 3)
                expected = {0x10, 0x20, 0x30, 255};
            EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), expected);
        }
    }
}

// The clock is read through a reference, so moving `now` in a step moves the writer's clock too.
TEST(OverlayPictureFile, SkipsUnchangedFramesAndStampsEachWriteLater) {
    test_support::TempFolder folder{"veltrano-overlay"};
    const fs::path file = folder.path() / "scoreboard.png";
    std::int64_t now = 1'700'000'000;
    OverlayPictureFile picture(file, [&] { return now; });
    Frame frame(3, 3);
    struct Step {
        const char* name;
        std::function<void()> change;
        bool written;
        std::int64_t mtime;
    };
    // The mtimes are fixed when this array is built, with `now` still at 1'700'000'000. Each
    // rewrite within that second adds one to the stamp. The padding-only step is not written, so
    // its stamp stays at now + 2.
    const Step steps[] = {
        {"the first frame", [] {}, true, now},
        {"the same frame again", [] {}, false, now},
        {"a changed pixel within the same second", [&] { frame.set(1, 1, 0xFF00FF00); }, true,
         now + 1},
        {"another change within that second", [&] { frame.set(2, 2, 0xFFFF0000); }, true, now + 2},
        {"only the row padding differs", [&] { frame.pixels[frame.stride - 1] ^= 0xFF; }, false,
         now + 2},
        {"a change once the clock caught up",
         [&] {
             // The clock is now ahead of the last stamp (now + 2), so the write is stamped with
             // the clock itself: 1'700'000'010.
             now += 10;
             frame.set(0, 0, 0xFF0000FF);
         },
         true, 1'700'000'010},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        auto written = picture.write(frame.view());
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(*written, step.written);
        EXPECT_EQ(stat_of(file).st_mtim.tv_sec, step.mtime);
    }
    // A frame of another size is new, whatever its pixels.
    Frame wider(4, 3);
    EXPECT_EQ(picture.write(wider.view()), true);
    EXPECT_EQ(decode(file).width, 4);
}

// The first writer leaves a stamp of 2'000'000'000. The new one's clock reads 1'999'999'990, yet
// it stamps 2'000'000'001, so it starts from the stamp found on the file.
TEST(OverlayPictureFile, StartsLaterThanAPictureLeftByAnEarlierRun) {
    test_support::TempFolder folder{"veltrano-overlay"};
    const fs::path file = folder.path() / "scoreboard.png";
    Frame frame(2, 2);
    {
        OverlayPictureFile earlier(file, [] { return std::int64_t{2'000'000'000}; });
        ASSERT_TRUE(earlier.write(frame.view()));
    }
    // The clock stands before the earlier stamp (the earlier run got ahead).
    OverlayPictureFile picture(file, [] { return std::int64_t{1'999'999'990}; });
    frame.set(0, 0, 0xFFFFFFFF);
    ASSERT_EQ(picture.write(frame.view()), true);
    EXPECT_EQ(stat_of(file).st_mtim.tv_sec, 2'000'000'001);
}

TEST(OverlayPictureFile, ANewRunWritesItsFirstFrameEvenIfTheLeftPictureLooksTheSame) {
    test_support::TempFolder folder{"veltrano-overlay"};
    const fs::path file = folder.path() / "scoreboard.png";
    Frame frame(2, 2);
    frame.set(1, 1, 0xFFFFFFFF);
    {
        OverlayPictureFile earlier(file, [] { return std::int64_t{1'700'000'000}; });
        ASSERT_EQ(earlier.write(frame.view()), true);
    }
    // The skip compares with what this run wrote, never with the file: the
    // write moves the stamp on, so a watcher of the file takes it up again.
    OverlayPictureFile picture(file, [] { return std::int64_t{1'700'000'000}; });
    // The frame matches the file, but it is still written, one second past the earlier stamp.
    EXPECT_EQ(picture.write(frame.view()), true);
    EXPECT_EQ(stat_of(file).st_mtim.tv_sec, 1'700'000'001);
    // The same frame again within this run is skipped.
    EXPECT_EQ(picture.write(frame.view()), false);
    // After `forget_last`, the next frame is written even if unchanged, and gets the next stamp,
    // 1'700'000'002.
    picture.forget_last();
    EXPECT_EQ(picture.write(frame.view()), true);
    EXPECT_EQ(stat_of(file).st_mtim.tv_sec, 1'700'000'002);
}

// The parent folder is missing, so the write fails with a prefixed message. Once the folder
// exists, the same frame is written, so a failed write is not remembered as the last frame.
TEST(OverlayPictureFile, AFailedWriteIsRetriedWithTheNextFrame) {
    test_support::TempFolder folder{"veltrano-overlay"};
    const fs::path missing = folder.path() / "gone" / "scoreboard.png";
    OverlayPictureFile picture(missing, [] { return std::int64_t{1'700'000'000}; });
    Frame frame(2, 2);
    auto failed = picture.write(frame.view());
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("The overlay picture could not be written: "))
        << failed.error();
    fs::create_directory(folder.path() / "gone");
    EXPECT_EQ(picture.write(frame.view()), true);
    // Frames without a valid size are refused, not written.
    EXPECT_FALSE(picture.write(OverlayFrame{0, 0, 0, {}}));
    // A stride of 4 is shorter than 2 pixels × 4 bytes, so the frame is refused.
    EXPECT_FALSE(picture.write(OverlayFrame{2, 2, 4, frame.pixels}));
}

}  // namespace
}  // namespace veltrano
