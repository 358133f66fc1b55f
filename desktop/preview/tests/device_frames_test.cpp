// The Linux frame reader against a stand-in for the video devices: which
// device it reads, the formats it takes and refuses, frames as the device
// hands them over, and devices that fail, vanish or change format.

#include "device_frames.hpp"

#include <gtest/gtest.h>

#include "fake_video_devices.hpp"
#include "frame_conversion.hpp"

namespace veltrano::preview {
namespace {

using test_support::FakeVideoDevice;
using test_support::FakeVideoDevices;
using test_support::TestFrame;
using test_support::video_format;
using test_support::Yuv;

// Limited-range samples. The sample test below expects white to give 255,255,255, red to give
// 255,24,0 and grey to give 128,128,128.
constexpr Yuv white{235, 128, 128};
constexpr Yuv red{81, 90, 240};
constexpr Yuv grey{126, 128, 128};

// Reads the little-endian 32-bit word at `offset`, building it from byte 3 down to byte 0; the
// bytes 40 00 00 00 give 64. A `PreviewFrame` keeps its width at offset 0, its height at 4 and its
// frame number at 8.
std::uint32_t word_at(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<std::uint8_t>(bytes[offset + static_cast<std::size_t>(i)]);
    return value;
}

// True when `frame` is a `PreviewFrame` of that size whose pixels are all `rgb`.
bool uniform(const std::string& frame, PreviewSize size, Rgb rgb) {
    // A `PreviewFrame` is a 12-byte header followed by 4 bytes per pixel, so a 64 x 36 frame is 12
    // + 9216 = 9228 bytes. Every pixel's fourth byte must be 255.
    if (frame.size() != 12 + std::size_t{size.width} * size.height * 4 ||
        word_at(frame, 0) != size.width || word_at(frame, 4) != size.height)
        return false;
    for (std::size_t at = 12; at < frame.size(); at += 4) {
        if (static_cast<std::uint8_t>(frame[at]) != rgb.r ||
            static_cast<std::uint8_t>(frame[at + 1]) != rgb.g ||
            static_cast<std::uint8_t>(frame[at + 2]) != rgb.b ||
            static_cast<std::uint8_t>(frame[at + 3]) != 255)
            return false;
    }
    return true;
}

// A frame of one colour with lines of the smallest stride its layout allows, as the device would
// hand it over.
std::string frame_of(PixelLayout pixels, std::uint32_t width, std::uint32_t height, Yuv colour) {
    return TestFrame({pixels, width, height, minimum_stride(pixels, width)}, colour).bytes();
}

// The virtual camera's device as OBS leaves it while it writes: YUYV frames.
FakeVideoDevice camera(std::string node, std::uint32_t width = 64, std::uint32_t height = 36) {
    FakeVideoDevice device;
    device.node = std::move(node);
    device.format = video_format(PixelLayout::yuyv, width, height);
    return device;
}

// The stand-in with one virtual-camera device, /dev/video0, as `arrange` leaves it.
std::shared_ptr<FakeVideoDevices> one_camera(const std::function<void(FakeVideoDevice&)>& arrange) {
    // The device goes in after `arrange` has changed it, so each row describes only how it differs
    // from the default camera.
    auto devices = std::make_shared<FakeVideoDevices>();
    FakeVideoDevice device = camera("/dev/video0");
    arrange(device);
    devices->add(device);
    return devices;
}

// YUYV comes first, so `ConvertsEveryLayoutAlike` compares the NV12 and YU12 answers with YUYV's.
constexpr PixelLayout all_layouts[] = {PixelLayout::yuyv, PixelLayout::nv12, PixelLayout::yu12};

// Used only to label traces; "?" covers a value outside the three layouts.
const char* name_of(PixelLayout pixels) {
    switch (pixels) {
        case PixelLayout::nv12:
            return "NV12";
        case PixelLayout::yu12:
            return "YU12";
        case PixelLayout::yuyv:
            return "YUYV";
    }
    return "?";
}

// `device_frame_layout` must accept exactly the formats the reader can convert. A format other
// than YUYV, NV12 or YU12, or a side that is odd or outside 2..8192, fails with the size message.
// A line length or image size that cannot hold the frame fails with the buffer message.
TEST(DeviceFrames, TakesTheFormatsItCanReadAndNamesTheOthers) {
    using platform::fourcc;
    struct Row {
        std::string name;
        platform::VideoFormat format;  // width, height, pixel format, line, image
        std::string error;             // empty: taken
        // Checked only on the rows that are accepted.
        std::uint64_t stride = 0;
    };
    const auto yuyv = platform::pixel_format_yuyv;
    const auto nv12 = platform::pixel_format_nv12;
    const auto yu12 = platform::pixel_format_yu12;
    const std::string size(unsupported_video_size_message);
    const std::string buffer(invalid_video_buffer_message);
    // Worked sizes: full-HD YUYV takes 1920 x 2 = 3840 bytes a line and 3840 x 1080 = 4147200 in
    // all; 4:2:0 takes 1920 x 1080 x 1.5 = 3110400. A line length of 0 yields the minimum, 640 x 2
    // = 1280. A 64-pixel YUYV line needs 128 bytes, so 4095 bytes of padding are taken and 4096
    // are refused. The "planar image given as packed" row leaves room for the luma alone.
    const std::vector<Row> rows{
        {"YUYV full HD", {1920, 1080, yuyv, 3840, 4147200}, "", 3840},
        {"NV12 full HD", {1920, 1080, nv12, 1920, 3110400}, "", 1920},
        {"YU12 full HD", {1920, 1080, yu12, 1920, 3110400}, "", 1920},
        {"no line length given", {640, 360, yuyv, 0, 460800}, "", 1280},
        {"padded lines", {640, 360, nv12, 704, 704 * 540}, "", 704},
        {"padding just under a page", {64, 36, yuyv, 128 + 4095, (128 + 4095) * 36}, "", 4223},
        {"smallest", {2, 2, yu12, 2, 6}, "", 2},
        {"largest", {8192, 8192, nv12, 8192, 8192u * 12288}, "", 8192},
        {"Motion JPEG", {1920, 1080, fourcc('M', 'J', 'P', 'G'), 0, 4147200}, size},
        {"RGB", {1920, 1080, fourcc('R', 'G', 'B', '3'), 5760, 6220800}, size},
        {"no pixel format", {1920, 1080, 0, 3840, 4147200}, size},
        {"odd width", {1921, 1080, yuyv, 3842, 4149360}, size},
        {"odd height", {1920, 1081, nv12, 1920, 3113280}, size},
        {"too wide", {8194, 2, yuyv, 16388, 32776}, size},
        {"too narrow", {0, 1080, yuyv, 0, 0}, size},
        {"too tall", {2, 8194, nv12, 2, 24582}, size},
        {"line too short", {1920, 1080, yuyv, 3838, 4147200}, buffer},
        {"padding of a page", {64, 36, yuyv, 128 + 4096, (128 + 4096) * 36}, buffer},
        {"huge line", {64, 36, yuyv, 0xFFFFFFFF, 0xFFFFFFFF}, buffer},
        {"odd YU12 line", {64, 36, yu12, 65, 65 * 54}, buffer},
        {"image one byte short", {1920, 1080, yuyv, 3840, 4147199}, buffer},
        {"planar image given as packed", {1920, 1080, nv12, 1920, 1920 * 1080}, buffer},
        {"no image size", {64, 36, nv12, 64, 0}, buffer},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto layout = device_frame_layout(row.format);
        if (row.error.empty()) {
            ASSERT_TRUE(layout) << layout.error();
            EXPECT_EQ(layout->width, row.format.width);
            EXPECT_EQ(layout->height, row.format.height);
            EXPECT_EQ(layout->stride, row.stride);
            // The reported image may be larger than the frame, but never smaller.
            EXPECT_LE(frame_bytes(*layout), row.format.size_image);
        } else {
            ASSERT_FALSE(layout);
            EXPECT_EQ(layout.error(), row.error);
        }
    }
}

// `(x / 2 + y / 2) % 4` paints 2 x 2 blocks of one colour. So neither 4:2:0's chroma, shared by a
// 2 x 2 square, nor YUYV's, shared by a pair on one line, loses anything, and every layout must
// give the very same bytes. The expected sizes keep the aspect within 640 x 360 and never enlarge:
// 2 x 2 stays 2 x 2, and 8192 x 2 still keeps one line.
TEST(DeviceFrames, ConvertsEveryLayoutAlike) {
    // The same picture in each layout gives the same answer: blocks of colour
    // (chroma is shared by 2 x 2 pixels in 4:2:0), sampled to fit 640 x 360.
    struct Size {
        std::uint32_t width, height;
        PreviewSize out;
    };
    const Yuv blocks[] = {white, red, grey, {16, 128, 128}};
    for (const Size size :
         {Size{1920, 1080, {640, 360}}, Size{640, 480, {480, 360}}, Size{2, 2, {2, 2}},
          Size{1080, 1920, {203, 360}}, Size{8192, 2, {640, 1}}}) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        std::optional<std::string> first;
        for (const PixelLayout pixels : all_layouts) {
            SCOPED_TRACE(name_of(pixels));
            // Padded lines, whose padding (0xEE) no sample may take.
            const FrameLayout layout{pixels, size.width, size.height,
                                     minimum_stride(pixels, size.width) + 64};
            TestFrame frame(layout, white);
            for (std::uint32_t y = 0; y < size.height; ++y) {
                for (std::uint32_t x = 0; x < size.width; ++x)
                    frame.set_pixel(x, y, blocks[(x / 2 + y / 2) % 4]);
            }
            // The number passed in, 7, comes back as the third header word.
            const std::string answer = convert_frame(
                layout,
                {reinterpret_cast<const std::uint8_t*>(frame.bytes().data()), frame.bytes().size()},
                7);
            ASSERT_EQ(answer.size(), 12 + std::size_t{size.out.width} * size.out.height * 4);
            EXPECT_EQ(word_at(answer, 0), size.out.width);
            EXPECT_EQ(word_at(answer, 4), size.out.height);
            EXPECT_EQ(word_at(answer, 8), 7u);
            // The first pass is YUYV, whose answer every later layout must equal byte for byte.
            if (first)
                EXPECT_TRUE(answer == *first) << "differs from YUYV";
            else
                first = answer;
        }
    }
}

// Each row is one uniform 6 x 4 frame per layout, and every pixel of the answer must be that row's
// RGB. The last row feeds samples below the limited range.
TEST(DeviceFrames, ConvertsTheSamplesOfEachLayout) {
    // The limited-range BT.709 values of the shared-memory reader, per layout,
    // and YUYV's own chroma per pair of pixels on one line.
    struct Row {
        Yuv in;
        Rgb out;
    };
    for (const PixelLayout pixels : all_layouts) {
        SCOPED_TRACE(name_of(pixels));
        for (const Row row : {Row{{16, 128, 128}, {0, 0, 0}}, Row{white, {255, 255, 255}},
                              Row{grey, {128, 128, 128}}, Row{red, {255, 24, 0}},
                              Row{{81, 240, 90}, {8, 72, 255}}, Row{{0, 0, 0}, {0, 77, 0}}}) {
            // 6 x 4 is small but has several lines and several 2 x 2 chroma squares, so each
            // layout's plane offsets are exercised.
            const std::string bytes = frame_of(pixels, 6, 4, row.in);
            const FrameLayout layout{pixels, 6, 4, minimum_stride(pixels, 6)};
            EXPECT_TRUE(uniform(
                convert_frame(
                    layout, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, 0),
                {6, 4}, row.out));
        }
    }
    // One line of YUYV: each pair of pixels its own chroma, each pixel its luma.
    const FrameLayout layout{PixelLayout::yuyv, 4, 2, 8};
    // 4 x 2 YUYV, whose 8-byte lines hold 4 pixels of 2 bytes each: two pairs a line.
    TestFrame frame(layout, white);
    frame.set_pixel(0, 1, red);
    // Red's chroma is also 90, 240, so pixel (0, 1) keeps red's colour. Pixel (1, 1) differs from
    // it only in luma.
    frame.set_pixel(1, 1, {16, 90, 240});  // shares the pair's chroma: the last one set
    const std::string answer = convert_frame(
        layout, {reinterpret_cast<const std::uint8_t*>(frame.bytes().data()), frame.bytes().size()},
        0);
    const auto pixel = [&](std::uint32_t x, std::uint32_t y) {
        // The 12-byte header, then the pixel's index in a 4-pixel-wide image times 4 bytes.
        const std::size_t at = 12 + (y * 4 + x) * 4;
        return Rgb{static_cast<std::uint8_t>(answer[at]), static_cast<std::uint8_t>(answer[at + 1]),
                   static_cast<std::uint8_t>(answer[at + 2])};
    };
    EXPECT_EQ(pixel(0, 0), (Rgb{255, 255, 255}));
    EXPECT_EQ(pixel(0, 1), (Rgb{255, 24, 0}));
    EXPECT_EQ(pixel(1, 1), bt709_to_rgb(16, 90, 240));
    // Pixel (2, 1) opens the next pair, which was left untouched, so it stays white.
    EXPECT_EQ(pixel(2, 1), (Rgb{255, 255, 255}));
    // A frame cut short is never read past its end.
    EXPECT_TRUE(convert_frame(layout,
                              {reinterpret_cast<const std::uint8_t*>(frame.bytes().data()),
                               frame.bytes().size() - 1},
                              0)
                    .empty());
}

// A real webcam sits ahead of the device under test, so a reader that took the first device found
// would be caught. Each row changes one fact about /dev/video1 and states whether the reader may
// take it.
TEST(DeviceFrames, ReadsOnlyTheVirtualCameraOfThisAccountOrTheSystem) {
    struct Row {
        std::string name;
        std::function<void(FakeVideoDevice&)> arrange;  // applied to /dev/video1
        bool read;
    };
    // Devices of this account and of the system (owner 0) are both read; any other owner is
    // refused.
    const std::uint32_t user = platform::effective_user();
    const std::vector<Row> rows{
        {"this account's", [&](FakeVideoDevice& d) { d.status.owner = user; }, true},
        {"the system's", [](FakeVideoDevice& d) { d.status.owner = 0; }, true},
        {"another account's", [&](FakeVideoDevice& d) { d.status.owner = user + 1; }, false},
        {"not a device", [](FakeVideoDevice& d) { d.status.character_device = false; }, false},
        {"another kind of device", [](FakeVideoDevice& d) { d.status.major = 1; }, false},
        {"another label", [](FakeVideoDevice& d) { d.capability.card = "OBS Virtual Cam"; }, false},
        {"no writer yet: output only",
         [](FakeVideoDevice& d) {
             d.capability.capture = false;
             d.capability.output = true;
         },
         false},
        {"not readable with read()", [](FakeVideoDevice& d) { d.capability.read_write = false; },
         false},
        {"both ways (no exclusive capture)", [](FakeVideoDevice& d) { d.capability.output = true; },
         true},
        {"cannot be opened",
         [](FakeVideoDevice& d) {
             d.open_error = std::make_error_code(std::errc::permission_denied);
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto devices = std::make_shared<FakeVideoDevices>();
        // A real camera first, then the device under test.
        FakeVideoDevice webcam = camera("/dev/video0");
        // In order: driver, label, capture, output and whether read() works. This is a capture
        // device under another label.
        webcam.capability = {"uvcvideo", "HD Webcam", true, false, true};
        webcam.frames.push_back(frame_of(PixelLayout::yuyv, 64, 36, red));
        devices->add(webcam);
        FakeVideoDevice tested = camera("/dev/video1");
        row.arrange(tested);
        tested.frames.push_back(frame_of(PixelLayout::yuyv, 64, 36, white));
        devices->add(tested);

        // Built without noted candidates, the reader has to find the device on its own, and only
        // the label tells the webcam apart.
        CameraDevice reader(devices);
        const auto answer = read_device_frame(reader);
        ASSERT_TRUE(answer) << answer.error();
        // Whatever the row, the webcam is never read.
        EXPECT_EQ(devices->count("read", "/dev/video0"), 0) << "the webcam was read";
        if (row.read) {
            EXPECT_TRUE(uniform(*answer, {64, 36}, {255, 255, 255}));
            EXPECT_TRUE(reader.is_open());
        } else {
            EXPECT_TRUE(answer->empty());
            EXPECT_FALSE(reader.is_open());
            // A refused device is not read, and no handle to it stays open.
            EXPECT_EQ(devices->count("read", "/dev/video1"), 0);
            EXPECT_EQ(devices->open_handles(), 0);
        }
        // Of a device that is not trusted nothing but its owner is asked.
        if (row.name == "another account's" || row.name == "not a device" ||
            row.name == "another kind of device") {
            EXPECT_EQ(devices->count("capability", "/dev/video1"), 0);
            EXPECT_EQ(devices->count("format", "/dev/video1"), 0);
        }
    }
}

// `virtual_camera_candidates` notes, in node order and before OBS starts, the devices that wait
// for a writer or offer both ways. After the start the reader takes the first candidate that now
// offers capture. Only when none of them does is a device looked for by its label.
TEST(DeviceFrames, ReadsTheDeviceOBSTakesByItsOwnRule) {
    // OBS 29 writes the first video node, in number order, that takes a
    // writer, whatever its label; the label counts only when that rule
    // leaves no device.
    const auto waiting = [](std::string node, std::string label) {
        FakeVideoDevice device = camera(std::move(node));
        device.capability = {"v4l2 loopback", std::move(label), false, true, true};
        return device;
    };
    const auto webcam = [](std::string node) {
        FakeVideoDevice device = camera(std::move(node));
        device.capability = {"uvcvideo", "HD Webcam", true, false, true};
        return device;
    };
    // OBS starts writing `node`: it offers capture only from then on.
    const auto write = [](FakeVideoDevices& all, const std::string& node) {
        auto& device = all.device(node);
        device.capability.capture = true;
        device.capability.output = false;
    };
    struct Row {
        std::string name;
        std::vector<FakeVideoDevice> devices;
        std::vector<std::string> candidates;  // what the start notes, in order
        std::function<void(FakeVideoDevices&)> obs_starts;
        std::string read;  // the node read; empty: none
    };
    // The "another account's" row expects nothing to be read even though /dev/video2 was also
    // switched. The device the rule picks is refused, and no other switched device is taken in its
    // place. In the last two rows the default camera at /dev/video5 is found by the label.
    const std::vector<Row> rows{
        {"the first loopback device, though another carries OBS's label",
         {webcam("/dev/video0"), waiting("/dev/video1", "Dummy video device"),
          waiting("/dev/video2", "OBS Virtual Camera")},
         {"/dev/video1", "/dev/video2"},
         [&](FakeVideoDevices& all) { write(all, "/dev/video1"); },
         "/dev/video1"},
        {"a device another program writes is passed by",
         {camera("/dev/video0"), waiting("/dev/video1", "OBS Virtual Camera")},
         {"/dev/video1"},
         [&](FakeVideoDevices& all) { write(all, "/dev/video1"); },
         "/dev/video1"},
        {"one OBS could not take stays waiting: the next",
         {waiting("/dev/video3", "Dummy video device"), waiting("/dev/video7", "Other")},
         {"/dev/video3", "/dev/video7"},
         [&](FakeVideoDevices& all) { write(all, "/dev/video7"); },
         "/dev/video7"},
        {"devices offering both ways (no exclusive capture): the first",
         [] {
             std::vector<FakeVideoDevice> both;
             for (const char* node : {"/dev/video4", "/dev/video5"}) {
                 FakeVideoDevice device = camera(node);
                 device.capability = {"v4l2 loopback", "Dummy video device", true, true, true};
                 both.push_back(device);
             }
             return both;
         }(),
         {"/dev/video4", "/dev/video5"},
         [](FakeVideoDevices&) {},
         "/dev/video4"},
        {"OBS's device of another account is not read, nor any other",
         {waiting("/dev/video1", "Dummy video device"),
          waiting("/dev/video2", "OBS Virtual Camera")},
         {"/dev/video1", "/dev/video2"},
         [&](FakeVideoDevices& all) {
             write(all, "/dev/video1");
             write(all, "/dev/video2");
             all.device("/dev/video1").status.owner = platform::effective_user() + 1;
         },
         ""},
        {"none switched: the device with OBS's label",
         {waiting("/dev/video1", "Dummy video device"), camera("/dev/video5")},
         {"/dev/video1"},
         [](FakeVideoDevices&) {},
         "/dev/video5"},
        {"none noted: the device with OBS's label",
         {webcam("/dev/video0"), camera("/dev/video5")},
         {},
         [](FakeVideoDevices&) {},
         "/dev/video5"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto devices = std::make_shared<FakeVideoDevices>();
        for (FakeVideoDevice device : row.devices) {
            device.frames = {frame_of(PixelLayout::yuyv, 64, 36, white)};
            devices->add(device);
        }
        // Noting the candidates must leave no device open, as the next line checks.
        const auto candidates = virtual_camera_candidates(devices);
        EXPECT_EQ(candidates,
                  std::vector<std::filesystem::path>(row.candidates.begin(), row.candidates.end()));
        EXPECT_EQ(devices->open_handles(), 0);
        row.obs_starts(*devices);

        CameraDevice reader(devices, candidates);
        const auto answer = read_device_frame(reader);
        ASSERT_TRUE(answer) << answer.error();
        for (const FakeVideoDevice& device : row.devices) {
            const bool read = device.node == row.read;
            // Exactly one read of the chosen node, and none of any other node.
            EXPECT_EQ(devices->count("read", device.node), read ? 1 : 0) << device.node;
        }
        EXPECT_EQ(answer->empty(), row.read.empty());
    }
}

// Two devices fit, and only the first in node order is opened. Its two queued frames come back as
// numbers 0 and 1.
TEST(DeviceFrames, TakesTheFirstCameraDeviceAndKeepsItOpen) {
    auto devices = std::make_shared<FakeVideoDevices>();
    devices->add(camera("/dev/video2"));
    devices->add(camera("/dev/video3"));
    devices->device("/dev/video2").frames = {frame_of(PixelLayout::yuyv, 64, 36, white),
                                             frame_of(PixelLayout::yuyv, 64, 36, red)};
    devices->device("/dev/video3").frames = {frame_of(PixelLayout::yuyv, 64, 36, grey)};
    CameraDevice reader(devices);

    auto answer = read_device_frame(reader);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(uniform(*answer, {64, 36}, {255, 255, 255}));
    EXPECT_EQ(word_at(*answer, 8), 0u);
    EXPECT_EQ(devices->count("open", "/dev/video3"), 0);

    // Later reads neither look for the device again nor open it again.
    devices->clear_calls();
    answer = read_device_frame(reader);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(uniform(*answer, {64, 36}, {255, 24, 0}));
    EXPECT_EQ(word_at(*answer, 8), 1u);  // a new frame, a new number
    // No search and no new open, only one format query before the read and one after it. The query
    // after the read is what lets a change of format during the read be noticed.
    EXPECT_EQ(devices->calls(), (std::vector<std::string>{"format /dev/video2", "read /dev/video2",
                                                          "format /dev/video2"}));

    // No new frame: nothing to show, and no error.
    answer = read_device_frame(reader);
    ASSERT_TRUE(answer) << answer.error();
    // The queued frames are used up: the answer is empty, with no error, and the device stays
    // open.
    EXPECT_TRUE(answer->empty());
    EXPECT_TRUE(reader.is_open());
}

TEST(DeviceFrames, ReadsEachFormatTheDeviceReports) {
    for (const PixelLayout pixels : all_layouts) {
        SCOPED_TRACE(name_of(pixels));
        auto devices = std::make_shared<FakeVideoDevices>();
        FakeVideoDevice device = camera("/dev/video0");
        device.format = video_format(pixels, 1920, 1080);
        device.frames.push_back(frame_of(pixels, 1920, 1080, red));
        devices->add(device);
        CameraDevice reader(devices);
        const auto answer = read_device_frame(reader);
        ASSERT_TRUE(answer) << answer.error();
        // A 1920 x 1080 frame is sampled down to 640 x 360, so 12 + 640 x 360 x 4 = 921612 bytes.
        EXPECT_EQ(answer->size(), 921'612u);
        EXPECT_TRUE(uniform(*answer, {640, 360}, {255, 24, 0}));
    }
}

TEST(DeviceFrames, RefusesAnUnreadableFormatBeforeReading) {
    struct Row {
        std::string name;
        platform::VideoFormat format;
        std::string_view error;
    };
    const std::vector<Row> rows{
        {"Motion JPEG",
         {1280, 720, platform::fourcc('M', 'J', 'P', 'G'), 0, 1843200},
         unsupported_video_size_message},
        {"odd size",
         {1281, 720, platform::pixel_format_yuyv, 2562, 1844640},
         unsupported_video_size_message},
        {"image smaller than its frames",
         {1280, 720, platform::pixel_format_nv12, 1280, 1280 * 720},
         invalid_video_buffer_message},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto devices = std::make_shared<FakeVideoDevices>();
        FakeVideoDevice device = camera("/dev/video0");
        device.format = row.format;
        // The queued bytes are plentiful, so only the format check can keep them from being read.
        device.frames.push_back(std::string(8'000'000, '\x10'));
        devices->add(device);
        CameraDevice reader(devices);
        // The refusal repeats on a second call, and it still never reads the device.
        for (int call = 0; call < 2; ++call) {
            const auto answer = read_device_frame(reader);
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), row.error);
        }
        EXPECT_EQ(devices->count("read", "/dev/video0"), 0);

        // The writer switches to a format that is read: frames again.
        devices->device("/dev/video0").format = video_format(PixelLayout::nv12, 64, 36);
        devices->device("/dev/video0").frames = {frame_of(PixelLayout::nv12, 64, 36, white)};
        const auto answer = read_device_frame(reader);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_TRUE(uniform(*answer, {64, 36}, {255, 255, 255}));
    }
}

// A read counts only when it fills the whole frame of the format reported both before and after
// it. Bytes beyond the frame are ignored. A short, empty or interrupted read gives an empty
// answer, not an error, and the device stays open.
TEST(DeviceFrames, ShowsOnlyWholeFramesOfTheFormatTheyWereReadIn) {
    struct Row {
        std::string name;
        std::function<void(FakeVideoDevice&)> arrange;
        std::size_t answer_size;  // 0: empty answer
    };
    const std::string whole = frame_of(PixelLayout::yuyv, 64, 36, white);
    const std::vector<Row> rows{
        {"whole", [&](FakeVideoDevice& d) { d.frames = {whole}; }, 12 + 64 * 36 * 4},
        {"one byte short", [&](FakeVideoDevice& d) { d.frames = {whole.substr(1)}; }, 0},
        {"empty", [](FakeVideoDevice& d) { d.frames = {""}; }, 0},
        {"longer than the format says", [&](FakeVideoDevice& d) { d.frames = {whole + "more"}; },
         12 + 64 * 36 * 4},
        {"format changed during the read",
         [&](FakeVideoDevice& d) {
             d.frames = {whole};
             d.during_read = [](FakeVideoDevice& writer) {
                 // YUYV 64 x 36 is 64 x 36 x 2 = 4608 bytes, and NV12 64 x 48 is 64 x 48 x 1.5 =
                 // 4608 too. The length of the read cannot reveal the change; only the format
                 // queried again after the read can.
                 writer.format = video_format(PixelLayout::nv12, 64, 48);  // as many bytes
             };
         },
         0},
        {"interrupted",
         [](FakeVideoDevice& d) { d.read_error = std::make_error_code(std::errc::interrupted); },
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto devices = one_camera(row.arrange);
        CameraDevice reader(devices);
        const auto answer = read_device_frame(reader);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->size(), row.answer_size);
        EXPECT_TRUE(reader.is_open());

        // The next frame, in the format the device reports now, is shown.
        auto& writer = devices->device("/dev/video0");
        writer.during_read = {};
        writer.read_error = {};
        const auto next_format = writer.format;
        // The next frame is built in whatever format the device reports now, which is NV12 64 x 48
        // after the "format changed" row, so the reader must follow the new format.
        writer.frames = {
            TestFrame({next_format.pixel_format == platform::pixel_format_nv12 ? PixelLayout::nv12
                                                                               : PixelLayout::yuyv,
                       next_format.width, next_format.height, next_format.bytes_per_line},
                      red)
                .bytes()};
        const auto next = read_device_frame(reader);
        ASSERT_TRUE(next) << next.error();
        EXPECT_TRUE(uniform(*next, {next_format.width, next_format.height}, {255, 24, 0}));
    }
}

// A device that vanishes or fails a read gives the unavailable error, while a failed format query
// (the writer stopped) gives an empty answer. In every case the device is let go with no handle
// left open, and it is found again later, even under another node.
TEST(DeviceFrames, ADeviceThatGoesIsLetGoAndFoundAgain) {
    struct Row {
        std::string name;
        std::function<void(FakeVideoDevices&)> fail;
        bool error;  // else an empty answer
    };
    const std::vector<Row> rows{
        {"vanishes during the read",
         [](FakeVideoDevices& all) {
             all.device("/dev/video0").during_read = [&all](FakeVideoDevice&) {
                 all.remove("/dev/video0");
             };
         },
         true},
        {"vanishes between reads", [](FakeVideoDevices& all) { all.remove("/dev/video0"); }, true},
        {"read fails",
         [](FakeVideoDevices& all) {
             all.device("/dev/video0").read_error = std::make_error_code(std::errc::io_error);
         },
         true},
        {"stops offering frames (the writer stopped)",
         [](FakeVideoDevices& all) {
             all.device("/dev/video0").format_error =
                 std::make_error_code(std::errc::invalid_argument);
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto devices = std::make_shared<FakeVideoDevices>();
        devices->add(camera("/dev/video0"));
        devices->device("/dev/video0").frames = {frame_of(PixelLayout::yuyv, 64, 36, white),
                                                 frame_of(PixelLayout::yuyv, 64, 36, white)};
        CameraDevice reader(devices);
        // The first frame read is number 0, so the reappearing device's frame must be number 1.
        ASSERT_FALSE(read_device_frame(reader).value().empty());

        row.fail(*devices);
        const auto answer = read_device_frame(reader);
        if (row.error) {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error(), frame_unavailable_message);
        } else {
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_TRUE(answer->empty());
        }
        EXPECT_FALSE(reader.is_open());
        EXPECT_EQ(devices->open_handles(), 0);

        // The camera comes back, perhaps under another number.
        devices->remove("/dev/video0");
        devices->add(camera("/dev/video4", 1280, 720));
        devices->device("/dev/video4").frames = {frame_of(PixelLayout::yuyv, 1280, 720, red)};
        const auto again = read_device_frame(reader);
        ASSERT_TRUE(again) << again.error();
        // 1280 x 720 is sampled down to 640 x 360.
        EXPECT_TRUE(uniform(*again, {640, 360}, {255, 24, 0}));
        EXPECT_EQ(word_at(*again, 8), 1u);  // numbering goes on
    }
}

// `virtual_camera_writing` is true only for a trusted device under OBS's label that offers capture
// only. A device offering both ways cannot be told apart from one waiting for a writer. No device
// is ever read or left open, and having no devices at all gives false.
TEST(DeviceFrames, TellsAVirtualCameraThatAnotherProgramWrites) {
    struct Row {
        std::string name;
        std::function<void(FakeVideoDevice&)> arrange;
        bool writing;
    };
    const std::uint32_t user = platform::effective_user();
    const std::vector<Row> rows{
        {"streaming: capture only", [](FakeVideoDevice&) {}, true},
        {"waiting for a writer: output only",
         [](FakeVideoDevice& d) {
             d.capability.capture = false;
             d.capability.output = true;
         },
         false},
        {"both ways: cannot tell", [](FakeVideoDevice& d) { d.capability.output = true; }, false},
        {"another label", [](FakeVideoDevice& d) { d.capability.card = "Dummy video device"; },
         false},
        {"another account's", [&](FakeVideoDevice& d) { d.status.owner = user + 1; }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto devices = one_camera(row.arrange);
        EXPECT_EQ(virtual_camera_writing(devices), row.writing);
        EXPECT_EQ(devices->count("read", "/dev/video0"), 0);
        EXPECT_EQ(devices->open_handles(), 0);
    }
    EXPECT_FALSE(virtual_camera_writing(std::make_shared<FakeVideoDevices>()));
}

}  // namespace
}  // namespace veltrano::preview
