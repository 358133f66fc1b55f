/*
 * Turns one whole YUV frame into the RGBA `PreviewFrame` the page draws. `convert_frame` first
 * checks that the span holds a whole frame, then hands `sample_frame` a per-row sampler that knows
 * where that layout keeps a pixel's Y, Cb and Cr. `sample_frame` writes the 12-byte header, maps
 * each output pixel to its nearest source pixel, and colours it with `put_pixel`'s fixed-point
 * formula. `FrameBuffer` keeps one allocation between reads and replaces it only when a larger
 * frame arrives.
 */
#include "frame_conversion.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace veltrano::preview {

namespace {

// Writes the least significant byte first (little-endian) and returns the cursor just past the
// four bytes; for example 640 (0x280) becomes 80 02 00 00.
char* put_u32(char* out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        *out++ = static_cast<char>((value >> shift) & 0xFF);
    }
    return out;
}

std::uint8_t clamp_channel(std::int32_t value) {
    return static_cast<std::uint8_t>(std::clamp<std::int32_t>(value, 0, 255));
}

[[gnu::always_inline]] inline void put_pixel(char*& cursor, std::int32_t y, std::int32_t cb,
                                             std::int32_t cr) {
    // The constant folds the luma offset and a rounding half into one term: 298 * 16 - 128 = 4640.
    // Worked example: y = 16 with neutral chroma gives c = 128, and 128 >> 8 = 0 (black); y = 235
    // gives 70030 - 4640 = 65390, and 65390 >> 8 = 255 (white).
    const std::int32_t c = 298 * y - 4640;
    const std::int32_t d = cb - 128;
    const std::int32_t e = cr - 128;
    // >> on a negative value rounds down (towards minus infinity), as wanted.
    cursor[0] = static_cast<char>(clamp_channel((c + 459 * e) >> 8));
    cursor[1] = static_cast<char>(clamp_channel((c - 55 * d - 136 * e) >> 8));
    cursor[2] = static_cast<char>(clamp_channel((c + 541 * d) >> 8));
    // Alpha is always opaque.
    cursor[3] = static_cast<char>(0xFF);
    cursor += 4;
}

// Walks the output pixels: for each output row, `row(sy)` gives the row's
// sampler for source row sy, which `pixel(cursor, sx)` then asks for each
// output column's source column sx. One loop for every layout; the layouts
// differ only in where a sample's three bytes lie.
template <class Row>
std::string sample_frame(std::uint32_t frame_width, std::uint32_t frame_height,
                         std::uint32_t sequence, Row row) {
    const PreviewSize out = fit_preview_size(frame_width, frame_height);
    // Allocated once at its final size and filled in place.
    std::string answer(12 + std::size_t{out.width} * out.height * 4, '\0');
    char* cursor = answer.data();
    cursor = put_u32(cursor, out.width);
    cursor = put_u32(cursor, out.height);
    cursor = put_u32(cursor, sequence);

    // `fit_preview_size` never yields a width above 640, so this array holds every output column.
    // Each source column is computed once per frame instead of once per pixel, and it always stays
    // below `frame_width` because x < out.width; for example a 1920-wide source at 640 wide maps x
    // = 1 to column 3.
    std::array<std::uint32_t, max_preview_width> source_column{};
    for (std::uint64_t x = 0; x < out.width; ++x) {
        source_column[x] = static_cast<std::uint32_t>(x * frame_width / out.width);
    }
    for (std::uint64_t y = 0; y < out.height; ++y) {
        // The source row is computed the same way, in 64-bit, so `y * frame_height` cannot
        // overflow.
        const auto pixel = row(static_cast<std::uint32_t>(y * frame_height / out.height));
        for (std::uint32_t x = 0; x < out.width; ++x) {
            pixel(cursor, source_column[x]);
        }
    }
    return answer;
}

}  // namespace

std::span<std::uint8_t> FrameBuffer::hold(std::size_t size) {
    // The buffer only grows, never shrinks. When it grows, the old bytes are dropped and the new
    // memory is left uninitialised, since every read overwrites it.
    if (capacity_ < size) {
        bytes_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        capacity_ = size;
    }
    return {bytes_.get(), size};
}

PreviewSize fit_preview_size(std::uint32_t frame_width, std::uint32_t frame_height) {
    // Takes the smaller of the two fit ratios, capped at 1 so small frames are never enlarged. For
    // example, 1280 x 1024 gives min(0.5, 0.3516, 1) = 0.3516, which yields 450 x 360; 1920 x 1080
    // gives exactly 640 x 360.
    const double scale = std::min({static_cast<double>(max_preview_width) / frame_width,
                                   static_cast<double>(max_preview_height) / frame_height, 1.0});
    const auto side = [](double value) {
        return static_cast<std::uint32_t>(std::max(1.0, std::round(value)));
    };
    return {side(frame_width * scale), side(scale * frame_height)};
}

