/*
 * Tests `read_preview_frame` against a `VirtualCameraWriter`, which lays out a named section with
 * a header, three frame slots and YUV pixels the way the camera writer does. Each read answers
 * with a 12-byte header (width, height and sequence as little-endian 32-bit words) followed by
 * RGBA pixels. An empty answer means there is nothing to show, and an error is one of three fixed
 * sentences. The `Frame` helper splits an answer apart so the tests can check scaling, size and
 * offset limits, slot choice, colour conversion, torn copies, queue state, truncation, permissions
 * and the kept buffer.
 */
#include "preview_frames.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "expected.hpp"
#include "virtual_camera_writer.hpp"

namespace veltrano::preview {
namespace {

using test_support::VirtualCameraWriter;
using test_support::Yuv;

// The exact sentences the reader gives on failure; the tests compare them whole, so any change of
// wording must be made here as well.
constexpr std::string_view unavailable = "The live video frame is unavailable.";
constexpr std::string_view unsupported_size = "OBS returned an unsupported video size.";
constexpr std::string_view invalid_buffer = "OBS returned an invalid video buffer.";

// Limited-range BT.709 triples. ConvertsLimitedRangeBt709 pins what each becomes: black to 0,0,0,
// white to 255,255,255, grey to 128,128,128 and red to 255,24,0.
constexpr Yuv black{16, 128, 128};
constexpr Yuv white{235, 128, 128};
constexpr Yuv grey{126, 128, 128};
constexpr Yuv red{81, 90, 240};

// Builds the word from the highest byte down, shifting left each time, so the byte at offset+3
// ends up on top. For example, bytes 80 02 00 00 give 0x280, which is 640.
std::uint32_t word_at(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | static_cast<std::uint8_t>(bytes[offset + static_cast<std::size_t>(i)]);
    }
    return value;
}

// A `PreviewFrame` taken apart, after checking its length against its header.
struct Frame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t sequence = 0;
    std::string bytes;

    static Frame parse(const std::string& bytes) {
        // EXPECT rather than ASSERT, so a short answer is reported and the test goes on to the
        // length check.
        EXPECT_GE(bytes.size(), 12u);
        Frame frame{word_at(bytes, 0), word_at(bytes, 4), word_at(bytes, 8), bytes};
        // The header's own width and height must account for every byte. For 64 x 36 that is 12 +
        // 64*36*4 = 9228. Widening to size_t keeps width*height*4 from wrapping in 32 bits.
        EXPECT_EQ(bytes.size(), 12 + std::size_t{frame.width} * frame.height * 4);
        return frame;
    }

    std::array<int, 4> pixel(std::uint32_t x, std::uint32_t y) const {
        // Row-major RGBA after the header. In a 64-wide frame, pixel (1,0) starts at 12 + 4 = 16
        // and pixel (0,1) at 12 + 256 = 268.
        const std::size_t at = 12 + (std::size_t{y} * width + x) * 4;
        return {static_cast<std::uint8_t>(bytes[at]), static_cast<std::uint8_t>(bytes[at + 1]),
                static_cast<std::uint8_t>(bytes[at + 2]), static_cast<std::uint8_t>(bytes[at + 3])};
    }

    // True when every pixel is `rgb` with alpha 255.
    bool uniform(Rgb rgb) const {
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                // Alpha is part of the comparison, so a pixel with alpha other than 255 fails even
                // when its colour matches.
                if (pixel(x, y) != std::array<int, 4>{rgb.r, rgb.g, rgb.b, 255}) {
                    return false;
                }
            }
        }
        return true;
    }
};

// The `after_copy` hook runs between the copy and the checks that follow it. That lets a test move
// the writer's counters or queue state exactly in that window.
Result<std::string> read(const VirtualCameraWriter& writer, std::function<void()> after_copy = {}) {
    return read_preview_frame({.section = writer.name(), .after_copy = std::move(after_copy)});
}

// Any missing answer is reported as a test failure. `value_or` then hands `parse` an empty string
// instead of throwing, so the run continues.
Frame read_frame(const VirtualCameraWriter& writer) {
    const auto answer = read(writer);
    EXPECT_TRUE(answer.has_value()) << answer.error();
    EXPECT_FALSE(answer->empty());
    return Frame::parse(answer.value_or(std::string()));
}

