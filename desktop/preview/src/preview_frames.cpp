#include "preview_frames.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>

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

constexpr std::uint32_t frames_available = 2;
constexpr std::uint32_t min_side = 2;
constexpr std::uint32_t max_side = 8192;

constexpr std::string_view unavailable = "The live video frame is unavailable.";
constexpr std::string_view unsupported_size = "OBS returned an unsupported video size.";
constexpr std::string_view invalid_buffer = "OBS returned an invalid video buffer.";

std::uint32_t from_little_endian(std::uint32_t value) {
    if constexpr (std::endian::native == std::endian::big) {
        return std::byteswap(value);
    }
    return value;
}

// The writer is another process changing these words at any time: each one is
// loaded exactly once, as a whole.
std::uint32_t load_u32(const std::byte* at) {
    return from_little_endian(
        __atomic_load_n(reinterpret_cast<const std::uint32_t*>(at), __ATOMIC_RELAXED));
}

// Reads of a mapped view, each checked against the view's length.
class ViewReader {
  public:
    // Reads the first `length` bytes of `view` (which holds at least that many).
    ViewReader(const platform::SharedMemoryView& view, std::uint64_t length)
        : data_(view.data()), size_(std::min(view.size(), length)) {}

    bool has_u32(std::uint64_t offset) const {
        return offset % 4 == 0 && offset <= size_ && size_ - offset >= 4;
    }
    std::uint32_t u32(std::uint64_t offset) const { return load_u32(data_ + offset); }

    // The `length` bytes from `offset` on, or null when any lies outside the view.
    const std::uint8_t* bytes(std::uint64_t offset, std::uint64_t length) const {
        if (offset > size_ || size_ - offset < length) {
            return nullptr;
        }
        return reinterpret_cast<const std::uint8_t*>(data_ + offset);
    }

  private:
    const std::byte* data_;
    std::uint64_t size_;
};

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

}  // namespace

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
    FrameMapping* kept = options.mapping;
    auto section = platform::SharedMemory::open_read_only(options.section);
    if (!section) {
        if (kept != nullptr) {
            kept->reset();  // the camera stopped: let its memory go
        }
        return std::string();  // the camera is not running
    }
    // The size now bounds every read below, whichever mapping serves it: the
    // writer may have shrunk the section since it was mapped, and a page
    // beyond its end faults when touched.
    const auto status = section->status();
    if (!status) {
        return std::unexpected(std::string(unavailable));
    }
    if (kept != nullptr && (kept->device_ != status->device || kept->inode_ != status->inode)) {
        kept->reset();  // another section under the same name
    }

    // A view of at least `length` bytes from the start of the section, or
    // null when the section is shorter or cannot be mapped.
    platform::SharedMemoryView fresh;
    const auto view_of = [&](std::uint64_t length) -> const platform::SharedMemoryView* {
        if (status->size < length) {
            return nullptr;
        }
        if (kept != nullptr && kept->view_.size() >= length) {
            return &kept->view_;
        }
        auto mapped = section->map(length);
        if (!mapped) {
            return nullptr;
        }
        if (kept == nullptr) {
            fresh = std::move(*mapped);
            return &fresh;
        }
        kept->device_ = status->device;
        kept->inode_ = status->inode;
        kept->view_ = std::move(*mapped);
        return &kept->view_;
    };

    std::uint32_t frame_width = 0;
    std::uint32_t frame_height = 0;
    std::array<std::uint64_t, 3> slot_offsets{};
    {
        const auto* header = view_of(header_size);
        if (header == nullptr) {
            return std::unexpected(std::string(unavailable));
        }
        const ViewReader read(*header, header_size);
        if (read.u32(queue_state_at) != frames_available) {
            return std::string();
        }
        frame_width = read.u32(frame_width_at);
        frame_height = read.u32(frame_height_at);
        for (std::size_t slot = 0; slot < slot_offsets.size(); ++slot) {
            slot_offsets[slot] = read.u32(slot_offsets_at + 4 * slot);
        }
    }

    const auto side_ok = [](std::uint32_t side) {
        return side >= min_side && side <= max_side && side % 2 == 0;
    };
    if (!side_ok(frame_width) || !side_ok(frame_height)) {
        return std::unexpected(std::string(unsupported_size));
    }
    const PreviewSize out = fit_preview_size(frame_width, frame_height);

    const std::uint64_t width = frame_width;
    const std::uint64_t height = frame_height;
    const std::uint64_t frame_size = width * height + (width * height) / 2;
    const std::uint64_t max_slot_offset = 2 * frame_size + 288;
    for (const std::uint64_t offset : slot_offsets) {
        if (offset < header_size || offset > max_slot_offset) {
            return std::unexpected(std::string(invalid_buffer));
        }
    }

    const std::uint64_t view_length =
        *std::max_element(slot_offsets.begin(), slot_offsets.end()) + slot_header_size + frame_size;
    const auto* frames = view_of(view_length);
    if (frames == nullptr) {
        return std::unexpected(std::string(unavailable));
    }
    const ViewReader read(*frames, view_length);
    if (!read.has_u32(frame_sequence_at) || !read.has_u32(write_count_at) ||
        !read.has_u32(queue_state_at)) {
        return std::unexpected(std::string(unavailable));
    }

    const std::uint32_t frame_sequence = read.u32(frame_sequence_at);
    const std::uint64_t frame_start = slot_offsets[frame_sequence % 3] + slot_header_size;

    // Allocated once at its final size and filled in place.
    std::string answer(12 + std::size_t{out.width} * out.height * 4, '\0');
    char* cursor = answer.data();
    cursor = put_u32(cursor, out.width);
    cursor = put_u32(cursor, out.height);
    cursor = put_u32(cursor, frame_sequence);

    // Source columns of the output columns; the widest one bounds each row's reads.
    std::array<std::uint32_t, max_preview_width> source_column{};
    for (std::uint64_t x = 0; x < out.width; ++x) {
        source_column[x] = static_cast<std::uint32_t>(x * width / out.width);
    }
    const std::uint64_t row_reach = std::uint64_t{source_column[out.width - 1]} + 1;
    const std::uint64_t chroma_reach =
        (std::uint64_t{source_column[out.width - 1]} & ~std::uint64_t{1}) + 2;
    const std::uint64_t chroma_start = frame_start + height * width;
    for (std::uint64_t y = 0; y < out.height; ++y) {
        const std::uint64_t sy = y * height / out.height;
        const std::uint8_t* luma = read.bytes(frame_start + sy * width, row_reach);
        const std::uint8_t* chroma = read.bytes(chroma_start + (sy / 2) * width, chroma_reach);
        if (luma == nullptr || chroma == nullptr) {
            return std::unexpected(std::string(unavailable));
        }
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

    if (options.after_copy) {
        options.after_copy();
    }
    // The counters must be read after every pixel load above.
    std::atomic_thread_fence(std::memory_order_acquire);
    const std::uint32_t write_count = read.u32(write_count_at);
    if (static_cast<std::uint32_t>(write_count - frame_sequence) >= 3) {
        return std::string();  // the writer reused the slot during the copy
    }
    if (read.u32(queue_state_at) != frames_available) {
        return std::string();
    }
    return answer;
}

}  // namespace veltrano::preview
