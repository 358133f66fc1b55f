/*
 * Implements the video device calls over V4L2. SystemVideoDevices lists the "video<N>" nodes of a
 * folder in number order and passes open, fstat, VIDIOC_QUERYCAP, VIDIOC_G_FMT, read and close to
 * the kernel on raw descriptors, turning errno into std::error_code. VideoDevice pairs one
 * descriptor with the shared VideoDevices that opened it, so that same object closes it when the
 * wrapper is destroyed; moves hand the descriptor over and leave -1 behind. The static_asserts tie
 * the header's own four-character codes to the kernel's constants.
 */
#include "platform/video_device.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "expected.hpp"

namespace veltrano::platform {

static_assert(pixel_format_yuyv == V4L2_PIX_FMT_YUYV);
static_assert(pixel_format_nv12 == V4L2_PIX_FMT_NV12);
static_assert(pixel_format_yu12 == V4L2_PIX_FMT_YUV420);

namespace {

// Must be called right after the failing call, before anything else can change errno.
std::error_code last_error() {
    return {errno, std::generic_category()};
}

// ioctl, again when a signal interrupted it.
int ioctl_again(int fd, unsigned long request, void* argument) {
    int result = 0;
    do {
        result = ::ioctl(fd, request, argument);
    } while (result < 0 && errno == EINTR);
    return result;
}

// A fixed-size text field of the kernel, which need not end in a zero.
template <std::size_t N>
std::string text_field(const std::uint8_t (&field)[N]) {
    const auto* begin = reinterpret_cast<const char*>(field);
    // strnlen stops at the first zero or at N, so a field filled to its end without a terminator
    // is still read without overrunning it.
    return std::string(begin, ::strnlen(begin, N));
}

// The number of a node "video<N>", or nothing for any other name.
std::optional<unsigned> node_number(const std::string& name) {
    constexpr std::string_view prefix = "video";
    // The size check turns away the bare "video". Below, from_chars reads digits only: "video10"
    // gives 10, "video1a" stops early and fails the end check, and "video-1" and "video+3" do not
    // parse for an unsigned.
    if (name.size() <= prefix.size() || !name.starts_with(prefix))
        return std::nullopt;
    unsigned number = 0;
    const char* first = name.data() + prefix.size();
    const char* last = name.data() + name.size();
    const auto [end, error] = std::from_chars(first, last, number);
    if (error != std::errc() || end != last)
        return std::nullopt;
    return number;
}

class SystemVideoDevices final : public VideoDevices {
  public:
    explicit SystemVideoDevices(std::filesystem::path folder) : folder_(std::move(folder)) {}

    std::vector<std::filesystem::path> list() override {
        std::vector<std::pair<unsigned, std::filesystem::path>> found;
        std::error_code ec;
        // An error ends the loop without a report, so a missing folder gives an empty list.
        for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end;
             it.increment(ec)) {
            if (const auto number = node_number(it->path().filename().string()))
                found.emplace_back(*number, it->path());
        }
        // Sorting the pairs by number puts video2 before video10, which a sort by name would
        // reverse.
        std::sort(found.begin(), found.end());
        std::vector<std::filesystem::path> nodes;
        for (auto& [number, node] : found)
            nodes.push_back(std::move(node));
        return nodes;
    }

    Result<int, std::error_code> open(const std::filesystem::path& node) override {
        // Non-blocking: a read answers at once, with a frame or with EAGAIN.
        const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            return Error{last_error()};
        return fd;
    }

    Result<VideoDeviceStatus, std::error_code> status(int handle) override {
        struct stat st {};
        if (::fstat(handle, &st) != 0)
            return Error{last_error()};
        const bool character = S_ISCHR(st.st_mode);
        // A major number is only read for character devices and is 0 otherwise; owner is the
        // node's user id.
        return VideoDeviceStatus{character, character ? ::major(st.st_rdev) : 0, st.st_uid};
    }

    Result<VideoCapability, std::error_code> capability(int handle) override {
        v4l2_capability answer{};
        if (ioctl_again(handle, VIDIOC_QUERYCAP, &answer) != 0)
            return Error{last_error()};
        // When V4L2_CAP_DEVICE_CAPS is set, device_caps describes this node alone, while
        // capabilities covers the whole physical device.
        const std::uint32_t caps = (answer.capabilities & V4L2_CAP_DEVICE_CAPS) != 0
                                       ? answer.device_caps
                                       : answer.capabilities;
        return VideoCapability{text_field(answer.driver), text_field(answer.card),
                               (caps & V4L2_CAP_VIDEO_CAPTURE) != 0,
                               (caps & V4L2_CAP_VIDEO_OUTPUT) != 0,
                               (caps & V4L2_CAP_READWRITE) != 0};
    }

    Result<VideoFormat, std::error_code> capture_format(int handle) override {
        v4l2_format format{};
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (ioctl_again(handle, VIDIOC_G_FMT, &format) != 0)
            return Error{last_error()};
        const v4l2_pix_format& pix = format.fmt.pix;
        return VideoFormat{pix.width, pix.height, pix.pixelformat, pix.bytesperline, pix.sizeimage};
    }

    Result<std::size_t, std::error_code> read(int handle, std::span<std::uint8_t> into) override {
        for (;;) {
            const ssize_t got = ::read(handle, into.data(), into.size());
            if (got >= 0)
                return static_cast<std::size_t>(got);
            // Any other error, EAGAIN included when no frame is ready, is returned to the caller.
            if (errno != EINTR)
                return Error{last_error()};
        }
    }

    void close(int handle) override {
        // The descriptor is gone whatever close says; there is nothing to retry.
        ::close(handle);
    }

  private:
    std::filesystem::path folder_;
};

}  // namespace

VideoDevice& VideoDevice::operator=(VideoDevice&& other) noexcept {
    if (this != &other) {
        // The current descriptor moves into a local whose destructor closes it once this one holds
        // the new descriptor; self-move is skipped so the object would not close its own handle.
        VideoDevice old(std::move(*this));
        devices_ = std::move(other.devices_);
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

VideoDevice::~VideoDevice() {
    // A moved-from device holds -1 and no devices, so it closes nothing.
    if (handle_ >= 0 && devices_)
        devices_->close(handle_);
}

Result<VideoDevice, std::error_code> VideoDevice::open(std::shared_ptr<VideoDevices> devices,
                                                       const std::filesystem::path& node) {
    auto handle = devices->open(node);
    if (!handle)
        return Error{handle.error()};
    // The private constructor is reached only after a successful open, so a newly opened
    // VideoDevice always starts with a valid handle.
    return VideoDevice(std::move(devices), *handle);
}

std::shared_ptr<VideoDevices> system_video_devices(std::filesystem::path folder) {
    return std::make_shared<SystemVideoDevices>(std::move(folder));
}

std::uint32_t effective_user() {
    return ::geteuid();
}

}  // namespace veltrano::platform