// The rows show the rule: scale into 640 x 360 keeping the aspect ratio, never enlarge, round
// halves away from zero, and raise a zero side to 1. For 640 x 480, 360/480 = 0.75 gives 480 x
// 360. For 720 x 576, 360/576 = 0.625 gives 450 x 360.
TEST(PreviewFrames, FitsEverySupportedSizeInto640By360) {
    struct Row {
        std::uint32_t width, height;
        PreviewSize out;
    };
    for (const Row row : {
             Row{1920, 1080, {640, 360}},
             Row{1280, 720, {640, 360}},
             Row{640, 480, {480, 360}},
             Row{720, 576, {450, 360}},
             Row{320, 240, {320, 240}},
             Row{2, 2, {2, 2}},
             Row{1080, 1920, {203, 360}},  // 202.5 rounds away from zero
             Row{8192, 2, {640, 1}},       // the height rounds to 0 and is raised to 1
             Row{2, 8192, {1, 360}},
             Row{8192, 8192, {360, 360}},
             Row{642, 2, {640, 2}},
         }) {
        SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
        // The pure size function and a full read through a section must agree on every row.
        EXPECT_EQ(fit_preview_size(row.width, row.height), row.out);

        VirtualCameraWriter writer(row.width, row.height);
        // Source grey (126,128,128) converts to 128,128,128, so a uniform frame also shows that
        // scaling mixed in no other pixels.
        writer.fill(0, grey);
        const Frame frame = read_frame(writer);
        EXPECT_EQ(frame.width, row.out.width);
        EXPECT_EQ(frame.height, row.out.height);
        EXPECT_TRUE(frame.uniform({128, 128, 128}));
    }
    // The answer for a full HD source.
    VirtualCameraWriter writer(1920, 1080);
    // 12 header bytes plus 640*360*4 = 921600 pixel bytes. The writer is never filled, yet a
    // full-sized frame still comes back.
    EXPECT_EQ(read(writer)->size(), 921'612u);
}

// Every refused row is odd, zero or above 8192 on one side, while 1920 and 642 pass above.
// 0xFFFFFFFF x 0xFFFFFFFE is odd and would also overflow a 32-bit product.
TEST(PreviewFrames, RefusesUnsupportedSizes) {
    struct Row {
        std::uint32_t width, height;
    };
    // One writer serves every row: only the header's size fields change, not the section itself.
    VirtualCameraWriter writer(64, 36);
    for (const Row row :
         {Row{8194, 36}, Row{1, 36}, Row{0, 36}, Row{1921, 36}, Row{64, 0}, Row{64, 1},
          Row{64, 8193}, Row{64, 8194}, Row{0xFFFFFFFF, 0xFFFFFFFE}, Row{0, 0}}) {
        SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
        writer.set_frame_size(row.width, row.height);
        const auto answer = read(writer);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), unsupported_size);
    }
}

// The rows bracket the accepted range of a slot offset. 0 and 79 are below it, 80 is its lowest
// value, `limit` its highest, then `limit + 1` and two values near the top of 32 bits are beyond
// it. Each row is tried in each of the three slots.
TEST(PreviewFrames, ChecksEverySlotOffset) {
    struct Row {
        std::uint64_t offset;
        bool valid;
    };
    VirtualCameraWriter sizing(64, 36);
    const std::uint64_t limit = 2 * sizing.frame_size() + 288;
    for (const int slot : {0, 1, 2}) {
        for (const Row row :
             {Row{79, false}, Row{0, false}, Row{80, true}, Row{limit, true}, Row{limit + 1, false},
              Row{0xFFFFFFFF, false}, Row{0xFFFFFFE0, false}}) {
            SCOPED_TRACE("slot " + std::to_string(slot) + " at " + std::to_string(row.offset));
            VirtualCameraWriter writer(64, 36);
            auto offsets = writer.slot_offsets();
            // Only the slot under test moves; the other two keep the writer's own offsets.
            offsets[static_cast<std::size_t>(slot)] = static_cast<std::uint32_t>(row.offset);
            writer.set_slot_offsets(offsets);
            // A valid offset gets a section long enough to hold a frame past it. An invalid one
            // leaves the section as it is, so its refusal comes from the offset check alone.
            if (row.valid) {
                writer.resize(std::max<std::uint64_t>(writer.section_size(),
                                                      row.offset + 32 + writer.frame_size()));
            }
            writer.set_frame_sequence(1);  // reads slot 1 whichever slot is changed
            writer.set_write_count(1);
            const auto answer = read(writer);
            // Slot 1 is always the one read, so a refusal when slot 0 or slot 2 holds a bad offset
            // shows that all three offsets are checked, not only the one in use.
            if (row.valid) {
                ASSERT_TRUE(answer.has_value()) << answer.error();
                EXPECT_EQ(Frame::parse(*answer).sequence, 1u);
            } else {
                ASSERT_FALSE(answer.has_value());
                EXPECT_EQ(answer.error(), invalid_buffer);
            }
        }
    }
}

