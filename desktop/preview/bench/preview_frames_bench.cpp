// The live preview's cost per frame, printed rather than asserted: one
// 1920 x 1080 NV12 frame read from a shared-memory section and converted to
// 640 x 360 RGBA, as the preview session reads it (the section opened and
// checked on every call, the frame copied out of it into a buffer kept
// between calls). The page asks up to 15 times a second; the budget is 4 ms a
// frame.
// Beside it: the same read into a fresh buffer on every call, and what
// copying one frame out of the section costs alone.
// Then the Linux source: one 1920 x 1080 frame of each format a video device
// may report (YUYV, NV12, YU12) read through the device layer from a
// stand-in whose read copies the frame as the kernel's does, and converted to
// 640 x 360; beside each, the conversion alone.
// Run: preview_frames_bench [frames]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "device_frames.hpp"
#include "fake_video_devices.hpp"
#include "platform/shared_memory.hpp"
#include "preview_frames.hpp"
#include "virtual_camera_writer.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

struct Summary {
    double mean_ms = 0;
    double p50_ms = 0;
    double p99_ms = 0;
    double max_ms = 0;
};

Summary summarise(std::vector<double> samples_us) {
    std::sort(samples_us.begin(), samples_us.end());
    double total = 0;
    for (const double sample : samples_us) {
        total += sample;
    }
    const auto at = [&](double q) {
        const auto index = static_cast<std::size_t>(q * static_cast<double>(samples_us.size()));
        return samples_us[std::min(samples_us.size() - 1, index)] / 1000;
    };
    return {total / static_cast<double>(samples_us.size()) / 1000, at(0.50), at(0.99),
            samples_us.back() / 1000};
}

void print(const char* what, const Summary& s) {
    fmt::print("  {:<30} mean {:7.3f} ms   p50 {:7.3f} ms   p99 {:7.3f} ms   max {:7.3f} ms\n",
               what, s.mean_ms, s.p50_ms, s.p99_ms, s.max_ms);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace veltrano;
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 600;

    preview::test_support::VirtualCameraWriter writer(1920, 1080);
    // A pattern in every slot so that no page is the kernel's shared zero page.
    for (int slot = 0; slot < 3; ++slot) {
        writer.fill(slot, {126, 128, 128});
        for (std::uint32_t y = 0; y < 1080; y += 7) {
            for (std::uint32_t x = 0; x < 1920; x += 5) {
                writer.set_pixel(
                    slot, x, y,
                    {static_cast<std::uint8_t>(16 + (x + y) % 220),
                     static_cast<std::uint8_t>(x % 256), static_cast<std::uint8_t>(y % 256)});
            }
        }
    }

    std::size_t answered_bytes = 0;
    // The writer moves on between requests, as OBS does.
    const auto read_all = [&](preview::FrameBuffer* buffer, std::vector<double>& samples) {
        for (int i = 0; i < frames; ++i) {
            writer.set_frame_sequence(static_cast<std::uint32_t>(i));
            writer.set_write_count(static_cast<std::uint32_t>(i));
            const auto start = Clock::now();
            const auto answer =
                preview::read_preview_frame({.section = writer.name(), .buffer = buffer});
            samples.push_back(micros(Clock::now() - start));
            if (!answer || answer->empty()) {
                std::fprintf(stderr, "no frame: %s\n",
                             answer ? "empty answer" : answer.error().c_str());
                return std::size_t{0};
            }
            answered_bytes = answer->size();
        }
        return answered_bytes;
    };
    std::vector<double> kept_us;
    preview::FrameBuffer buffer;
    if (read_all(&buffer, kept_us) == 0) {
        return 1;
    }
    std::vector<double> read_us;
    if (read_all(nullptr, read_us) == 0) {
        return 1;
    }

    std::vector<double> copy_us;
    unsigned checksum = 0;
    std::vector<std::byte> frame(writer.frame_size());
    for (int i = 0; i < frames; ++i) {
        const auto start = Clock::now();
        auto section = platform::SharedMemory::open_read_only(writer.name());
        if (!section) {
            std::fprintf(stderr, "%s\n", section.error().c_str());
            return 1;
        }
        const std::uint64_t first = writer.slot_offsets()[static_cast<std::size_t>(i % 3)] + 32;
        const auto got = section->read_at(first, frame);
        if (!got || *got != frame.size()) {
            std::fprintf(stderr, "short copy\n");
            return 1;
        }
        checksum += std::to_integer<unsigned>(frame[static_cast<std::size_t>(i) % frame.size()]);
        copy_us.push_back(micros(Clock::now() - start));
    }

    const Summary read = summarise(kept_us);
    fmt::print("preview frame 1920x1080 -> 640x360 ({} bytes), {} frames, budget 4 ms a frame\n",
               answered_bytes, frames);
    print("read and convert", read);
    print("fresh buffer on every call", summarise(read_us));
    print("of which: copy one frame", summarise(copy_us));
    fmt::print("  at 15 frames a second: {:.2f}% of one core (checksum {})\n",
               read.mean_ms * 15 / 10, checksum % 10);

    fmt::print("preview frame from a video device 1920x1080 -> 640x360, {} frames a format\n",
               frames);
    using preview::PixelLayout;
    for (const auto& [pixels, name] :
         {std::pair{PixelLayout::yuyv, "YUYV"}, std::pair{PixelLayout::nv12, "NV12"},
          std::pair{PixelLayout::yu12, "YU12"}}) {
        const preview::FrameLayout layout{pixels, 1920, 1080,
                                          preview::minimum_stride(pixels, 1920)};
        preview::test_support::TestFrame picture(layout, {126, 128, 128});
        for (std::uint32_t y = 0; y < 1080; y += 7) {
            for (std::uint32_t x = 0; x < 1920; x += 5) {
                picture.set_pixel(
                    x, y,
                    {static_cast<std::uint8_t>(16 + (x + y) % 220),
                     static_cast<std::uint8_t>(x % 256), static_cast<std::uint8_t>(y % 256)});
            }
        }
        auto devices = std::make_shared<preview::test_support::FakeVideoDevices>();
        preview::test_support::FakeVideoDevice device;
        device.node = "/dev/video0";
        device.format = preview::test_support::video_format(pixels, 1920, 1080);
        devices->add(device);
        preview::CameraDevice camera(devices);
        std::vector<double> device_us;
        std::vector<double> convert_us;
        const std::span<const std::uint8_t> bytes{
            reinterpret_cast<const std::uint8_t*>(picture.bytes().data()), picture.bytes().size()};
        for (int i = 0; i < frames; ++i) {
            devices->device("/dev/video0").frames.push_back(picture.bytes());
            devices->clear_calls();
            auto start = Clock::now();
            const auto answer = preview::read_device_frame(camera);
            device_us.push_back(micros(Clock::now() - start));
            if (!answer || answer->size() != 921'612) {
                std::fprintf(stderr, "no %s frame: %s\n", name,
                             answer ? "wrong size" : answer.error().c_str());
                return 1;
            }
            start = Clock::now();
            const auto converted = preview::convert_frame(layout, bytes, 0);
            convert_us.push_back(micros(Clock::now() - start));
            checksum += static_cast<unsigned char>(converted[12 + i % 1000]);
        }
        print(fmt::format("{} read and convert", name).c_str(), summarise(device_us));
        print(fmt::format("{} of which: convert", name).c_str(), summarise(convert_us));
    }
    fmt::print("  (checksum {})\n", checksum % 10);
    return 0;
}
