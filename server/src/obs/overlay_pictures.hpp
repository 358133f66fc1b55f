#pragma once

// An OBS without a browser source shows the scoreboard through an image
// source instead: the desktop keeps a picture of the overlay page current in
// a file, and the OBS control points the image source at that file.

#include <memory>
#include <string>

#include "expected.hpp"

namespace veltrano {

struct OverlayPicture {
    std::string file;               // the PNG that OBS is to show, an absolute path
    std::shared_ptr<void> running;  // released: the drawing stops
};

class OverlayPictures {
  public:
    virtual ~OverlayPictures() = default;
    // Starts drawing the page at `overlay_url`, `width` × `height` pixels, into
    // a file, or answers why it cannot. Blocking: runs on the blocking pool.
    virtual Result<OverlayPicture> start(const std::string& overlay_url, int width, int height) = 0;
};

}  // namespace veltrano
