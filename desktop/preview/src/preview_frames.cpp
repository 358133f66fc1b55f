#include "preview_frames.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <span>

#include "platform/shared_memory.hpp"

namespace veltrano::preview {

namespace {

constexpr std::uint64_t header_size = 80;
constexpr std::uint64_t slot_header_size = 32;

// Header fields (byte offsets).
constexpr std::uint64_t write_count_at = 0;
constexpr std::uint64_t frame_sequence_at = 4;
constexpr std::uint64_t queue_state_at = 8;
constexpr std::uint64_t slot_offsets_at = 12;
constexpr std::uint64_t frame_width_at = 28;
constexpr std::uint64_t frame_height_at = 32;
// The counters that the re-check after the copy reads again.
constexpr std::uint64_t counters_size = 12;

constexpr std::uint32_t frames_available = 2;
constexpr std::uint32_t min_side = 2;
constexpr std::uint32_t max_side = 8192;

constexpr std::string_view unavailable = "The live video frame is unavailable.";
constexpr std::string_view unsupported_size = "OBS returned an unsupported video size.";
constexpr std::string_view invalid_buffer = "OBS returned an invalid video buffer.";

// A little-endian 32-bit value of a copied header.
std::uint32_t u32_at(std::span<const std::byte> bytes, std::uint64_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    if constexpr (std::endian::native == std::endian::big) {
        value = std::byteswap(value);
    }
    return value;
}

char* put_u32(char* out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        *out++ = static_cast<char>((value >> shift) & 0xFF);
    }
    return out;
}

std::uint8_t clamp_channel(std::int32_t value) {
    return static_cast<std::uint8_t>(std::clamp<std::int32_t>(value, 0, 255));
}

[[gnu::always_inline]] inline Rgb convert(std::int32_t y, std::int32_t cb, std::int32_t cr) {
    const std::int32_t c = 298 * y - 4640;
    const std::int32_t d = cb - 128;
    const std::int32_t e = cr - 128;
    // >> on a negative value rounds down (towards minus infinity), as wanted.
    return {clamp_channel((c + 459 * e) >> 8), clamp_channel((c - 55 * d - 136 * e) >> 8),
            clamp_channel((c + 541 * d) >> 8)};
}

// The `PreviewFrame` of one NV12 frame held whole in `frame`.
std::string convert_nv12(std::span<const std::uint8_t> frame, std::uint32_t frame_width,
                         std::uint32_t frame_height, std::uint32_t sequence) {
    const PreviewSize out = fit_preview_size(frame_width, frame_height);
    const std::uint64_t width = frame_width;
    const std::uint64_t height = frame_height;

    // Allocated once at its final size and filled in place.
    std::string answer(12 + std::size_t{out.width} * out.height * 4, '\0');
    char* cursor = answer.data();
    cursor = put_u32(cursor, out.width);
    cursor = put_u32(cursor, out.height);
    cursor = put_u32(cursor, sequence);

    // Source columns of the output columns.
    std::array<std::uint32_t, max_preview_width> source_column{};
    for (std::uint64_t x = 0; x < out.width; ++x) {
        source_column[x] = static_cast<std::uint32_t>(x * width / out.width);
    }
    const std::uint8_t* chroma_plane = frame.data() + height * width;
    for (std::uint64_t y = 0; y < out.height; ++y) {
        const std::uint64_t sy = y * height / out.height;
        // Every index below stays inside its row: sx < width and the chroma
        // pair starts at an even column below width.
        const std::uint8_t* luma = frame.data() + sy * width;
        const std::uint8_t* chroma = chroma_plane + (sy / 2) * width;
        for (std::uint32_t x = 0; x < out.width; ++x) {
            const std::uint32_t sx = source_column[x];
            const std::uint32_t pair = sx & ~1u;
            const Rgb rgb = convert(luma[sx], chroma[pair], chroma[pair + 1]);
            cursor[0] = static_cast<char>(rgb.r);
            cursor[1] = static_cast<char>(rgb.g);
            cursor[2] = static_cast<char>(rgb.b);
            cursor[3] = static_cast<char>(0xFF);
            cursor += 4;
        }
    }
    return answer;
}

}  // namespace

std::span<std::uint8_t> FrameBuffer::hold(std::size_t size) {
    if (capacity_ < size) {
        bytes_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        capacity_ = size;
    }
    return {bytes_.get(), size};
}

