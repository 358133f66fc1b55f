/*
 * Builds a POSIX shared-memory section for tests, laid out as an 80-byte header followed by three
 * frame slots, and writes header words and frame pixels into it. The constructor creates the
 * object, sizes and maps it, then fills in the header. Pixel helpers locate a slot through
 * frame(), which checks bounds. The destructor unmaps, closes and unlinks the section.
 */
#include "virtual_camera_writer.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrano::preview::test_support {

namespace {

// Counter shared by all writers in the process, so each default name is unique.
std::atomic<int> sections_made{0};

// Must run right after the failing call, before anything else can overwrite errno.
[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

// Pid plus counter keeps names distinct across processes and across writers in one process.
VirtualCameraWriter::VirtualCameraWriter(std::uint32_t width, std::uint32_t height)
    : VirtualCameraWriter(width, height,
                          "/veltrano-camera-test-" + std::to_string(::getpid()) + "-" +
                              std::to_string(sections_made++)) {}

VirtualCameraWriter::VirtualCameraWriter(std::uint32_t width, std::uint32_t height,
                                         std::string name)
    : name_(std::move(name)), width_(width), height_(height) {
    // O_EXCL makes construction fail if the name already exists, rather than reusing another
    // section.
    fd_ = ::shm_open(name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        fail("shm_open " + name_);
    }
    // Each slot is a 32-byte prefix plus one frame. For 4x2 pixels, the frame is 12 bytes and a
    // slot is 44, giving offsets 80, 124 and 168 and a total size of 212.
    const std::uint64_t slot = 32 + frame_size();
    slots_ = {80, static_cast<std::uint32_t>(80 + slot), static_cast<std::uint32_t>(80 + 2 * slot)};
    resize(80 + 3 * slot);
    set_queue_state(2);
    set_slot_offsets(slots_);
    set_frame_size(width, height);
}

VirtualCameraWriter::~VirtualCameraWriter() {
    unmap();
    ::close(fd_);
    ::shm_unlink(name_.c_str());
}

std::uint64_t VirtualCameraWriter::frame_size() const {
    return std::uint64_t{width_} * height_ + std::uint64_t{width_} * height_ / 2;
}

// Stores the value little-endian, low byte first.
void VirtualCameraWriter::set_word(std::uint64_t offset, std::uint32_t value) {
    if (offset + 4 > size_) {
        throw std::out_of_range("header word outside the section");
    }
    for (int i = 0; i < 4; ++i) {
        data_[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

void VirtualCameraWriter::set_slot_offsets(const std::array<std::uint32_t, 3>& offsets) {
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        set_word(12 + 4 * i, offsets[i]);
    }
}

void VirtualCameraWriter::set_frame_size(std::uint32_t width, std::uint32_t height) {
    set_word(28, width);
    set_word(32, height);
}

// slots_.at throws for any slot outside 0..2. The returned pointer skips the slot's 32-byte
// prefix.
std::uint8_t* VirtualCameraWriter::frame(int slot) const {
    const std::uint64_t start = std::uint64_t{slots_.at(static_cast<std::size_t>(slot))} + 32;
    if (start + frame_size() > size_) {
        throw std::out_of_range("frame outside the section");
    }
    return data_ + start;
}

void VirtualCameraWriter::fill(int slot, Yuv colour) {
    std::uint8_t* luma = frame(slot);
    const std::uint64_t pixels = std::uint64_t{width_} * height_;
    std::fill_n(luma, pixels, colour.y);
    std::uint8_t* chroma = luma + pixels;
    // Chroma holds width*height/2 bytes of interleaved cb/cr pairs, so the loop steps by two.
    for (std::uint64_t i = 0; i < pixels / 2; i += 2) {
        chroma[i] = colour.cb;
        chroma[i + 1] = colour.cr;
    }
}

void VirtualCameraWriter::set_pixel(int slot, std::uint32_t x, std::uint32_t y, Yuv colour) {
    std::uint8_t* luma = frame(slot);
    luma[std::uint64_t{y} * width_ + x] = colour.y;
    // One chroma pair covers two columns and two rows. For x=5, y=3, the pair starts at
    // width*height + width + 4.
    std::uint8_t* pair =
        luma + std::uint64_t{width_} * height_ + std::uint64_t{y / 2} * width_ + (x & ~1u);
    pair[0] = colour.cb;
    pair[1] = colour.cr;
}

// The old mapping has the old length, so it is dropped before truncating. If ftruncate fails,
// data_ stays null.
void VirtualCameraWriter::resize(std::uint64_t size) {
    unmap();
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        fail("ftruncate " + name_);
    }
    size_ = size;
    map();
}

void VirtualCameraWriter::set_mode(unsigned mode) {
    if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0) {
        fail("fchmod " + name_);
    }
}

void VirtualCameraWriter::set_owner(unsigned uid) {
    // A group of -1 leaves the group unchanged.
    if (::fchown(fd_, static_cast<uid_t>(uid), static_cast<gid_t>(-1)) != 0) {
        fail("fchown " + name_);
    }
}

// A zero-length mmap is rejected, so an empty section stays unmapped with data_ null.
void VirtualCameraWriter::map() {
    if (size_ == 0) {
        return;
    }
    void* address = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (address == MAP_FAILED) {
        fail("mmap " + name_);
    }
    data_ = static_cast<std::uint8_t*>(address);
}

void VirtualCameraWriter::unmap() {
    if (data_ != nullptr) {
        ::munmap(data_, size_);
        data_ = nullptr;
    }
}

}  // namespace veltrano::preview::test_support
