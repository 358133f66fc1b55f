#pragma once

// The live preview's frame reader for OBS's shared-memory section: takes the
// newest complete frame that the virtual camera publishes there (NV12, three
// slots behind an 80-byte header) and converts it to the `PreviewFrame` of
// frame_conversion.hpp. An empty answer means no frame is available now.
// (On Linux OBS writes a video device instead: see device_frames.hpp.)

#include <functional>
#include <string>
#include <string_view>

#include "expected.hpp"
#include "frame_conversion.hpp"

namespace veltrano::preview {

// The section OBS's virtual camera writes.
inline constexpr std::string_view virtual_camera_section = "/OBSVirtualCamVideo";

struct FrameReadOptions {
    // The section to read; tests and the benchmark use sections of their own.
    std::string_view section = virtual_camera_section;
    // Where to keep the frame's copy between reads; null allocates it afresh.
    FrameBuffer* buffer = nullptr;
    // Runs once the header is checked, just before the frame is copied, so a
    // test can play a writer that changes the section under the reader.
    std::function<void()> before_copy = {};
    // Runs between the copy and the re-check of the writer's counters, so a
    // test can play a writer that moves on while a frame is copied.
    std::function<void()> after_copy = {};
};

// The `PreviewFrame` bytes of the current frame (possibly empty), or the
// error sentence. Keeps no state between calls apart from `options.buffer`.
// The section is copied through the kernel, never touched in place, so a
// writer that shrinks it at any moment causes a failed read, not a fault.
Result<std::string> read_preview_frame(const FrameReadOptions& options = {});

}  // namespace veltrano::preview
