#include "preview_frames.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <optional>
#include <span>

#include "expected.hpp"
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

// A little-endian 32-bit value of a copied header.
std::uint32_t u32_at(std::span<const std::byte> bytes, std::uint64_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    if constexpr (std::endian::native == std::endian::big) {
        value = std::byteswap(value);
    }
    return value;
}

// Where the newest frame lies in the section, as its header tells.
struct FramePlace {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t sequence = 0;
    std::uint64_t start = 0;
    std::uint64_t size = 0;
};

// The newest frame's place; none while the writer offers no frame. Fails when
// the header cannot be read or is not one the writer lays out.
Result<std::optional<FramePlace>> find_frame(const platform::SharedMemory& section) {
    // Everything is copied out of the section through the kernel: the writer
    // may shrink it at any moment, and a short copy is then an error where a
    // touched page beyond its end would end the process.
    std::array<std::byte, header_size> header{};
    const auto header_read = section.read_at(0, header);
    if (!header_read || *header_read < header.size()) {
        return Error{frame_unavailable_message};
    }
    if (u32_at(header, queue_state_at) != frames_available) {
        return std::nullopt;
    }
    const std::uint32_t frame_width = u32_at(header, frame_width_at);
    const std::uint32_t frame_height = u32_at(header, frame_height_at);
    if (!supported_frame_side(frame_width) || !supported_frame_side(frame_height)) {
        return Error{unsupported_video_size_message};
    }

    const std::uint64_t pixels = std::uint64_t{frame_width} * frame_height;
    const std::uint64_t frame_size = pixels + pixels / 2;
    const std::uint64_t max_slot_offset = 2 * frame_size + 288;
    std::array<std::uint64_t, 3> slot_offsets{};
    for (std::size_t slot = 0; slot < slot_offsets.size(); ++slot) {
        slot_offsets[slot] = u32_at(header, slot_offsets_at + 4 * slot);
        if (slot_offsets[slot] < header_size || slot_offsets[slot] > max_slot_offset) {
            return Error{invalid_video_buffer_message};
        }
    }
    // The section must hold every slot whole, as the writer laid it out.
    const std::uint64_t section_length =
        *std::max_element(slot_offsets.begin(), slot_offsets.end()) + slot_header_size + frame_size;
    const auto status = section.status();
    if (!status || status->size < section_length) {
        return Error{frame_unavailable_message};
    }

    const std::uint32_t frame_sequence = u32_at(header, frame_sequence_at);
    return FramePlace{frame_width, frame_height, frame_sequence,
                      slot_offsets[frame_sequence % 3] + slot_header_size, frame_size};
}

// Whether the frame copied from slot `sequence` is still whole: the writer
// did not reuse its slot during the copy and still offers frames.
Result<bool> frame_kept(const platform::SharedMemory& section, std::uint32_t sequence) {
    std::array<std::byte, counters_size> counters{};
    const auto counters_read = section.read_at(0, counters);
    if (!counters_read || *counters_read < counters.size()) {
        return Error{frame_unavailable_message};
    }
    const std::uint32_t write_count = u32_at(counters, write_count_at);
    if (static_cast<std::uint32_t>(write_count - sequence) >= 3) {
        return false;  // the writer reused the slot during the copy
    }
    return u32_at(counters, queue_state_at) == frames_available;
}

}  // namespace

Result<std::string> read_preview_frame(const FrameReadOptions& options) {
    auto section = platform::SharedMemory::open_read_only(options.section);
    if (!section) {
        if (options.buffer != nullptr) {
            options.buffer->reset();  // the camera stopped: let its memory go
        }
        return std::string();  // the camera is not running, or not ours to read
    }
    const auto place = find_frame(*section);
    if (!place) {
        return Error{place.error()};
    }
    if (!*place) {
        return std::string();
    }
    const FramePlace& frame_place = **place;

    if (options.before_copy) {
        options.before_copy();
    }
    FrameBuffer own;
    FrameBuffer& buffer = options.buffer != nullptr ? *options.buffer : own;
    const std::span<std::uint8_t> frame = buffer.hold(static_cast<std::size_t>(frame_place.size));
    const auto frame_read = section->read_at(frame_place.start, std::as_writable_bytes(frame));
    if (!frame_read || *frame_read < frame.size()) {
        return Error{frame_unavailable_message};  // shrunk since its size was checked
    }
    std::string answer =
        convert_frame({PixelLayout::nv12, frame_place.width, frame_place.height, frame_place.width},
                      frame, frame_place.sequence);

    if (options.after_copy) {
        options.after_copy();
    }
    const auto kept = frame_kept(*section, frame_place.sequence);
    if (!kept) {
        return Error{kept.error()};
    }
    return *kept ? answer : std::string();
}

}  // namespace veltrano::preview