// The rows show that the slot read is the sequence modulo 3. 4 gives slot 1 (white), 0xFFFFFFFE
// gives 2 (red), and 0xFFFFFFFF, which is 3 * 1431655765, gives 0 (black).
TEST(PreviewFrames, ReadsTheSlotOfTheNewestFrame) {
    VirtualCameraWriter writer(64, 36);
    writer.fill(0, black);
    writer.fill(1, white);
    writer.fill(2, red);
    struct Row {
        std::uint32_t sequence;
        Rgb colour;
    };
    for (const Row row :
         {Row{0, {0, 0, 0}}, Row{1, {255, 255, 255}}, Row{2, {255, 24, 0}}, Row{4, {255, 255, 255}},
          Row{0xFFFFFFFE, {255, 24, 0}}, Row{0xFFFFFFFF, {0, 0, 0}}}) {
        SCOPED_TRACE(row.sequence);
        writer.set_frame_sequence(row.sequence);
        // A write count equal to the sequence means no write happened during the copy, so the
        // frame is kept.
        writer.set_write_count(row.sequence);
        const Frame frame = read_frame(writer);
        EXPECT_EQ(frame.sequence, row.sequence);
        EXPECT_TRUE(frame.uniform(row.colour));
    }
}

// The last four rows are outside the limited range and show per-channel clamping. Y 0 and Y 255
// with neutral chroma give pure black and white. All-zero YUV still has green at 77, and all-255
// YUV gives 255,183,255.
TEST(PreviewFrames, ConvertsLimitedRangeBt709) {
    struct Row {
        Yuv in;
        Rgb out;
    };
    for (const Row row : {
             Row{black, {0, 0, 0}},
             Row{white, {255, 255, 255}},
             Row{grey, {128, 128, 128}},
             Row{red, {255, 24, 0}},
             Row{{81, 240, 90}, {8, 72, 255}},
             Row{{20, 128, 128}, {5, 5, 5}},  // the +128 rounds 4.66 up to 5
             Row{{0, 128, 128}, {0, 0, 0}},
             Row{{255, 128, 128}, {255, 255, 255}},
             Row{{0, 0, 0}, {0, 77, 0}},
             Row{{255, 255, 255}, {255, 183, 255}},
         }) {
        SCOPED_TRACE(std::to_string(row.in.y) + "," + std::to_string(row.in.cb) + "," +
                     std::to_string(row.in.cr));
        EXPECT_EQ(bt709_to_rgb(row.in.y, row.in.cb, row.in.cr), row.out);

        // A small even size that is read at full size, so every converted pixel reaches the answer
        // unscaled.
        VirtualCameraWriter writer(6, 4);
        writer.fill(0, row.in);
        EXPECT_TRUE(read_frame(writer).uniform(row.out));
    }
}