Rgb bt709_to_rgb(std::uint8_t y, std::uint8_t cb, std::uint8_t cr) {
    // Runs the single sample through `put_pixel` in a scratch buffer, so a lone sample gets
    // exactly the same colour as frame conversion gives it.
    std::array<char, 4> pixel{};
    char* cursor = pixel.data();
    put_pixel(cursor, y, cb, cr);
    return {static_cast<std::uint8_t>(pixel[0]), static_cast<std::uint8_t>(pixel[1]),
            static_cast<std::uint8_t>(pixel[2])};
}

std::uint64_t minimum_stride(PixelLayout pixels, std::uint32_t width) {
    // In yuyv each pixel takes two bytes (a Y plus half of a Cb/Cr pair); in the planar layouts
    // the luma line takes one byte per pixel.
    return pixels == PixelLayout::yuyv ? 2 * std::uint64_t{width} : width;
}

std::uint64_t frame_bytes(const FrameLayout& layout) {
    // For example, nv12 at 1920 x 1080 with stride 1920: 2073600 luma bytes plus 1920 * 540 chroma
    // bytes = 3110400.
    const std::uint64_t plane = layout.stride * layout.height;
    switch (layout.pixels) {
        case PixelLayout::nv12:
            return plane + layout.stride * (layout.height / 2);
        case PixelLayout::yu12:
            // Both chroma planes of yu12 have half the stride and half the height.
            return plane + 2 * (layout.stride / 2) * (layout.height / 2);
        case PixelLayout::yuyv:
            return plane;
    }
    return plane;
}

std::string convert_frame(const FrameLayout& layout, std::span<const std::uint8_t> frame,
                          std::uint32_t sequence) {
    if (frame.size() < frame_bytes(layout)) {
        return {};  // not a whole frame: nothing to show
    }
    // Every index below lies inside the frame: sx < width, sy < height, and
    // the chroma of column sx is taken at sx with its lowest bit cleared.
    const std::uint8_t* base = frame.data();
    const std::uint64_t stride = layout.stride;
    const std::uint64_t luma_plane = stride * layout.height;
    switch (layout.pixels) {
        case PixelLayout::nv12:
            return sample_frame(layout.width, layout.height, sequence, [&](std::uint32_t sy) {
                // In nv12, one interleaved chroma line serves two luma lines, so the chroma row is
                // sy / 2.
                const std::uint8_t* luma = base + sy * stride;
                const std::uint8_t* chroma = base + luma_plane + (sy / 2) * stride;
                return [luma, chroma](char*& cursor, std::uint32_t sx) {
                    // Clearing the low bit finds the even offset where the Cb of the pair sits,
                    // with its Cr right after; columns 4 and 5 both read bytes 4 and 5.
                    const std::uint32_t pair = sx & ~1u;
                    put_pixel(cursor, luma[sx], chroma[pair], chroma[pair + 1]);
                };
            });
        case PixelLayout::yu12: {
            const std::uint64_t chroma_stride = stride / 2;
            const std::uint64_t chroma_plane = chroma_stride * (layout.height / 2);
            return sample_frame(layout.width, layout.height, sequence, [&](std::uint32_t sy) {
                const std::uint8_t* luma = base + sy * stride;
                const std::uint8_t* cb = base + luma_plane + (sy / 2) * chroma_stride;
                // The Cr plane starts right after the whole Cb plane.
                const std::uint8_t* cr = cb + chroma_plane;
                return [luma, cb, cr](char*& cursor, std::uint32_t sx) {
                    put_pixel(cursor, luma[sx], cb[sx / 2], cr[sx / 2]);
                };
            });
        }
        case PixelLayout::yuyv:
            return sample_frame(layout.width, layout.height, sequence, [&](std::uint32_t sy) {
                const std::uint8_t* line = base + sy * stride;
                return [line](char*& cursor, std::uint32_t sx) {
                    // Each 4-byte group covers two pixels. For example, sx = 5 uses the group at
                    // byte 8, takes its Y from group[2] (byte 10), and takes the shared Cb and Cr
                    // from bytes 9 and 11.
                    const std::uint8_t* group = line + 2 * std::uint64_t{sx & ~1u};
                    put_pixel(cursor, group[std::size_t{2} * (sx & 1u)], group[1], group[3]);
                };
            });
    }
    // Reached only for a value outside the three layouts, and answers empty like a short frame.
    return {};
}

}  // namespace veltrano::preview