PreviewSize fit_preview_size(std::uint32_t frame_width, std::uint32_t frame_height) {
    const double scale = std::min({static_cast<double>(max_preview_width) / frame_width,
                                   static_cast<double>(max_preview_height) / frame_height, 1.0});
    const auto side = [](double value) {
        return static_cast<std::uint32_t>(std::max(1.0, std::round(value)));
    };
    return {side(frame_width * scale), side(scale * frame_height)};
}

Rgb bt709_to_rgb(std::uint8_t y, std::uint8_t cb, std::uint8_t cr) {
    return convert(y, cb, cr);
}

std::expected<std::string, std::string> read_preview_frame(const FrameReadOptions& options) {
    auto section = platform::SharedMemory::open_read_only(options.section);
    if (!section) {
        if (options.buffer != nullptr) {
            options.buffer->reset();  // the camera stopped: let its memory go
        }
        return std::string();  // the camera is not running, or not ours to read
    }
    // Everything is copied out of the section through the kernel: the writer
    // may shrink it at any moment, and a short copy is then an error where a
    // touched page beyond its end would end the process.
    std::array<std::byte, header_size> header{};
    const auto header_read = section->read_at(0, header);
    if (!header_read || *header_read < header.size()) {
        return std::unexpected(std::string(unavailable));
    }
    if (u32_at(header, queue_state_at) != frames_available) {
        return std::string();
    }
    const std::uint32_t frame_width = u32_at(header, frame_width_at);
    const std::uint32_t frame_height = u32_at(header, frame_height_at);
    const auto side_ok = [](std::uint32_t side) {
        return side >= min_side && side <= max_side && side % 2 == 0;
    };
    if (!side_ok(frame_width) || !side_ok(frame_height)) {
        return std::unexpected(std::string(unsupported_size));
    }

    const std::uint64_t pixels = std::uint64_t{frame_width} * frame_height;
    const std::uint64_t frame_size = pixels + pixels / 2;
    const std::uint64_t max_slot_offset = 2 * frame_size + 288;
    std::array<std::uint64_t, 3> slot_offsets{};
    for (std::size_t slot = 0; slot < slot_offsets.size(); ++slot) {
        slot_offsets[slot] = u32_at(header, slot_offsets_at + 4 * slot);
        if (slot_offsets[slot] < header_size || slot_offsets[slot] > max_slot_offset) {
            return std::unexpected(std::string(invalid_buffer));
        }
    }
    // The section must hold every slot whole, as the writer laid it out.
    const std::uint64_t section_length =
        *std::max_element(slot_offsets.begin(), slot_offsets.end()) + slot_header_size + frame_size;
    const auto status = section->status();
    if (!status || status->size < section_length) {
        return std::unexpected(std::string(unavailable));
    }

    const std::uint32_t frame_sequence = u32_at(header, frame_sequence_at);
    const std::uint64_t frame_start = slot_offsets[frame_sequence % 3] + slot_header_size;
    if (options.before_copy) {
        options.before_copy();
    }
    FrameBuffer own;
    FrameBuffer& buffer = options.buffer != nullptr ? *options.buffer : own;
    const std::span<std::uint8_t> frame = buffer.hold(static_cast<std::size_t>(frame_size));
    const auto frame_read = section->read_at(frame_start, std::as_writable_bytes(frame));
    if (!frame_read || *frame_read < frame.size()) {
        return std::unexpected(std::string(unavailable));  // shrunk since its size was checked
    }
    std::string answer = convert_nv12(frame, frame_width, frame_height, frame_sequence);

    if (options.after_copy) {
        options.after_copy();
    }
    std::array<std::byte, counters_size> counters{};
    const auto counters_read = section->read_at(0, counters);
    if (!counters_read || *counters_read < counters.size()) {
        return std::unexpected(std::string(unavailable));
    }
    const std::uint32_t write_count = u32_at(counters, write_count_at);
    if (static_cast<std::uint32_t>(write_count - frame_sequence) >= 3) {
        return std::string();  // the writer reused the slot during the copy
    }
    if (u32_at(counters, queue_state_at) != frames_available) {
        return std::string();
    }
    return answer;
}

}  // namespace veltrano::preview