// Each 2 x 2 block shares one chroma pair while luma is per pixel. Four blocks of different
// colours must come out with sharp edges, with no chroma bleeding from one block into the next.
TEST(PreviewFrames, TakesLumaPerPixelAndChromaPerBlock) {
    // Four 2 x 2 blocks, each in its own colour, read at full size.
    VirtualCameraWriter writer(4, 4);
    const Yuv blocks[2][2] = {{black, red}, {grey, white}};
    const Rgb expected[2][2] = {{{0, 0, 0}, {255, 24, 0}}, {{128, 128, 128}, {255, 255, 255}}};
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 4; ++x) {
            writer.set_pixel(0, x, y, blocks[y / 2][x / 2]);
        }
    }
    const Frame frame = read_frame(writer);
    ASSERT_EQ(frame.width, 4u);
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 4; ++x) {
            const Rgb rgb = expected[y / 2][x / 2];
            EXPECT_EQ(frame.pixel(x, y), (std::array<int, 4>{rgb.r, rgb.g, rgb.b, 255}))
                << x << "," << y;
        }
    }
}

// White is written only on every `step`-th pixel in both directions; all others are black. A
// uniform white result means every output pixel took exactly a sampled source pixel. For 1920
// wide, output x=1 must read source x=3.
TEST(PreviewFrames, SamplesTheNearestSourcePixel) {
    // White only on the source pixels that nearest-neighbour sampling takes.
    struct Row {
        std::uint32_t width, height, step;
    };
    for (const Row row : {Row{1280, 720, 2}, Row{1920, 1080, 3}, Row{640, 360, 1}}) {
        SCOPED_TRACE(row.width);
        VirtualCameraWriter writer(row.width, row.height);
        writer.fill(0, black);
        for (std::uint32_t y = 0; y < row.height; y += row.step) {
            for (std::uint32_t x = 0; x < row.width; x += row.step) {
                writer.set_pixel(0, x, y, white);
            }
        }
        const Frame frame = read_frame(writer);
        EXPECT_EQ(frame.width, 640u);
        EXPECT_TRUE(frame.uniform({255, 255, 255}));
    }
}

// The rows show the rule: the writer may advance at most two past the frame's sequence during the
// copy, counted modulo 2^32. For example, 0xFFFFFFFE to 0 is +2 and is kept, while 0xFFFFFFFE to 1
// is +3 and is dropped. A dropped frame is an empty answer, not an error.
TEST(PreviewFrames, DiscardsAFrameOverwrittenDuringTheCopy) {
    struct Row {
        std::uint32_t sequence, write_count;
        bool answered;
    };
    VirtualCameraWriter writer(64, 36);
    for (const Row row : {
             Row{5, 5, true},
             Row{5, 7, true},
             Row{5, 8, false},
             Row{5, 4, false},  // behind the sequence is a wrap of 2^32 - 1 frames
             Row{0xFFFFFFFF, 1, true},
             Row{0xFFFFFFFF, 2, false},
             Row{0xFFFFFFFE, 0, true},
             Row{0xFFFFFFFE, 1, false},
             Row{0xFFFFFFFD, 0xFFFFFFFF, true},
             Row{0xFFFFFFFD, 0, false},
         }) {
        SCOPED_TRACE(std::to_string(row.sequence) + " / " + std::to_string(row.write_count));
        writer.set_frame_sequence(row.sequence);
        // Both counters start equal before each read; only the hook moves the write count, after
        // the copy.
        writer.set_write_count(row.sequence);
        // The writer moves on while the frame is copied.
        const auto answer = read(writer, [&] { writer.set_write_count(row.write_count); });
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(!answer->empty(), row.answered);
        if (row.answered) {
            EXPECT_EQ(Frame::parse(*answer).sequence, row.sequence);
        }
    }
}

