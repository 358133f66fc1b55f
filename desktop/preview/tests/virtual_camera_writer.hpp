#pragma once

// A stand-in for OBS's virtual camera: creates a uniquely named shared-memory
// section with the camera's 80-byte header and three NV12 slots, lets the
// caller write header words and pixels, and removes the section when it goes
// out of scope.

#include <array>
#include <cstdint>
#include <string>

namespace veltrano::preview::test_support {

struct Yuv {
    std::uint8_t y = 0;
    std::uint8_t cb = 0;
    std::uint8_t cr = 0;
};

class VirtualCameraWriter {
  public:
    // A section for `width` x `height` frames with the slots packed one after
    // another behind the header; queue state 2, sequence and write count 0.
    VirtualCameraWriter(std::uint32_t width, std::uint32_t height);
    // The same under a chosen name (one leading '/'), which must be free.
    VirtualCameraWriter(std::uint32_t width, std::uint32_t height, std::string name);
    VirtualCameraWriter(const VirtualCameraWriter&) = delete;
    VirtualCameraWriter& operator=(const VirtualCameraWriter&) = delete;
    ~VirtualCameraWriter();

    const std::string& name() const { return name_; }
    std::uint64_t frame_size() const;
    std::uint64_t section_size() const { return size_; }

    // Header words, written as little-endian 32-bit values.
    void set_word(std::uint64_t offset, std::uint32_t value);
    void set_write_count(std::uint32_t value) { set_word(0, value); }
    void set_frame_sequence(std::uint32_t value) { set_word(4, value); }
    void set_queue_state(std::uint32_t value) { set_word(8, value); }
    void set_slot_offsets(const std::array<std::uint32_t, 3>& offsets);
    void set_frame_size(std::uint32_t width, std::uint32_t height);
    const std::array<std::uint32_t, 3>& slot_offsets() const { return slots_; }

    // Fills the frame in `slot` with one colour.
    void fill(int slot, Yuv colour);
    // Sets the luma of one pixel and the chroma pair of its 2 x 2 block.
    void set_pixel(int slot, std::uint32_t x, std::uint32_t y, Yuv colour);

    // Changes the section's size (to play a writer that truncates it).
    void resize(std::uint64_t size);
    // Changes the section's permission bits or its owner (as another account's).
    void set_mode(unsigned mode);
    void set_owner(unsigned uid);

  private:
    void map();
    void unmap();
    std::uint8_t* frame(int slot) const;

    std::string name_;
    int fd_ = -1;
    std::uint8_t* data_ = nullptr;
    std::uint64_t size_ = 0;
    std::uint32_t width_;
    std::uint32_t height_;
    std::array<std::uint32_t, 3> slots_{};
};

}  // namespace veltrano::preview::test_support
