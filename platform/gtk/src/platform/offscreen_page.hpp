#pragma once

// A web page drawn off screen: a WebKitGTK view in a GTK offscreen window, at
// a fixed size on a transparent background, whose picture is taken each time
// the page has redrawn. Everything here runs on the GTK main thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "expected.hpp"

namespace veltrano::gtk {

using PageClock = std::chrono::steady_clock;

// One picture of the page: premultiplied ARGB in native-endian 32-bit words
// (cairo's ARGB32), `stride` bytes per row, and when it was on its way: the
// first change of the page it shows, the request and the delivery.
struct PagePicture {
    PageClock::time_point redrawn;
    PageClock::time_point requested;
    PageClock::time_point delivered;
    int width = 0;
    int height = 0;
    int stride = 0;
    // Valid while `owner` lives; `owner` may be released on any thread.
    std::span<const std::uint8_t> pixels;
    std::shared_ptr<const void> owner;
};

struct OffscreenPageOptions {
    std::string url;
    int width = 0;
    int height = 0;
    // Each new picture after the page changed, on the main thread.
    std::function<void(PagePicture)> on_picture;
};

class OffscreenPage {
  public:
    // Starts loading `url`; the first picture follows once the page drew.
    static Result<std::unique_ptr<OffscreenPage>> create(OffscreenPageOptions options);
    ~OffscreenPage();
    OffscreenPage(const OffscreenPage&) = delete;
    OffscreenPage& operator=(const OffscreenPage&) = delete;

  private:
    struct State;
    explicit OffscreenPage(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace veltrano::gtk