// Only queue state 2 yields a frame. The first read has a 0 x 0 size, which would otherwise be
// `unsupported_size`, so the empty answer proves the queue state is checked first.
TEST(PreviewFrames, AnswersNothingUnlessFramesAreQueued) {
    VirtualCameraWriter writer(64, 36);
    for (const std::uint32_t state : {0u, 1u, 3u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(state);
        // Checked before anything else: a header without a valid size is no error.
        writer.set_queue_state(state);
        writer.set_frame_size(0, 0);
        auto answer = read(writer);
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_TRUE(answer->empty());

        // Checked again after the copy.
        writer.set_queue_state(2);
        writer.set_frame_size(64, 36);
        answer = read(writer, [&] { writer.set_queue_state(state); });
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_TRUE(answer->empty());
    }
    // The frame size is still 64 x 36 from the last loop pass, so state 2 alone brings a frame
    // back.
    writer.set_queue_state(2);
    EXPECT_FALSE(read(writer)->empty());
}

// A section that was never created is the camera not running: an empty answer, not an error.
TEST(PreviewFrames, AnswersNothingWithoutASection) {
    const auto answer = read_preview_frame({.section = "/veltrano-camera-test-never-created"});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_TRUE(answer->empty());
}

// Every size short of the full section is refused with `unavailable`, from 0 bytes up to one byte
// short. The full size appears first and last, so the kept buffer is seen working both before the
// short reads and after them.
TEST(PreviewFrames, RefusesATruncatedSectionWithoutTouchingIt) {
    // Once into a fresh buffer, once into a buffer kept from a read of the
    // whole section, which is then longer than what the section holds.
    for (const bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "kept buffer" : "fresh buffer");
        VirtualCameraWriter writer(64, 36);
        const std::uint64_t full = writer.section_size();
        FrameBuffer buffer;
        struct Row {
            std::uint64_t size;
            bool answered;
        };
        for (const Row row :
             {Row{full, true}, Row{0, false}, Row{4, false}, Row{79, false}, Row{80, false},
              Row{81, false}, Row{full / 2, false}, Row{full - 1, false}, Row{full, true}}) {
            SCOPED_TRACE(row.size);
            // Grows the section to at least 80 bytes first, so the header setters below have room.
            // The previous row may have cut the header away entirely.
            writer.resize(std::max<std::uint64_t>(row.size, 80));
            writer.set_frame_sequence(0);
            writer.set_queue_state(2);
            // Every header field is written again because a shrink below the header size in the
            // previous row lost them.
            writer.set_slot_offsets(writer.slot_offsets());
            writer.set_frame_size(64, 36);
            writer.resize(row.size);  // keeps the header bytes that remain
            const auto answer =
                read_preview_frame({.section = writer.name(), .buffer = kept ? &buffer : nullptr});
            if (row.answered) {
                ASSERT_TRUE(answer.has_value()) << answer.error();
                EXPECT_FALSE(answer->empty());
            } else {
                ASSERT_FALSE(answer.has_value());
                EXPECT_EQ(answer.error(), unavailable);
            }
        }
    }
}

// A shrink inside the `before_copy` hook must not take the process down. The next read, from a
// fresh section, still gets correct pixels, so a kept buffer is not left unusable by the failure.
TEST(PreviewFrames, SurvivesASectionThatShrinksDuringTheRead) {
    // The writer truncates the section after its size was checked and before
    // the frame is copied: the read fails with a sentence and the program
    // goes on; the next read sees the section as it is then.
    for (const bool kept : {false, true}) {
        for (const std::uint64_t size : {0u, 4u, 80u, 2000u}) {
            SCOPED_TRACE(std::string(kept ? "kept buffer" : "fresh buffer") + ", shrunk to " +
                         std::to_string(size));
            VirtualCameraWriter writer(640, 360);
            writer.fill(0, white);
            FrameBuffer buffer;
            // Builds the options for a read, with or without the kept buffer and an optional hook.
            const auto options = [&](std::function<void()> before_copy) {
                return FrameReadOptions{.section = writer.name(),
                                        .buffer = kept ? &buffer : nullptr,
                                        .before_copy = std::move(before_copy)};
            };
            // A first, whole read fills the kept buffer before the shrinking read.
            ASSERT_TRUE(read_preview_frame(options({})).has_value());
            const auto answer = read_preview_frame(options([&] { writer.resize(size); }));
            ASSERT_FALSE(answer.has_value());
            EXPECT_EQ(answer.error(), unavailable);

            // A second section whose name differs by a suffix; red pixels from it show that the
            // kept buffer is not serving stale white ones.
            VirtualCameraWriter again(640, 360, writer.name() + "-again");
            again.fill(0, red);
            const auto next =
                read_preview_frame({.section = again.name(), .buffer = kept ? &buffer : nullptr});
            ASSERT_TRUE(next.has_value()) << next.error();
            EXPECT_TRUE(Frame::parse(*next).uniform({255, 24, 0}));
        }
    }
}

