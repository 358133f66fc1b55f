#include "overlay_picture.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

#include <png.h>
#include <zlib.h>

#include "expected.hpp"
#include "platform/replace_file.hpp"
#include "platform/uuid.hpp"

namespace veltrano {

namespace {

constexpr std::size_t bytes_per_pixel = 4;

std::int64_t system_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool valid(const OverlayFrame& frame) {
    if (frame.width <= 0 || frame.height <= 0 ||
        static_cast<std::size_t>(frame.stride) <
            static_cast<std::size_t>(frame.width) * bytes_per_pixel)
        return false;
    return frame.pixels.size() >=
           static_cast<std::size_t>(frame.stride) * static_cast<std::size_t>(frame.height - 1) +
               static_cast<std::size_t>(frame.width) * bytes_per_pixel;
}

std::span<const std::uint8_t> row_of(const OverlayFrame& frame, int y) {
    return frame.pixels.subspan(
        static_cast<std::size_t>(frame.stride) * static_cast<std::size_t>(y),
        static_cast<std::size_t>(frame.width) * bytes_per_pixel);
}

bool transparent(std::span<const std::uint8_t> row) {
    return std::all_of(row.begin(), row.end(), [](std::uint8_t byte) { return byte == 0; });
}

// Premultiplied ARGB words as straight RGBA bytes. Most of an overlay is
// fully transparent rows: those are zeros either way.
void to_rgba(std::span<const std::uint8_t> in, std::uint8_t* out) {
    if (transparent(in)) {
        std::memset(out, 0, in.size());
        return;
    }
    for (std::size_t i = 0; i < in.size(); i += bytes_per_pixel) {
        std::uint32_t word = 0;
        std::memcpy(&word, in.data() + i, sizeof word);
        const std::uint32_t a = word >> 24;
        std::uint32_t r = (word >> 16) & 0xFF;
        std::uint32_t g = (word >> 8) & 0xFF;
        std::uint32_t b = word & 0xFF;
        if (a != 0 && a != 255) {
            r = std::min<std::uint32_t>(255, (r * 255 + a / 2) / a);
            g = std::min<std::uint32_t>(255, (g * 255 + a / 2) / a);
            b = std::min<std::uint32_t>(255, (b * 255 + a / 2) / a);
        }
        out[i] = static_cast<std::uint8_t>(r);
        out[i + 1] = static_cast<std::uint8_t>(g);
        out[i + 2] = static_cast<std::uint8_t>(b);
        out[i + 3] = static_cast<std::uint8_t>(a);
    }
}

// libpng reports errors through longjmp; the writer's state lives in a
// struct so nothing with a destructor is skipped over.
struct PngWrite {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<std::uint8_t>* out = nullptr;
    ~PngWrite() { png_destroy_write_struct(&png, &info); }
};

void append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void no_flush(png_structp) {}

std::optional<std::int64_t> file_mtime(const std::filesystem::path& file) {
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(file, ec);
    if (ec)
        return std::nullopt;
    const auto system = std::chrono::file_clock::to_sys(time);
    return std::chrono::floor<std::chrono::seconds>(system).time_since_epoch().count();
}

}  // namespace

std::int64_t next_picture_mtime(std::optional<std::int64_t> last, std::int64_t now) {
    if (!last || now > *last)
        return now;
    return *last + 1;
}

Result<std::vector<std::uint8_t>> encode_overlay_png(const OverlayFrame& frame) {
    if (!valid(frame))
        return Error{"the overlay picture has no valid size"};
    std::vector<std::uint8_t> out;
    out.reserve(std::size_t{1} << 18);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(frame.width) * bytes_per_pixel);
    PngWrite w;
    w.out = &out;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (w.png == nullptr)
        return Error{"the PNG writer could not start"};
    w.info = png_create_info_struct(w.png);
    if (w.info == nullptr)
        return Error{"the PNG writer could not start"};
    if (setjmp(png_jmpbuf(w.png)))
        return Error{"the overlay picture could not be encoded"};
    png_set_write_fn(w.png, &out, &append, &no_flush);
    // Speed matters more than bytes for a file rewritten on every change:
    // the fastest level with no filter encodes a mostly transparent 1080p
    // frame in about half the time of the SUB filter, and smaller; run-length
    // matching only (Z_RLE) was slower and several times larger.
    png_set_compression_level(w.png, 1);
    png_set_compression_strategy(w.png, Z_DEFAULT_STRATEGY);
    png_set_filter(w.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(w.png, w.info, static_cast<png_uint_32>(frame.width),
                 static_cast<png_uint_32>(frame.height), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(w.png, w.info);
    for (int y = 0; y < frame.height; ++y) {
        to_rgba(row_of(frame, y), row.data());
        png_write_row(w.png, row.data());
    }
    png_write_end(w.png, nullptr);
    return out;
}

OverlayPictureFile::OverlayPictureFile(std::filesystem::path file, Clock clock)
    : file_(std::move(file)), clock_(clock ? std::move(clock) : Clock(&system_seconds)) {
    // A picture left by an earlier run may carry a later stamp than the clock.
    last_mtime_ = file_mtime(file_);
}

Result<bool> OverlayPictureFile::write(const OverlayFrame& frame) {
    if (!valid(frame))
        return Error{"the overlay picture has no valid size"};
    if (unchanged(frame))
        return false;
    auto png = encode_overlay_png(frame);
    if (!png)
        return Error{std::move(png.error())};
    if (auto stored = store(frame, *png); !stored)
        return Error{std::move(stored.error())};
    return true;
}

bool OverlayPictureFile::unchanged(const OverlayFrame& frame) const {
    if (!valid(frame) || frame.width != width_ || frame.height != height_)
        return false;
    const std::size_t row_bytes = static_cast<std::size_t>(frame.width) * bytes_per_pixel;
    for (int y = 0; y < frame.height; ++y) {
        const auto row = row_of(frame, y);
        if (std::memcmp(row.data(), last_.data() + row_bytes * static_cast<std::size_t>(y),
                        row_bytes) != 0)
            return false;
    }
    return true;
}

void OverlayPictureFile::forget_last() {
    width_ = 0;
    height_ = 0;
    last_.clear();
}

Result<void> OverlayPictureFile::store(const OverlayFrame& frame,
                                       std::span<const std::uint8_t> png) {
    if (!valid(frame))
        return Error{"the overlay picture has no valid size"};
    const std::int64_t mtime = next_picture_mtime(last_mtime_, clock_());
    // A name no earlier, interrupted write can have left behind.
    const auto unique = platform::random_uuid();
    const std::string temporary =
        "." + file_.filename().string() + "-" + (unique ? *unique : std::to_string(mtime)) + ".tmp";
    // No flush to disk: the picture is rewritten on every change and only
    // matters while this run draws it; the rename alone keeps readers from
    // ever seeing half a file.
    auto written = platform::replace_file(
        file_, temporary, std::as_bytes(png),
        platform::ReplaceOptions{
            .mode = 0600, .exact_mode = true, .modified_seconds = mtime, .flush = false});
    if (!written) {
        // Nothing counts as written: the next frame is written whatever it holds.
        forget_last();
        return Error{"The overlay picture could not be written: " + written.error()};
    }
    last_mtime_ = mtime;
    width_ = frame.width;
    height_ = frame.height;
    const std::size_t row_bytes = static_cast<std::size_t>(frame.width) * bytes_per_pixel;
    last_.resize(row_bytes * static_cast<std::size_t>(frame.height));
    for (int y = 0; y < frame.height; ++y) {
        const auto row = row_of(frame, y);
        std::memcpy(last_.data() + row_bytes * static_cast<std::size_t>(y), row.data(), row_bytes);
    }
    return {};
}

}  // namespace veltrano
