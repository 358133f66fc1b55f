/*
 * Starts and ends off-screen drawings of an overlay page whose pictures are kept in a file in a
 * private folder. `start` runs on the caller's thread: it prepares the folder, takes a new id,
 * posts the setup to the main thread and waits up to `start_wait` for its answer. On the main
 * thread the setup makes a picture writer for the file, or keeps the existing one, and an
 * offscreen page whose pictures go to that writer tagged with the id. The returned handle posts
 * `finish` for that id back to the main thread when it is destroyed, and `stop` refuses later
 * starts and drops both the drawing and the writer.
 */
#include "overlay_renderer.hpp"

#include <chrono>
#include <future>

#include "expected.hpp"
#include "platform/files.hpp"
#include "platform/offscreen_page.hpp"
#include "platform/os_error.hpp"
#include "platform/webview_window.hpp"

namespace veltrano {

namespace {

constexpr std::string_view picture_name = "scoreboard.png";
// How long a start waits for the main thread.
constexpr auto start_wait = std::chrono::seconds(10);

}  // namespace

// Released: ends its drawing (not a later one) on the main thread.
struct OverlayRenderer::Handle {
    // Weak, so a handle that outlives the renderer does nothing when released.
    std::weak_ptr<OverlayRenderer> renderer;
    std::uint64_t id = 0;

    Handle(std::weak_ptr<OverlayRenderer> r, std::uint64_t i) : renderer(std::move(r)), id(i) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        // Posted rather than run here because `drawing_` is main-thread only and the handle may be
        // released on any thread.
        gtk::run_on_main([weak = std::move(renderer), drawing = id] {
            // `finish` compares ids, so releasing an older handle after a newer start leaves the
            // newer drawing running.
            if (const auto self = weak.lock())
                self->finish(drawing);
        });
    }
};

struct OverlayRenderer::Drawing {
    std::uint64_t id = 0;
    std::unique_ptr<gtk::OffscreenPage> page;
};

OverlayRenderer::OverlayRenderer(OverlayRendererOptions options) : options_(std::move(options)) {}

OverlayRenderer::~OverlayRenderer() = default;

Result<OverlayPicture> OverlayRenderer::start(const std::string& overlay_url, int width,
                                              int height) {
    if (stopped_)
        return Error{"Veltrano is closing."};
    if (!options_.folder)
        return Error{"no folder is set for the overlay picture."};
    auto folder = options_.folder();
    if (!folder)
        return Error{folder.error()};
    if (auto error = platform::create_folders(*folder, 0700))
        return Error{"the picture folder cannot be created: " + platform::os_error_text(error)};
    if (auto error = platform::set_path_mode(*folder, 0700))
        return Error{"the picture folder cannot be made private: " +
                     platform::os_error_text(error)};
    const std::filesystem::path file = *folder / picture_name;

    // Pre-increment makes the first id 1. Each later start bumps `next_id_`, so a setup still
    // queued for an older id gives up at the check below.
    const std::uint64_t id = ++next_id_;
    // Shared with the posted task so the promise lives until the task sets it, even if this call
    // has already returned after a timeout.
    auto started = std::make_shared<std::promise<Result<void>>>();
    auto answer = started->get_future();
    std::weak_ptr<OverlayRenderer> weak = weak_from_this();
    gtk::run_on_main([weak, started, id, file, overlay_url, width, height] {
        const auto self = weak.lock();
        if (!self || self->stopped_ || id != self->next_id_) {
            started->set_value(Error{"the drawing was given up."});
            return;
        }
        // A writer is kept across drawings of the same file. A new path replaces it, and the reset
        // comes first so the old worker thread is joined before a new one starts.
        if (!self->writer_ || self->writer_->file() != file) {
            self->writer_.reset();
            self->writer_ = std::make_unique<OverlayPictureWriter>(OverlayPictureWriterOptions{
                .file = file, .written = [weak, file](const FrameTimes& times) {
                    // The writer calls `written` on its worker thread, so the call is reposted to
                    // the main thread, where `options_.written` runs.
                    gtk::run_on_main([weak, file, times] {
                        const auto renderer = weak.lock();
                        if (renderer && renderer->options_.written)
                            renderer->options_.written(file, times);
                    });
                }});
        }
        auto page = gtk::OffscreenPage::create({.url = overlay_url,
                                                .width = width,
                                                .height = height,
                                                .on_picture = [weak, id](gtk::PagePicture picture) {
                                                    const auto renderer = weak.lock();
                                                    // Once `stop` has dropped the writer, pictures from
                                                    // a page that still delivers are discarded.
                                                    if (!renderer || !renderer->writer_)
                                                        return;
                                                    renderer->writer_->submit(
                                                        {.width = picture.width,
                                                         .height = picture.height,
                                                         .stride = picture.stride,
                                                         .pixels = picture.pixels,
                                                         .owner = std::move(picture.owner),
                                                         .drawing = id,
                                                         .times = {.redrawn = picture.redrawn,
                                                                   .requested = picture.requested,
                                                                   .delivered = picture.delivered,
                                                                   .picked = {},
                                                                   .encoded = {},
                                                                   .written = {}}});
                                                }});
        if (!page) {
            started->set_value(Error{std::move(page.error())});
            return;
        }
        // Replacing `drawing_` destroys the previous page, which keeps only one drawing at a time.
        self->drawing_ = std::make_unique<Drawing>(Drawing{id, std::move(*page)});
        started->set_value({});
    });
    if (answer.wait_for(start_wait) != std::future_status::ready)
        return Error{"the window did not start the drawing in time."};
    if (auto ready = answer.get(); !ready)
        return Error{std::move(ready.error())};

    // The shared handle keeps the drawing running until its last copy is released.
    return OverlayPicture{file.string(), std::make_shared<Handle>(weak, id)};
}

void OverlayRenderer::finish(std::uint64_t id) {
    if (drawing_ && drawing_->id == id)
        drawing_.reset();
}

void OverlayRenderer::stop() {
    // Set before anything is reset so that setups already queued on the main thread give up at
    // their `stopped_` check.
    stopped_ = true;
    drawing_.reset();
    writer_.reset();
}

}  // namespace veltrano