// A section is read only if no group or other write bit is set and it belongs to this account.
// Read bits for others are fine, as 0644 shows. Every refusal comes back as an empty answer, not
// an error.
TEST(PreviewFrames, ReadsOnlyASectionOfThisAccountThatOnlyItWrites) {
    struct Row {
        std::string name;
        std::function<void(VirtualCameraWriter&)> arrange;
        bool read;
    };
    const std::vector<Row> rows{
        {"owner only", [](VirtualCameraWriter& w) { w.set_mode(0600); }, true},
        {"readable by all", [](VirtualCameraWriter& w) { w.set_mode(0644); }, true},
        {"read-only", [](VirtualCameraWriter& w) { w.set_mode(0400); }, true},
        {"writable by the group", [](VirtualCameraWriter& w) { w.set_mode(0620); }, false},
        {"writable by all", [](VirtualCameraWriter& w) { w.set_mode(0602); }, false},
        {"everything", [](VirtualCameraWriter& w) { w.set_mode(0777); }, false},
        // Only an administrator can give a section away; as another user
        // the account's own sections are all there is to try.
        {"another account's",
         [](VirtualCameraWriter& w) {
             // Only root can change the owner, to another uid. Any other user falls back to 0606,
             // which the mode check refuses.
             if (::geteuid() == 0) {
                 w.set_owner(65534);
             } else {
                 w.set_mode(0606);
             }
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VirtualCameraWriter writer(64, 36);
        writer.fill(0, white);
        row.arrange(writer);
        const auto answer = read(writer);
        ASSERT_TRUE(answer.has_value()) << answer.error();
        // A section that is refused is as good as none: nothing is shown.
        EXPECT_EQ(!answer->empty(), row.read);
    }
}

// A kept buffer follows the camera through its life: reused while the section lives, emptied once
// it is gone, and correct again for a new section of the same name with larger frames and slots
// placed further out.
TEST(PreviewFrames, KeepsTheBufferUntilTheCameraStops) {
    const std::string name = "/veltrano-camera-test-kept-" + std::to_string(::getpid());
    FrameBuffer buffer;
    const auto read_kept = [&] { return read_preview_frame({.section = name, .buffer = &buffer}); };
    {
        VirtualCameraWriter writer(64, 36, name);
        writer.fill(0, white);
        ASSERT_EQ(Frame::parse(read_kept().value()).width, 64u);
        EXPECT_FALSE(buffer.empty());
        // New pixels are seen on the next read into the same buffer.
        writer.fill(0, red);
        EXPECT_TRUE(Frame::parse(read_kept().value()).uniform({255, 24, 0}));
    }
    // The camera stopped: nothing to read, and the buffer is let go.
    EXPECT_TRUE(read_kept().value().empty());
    // The section vanished with the writer's scope, and the read gave up the buffer along with it.
    EXPECT_TRUE(buffer.empty());

    // The writer comes back with larger frames, in a new section of the same name.
    std::optional<VirtualCameraWriter> writer;
    writer.emplace(64, 36, name);
    writer->fill(0, white);
    EXPECT_TRUE(Frame::parse(read_kept().value()).uniform({255, 255, 255}));
    writer.reset();
    writer.emplace(1280, 720, name);
    writer->fill(0, black);
    // 1280 x 720 scales to 640 x 360, so the buffer kept from the 64 x 36 section must not limit
    // the read.
    const Frame frame = Frame::parse(read_kept().value());
    EXPECT_EQ(frame.width, 640u);
    EXPECT_TRUE(frame.uniform({0, 0, 0}));

    // The same section, grown to hold its slots further out.
    auto offsets = writer->slot_offsets();
    // The highest offset ChecksEverySlotOffset accepts. The section is grown to hold slot 1 there,
    // past the size the buffer was kept at.
    const std::uint64_t far = 2 * writer->frame_size() + 288;
    writer->resize(far + 32 + writer->frame_size());
    offsets[1] = static_cast<std::uint32_t>(far);
    writer->set_slot_offsets(offsets);
    writer->set_frame_sequence(1);
    writer->set_write_count(1);
    const auto answer = read_kept();
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(Frame::parse(*answer).sequence, 1u);
}

}  // namespace
}  // namespace veltrano::preview
