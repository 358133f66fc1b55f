// The scoreboard on air in Debian's OBS, which has no browser source: the
// broadcast connect points an image source at the picture the window draws
// of the overlay page, and what the API scores shows in OBS's program
// output. Runs against the OBS that scripts/test starts under Xvfb (in a
// network namespace of its own) and draws on the same display:
//   VELTRANO_OBS_PORT, VELTRANO_OBS_PASSWORD, VELTRANO_OBS_LIVE_DISPLAY
// Without them every test is skipped.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <png.h>
#include <sys/stat.h>

#include "expected.hpp"
#include "http_test_support.hpp"
#include "obs/obs_json.hpp"
#include "obs/obs_reads.hpp"
#include "obs/obs_sources.hpp"
#include "obs_live_env.hpp"
#include "overlay_renderer.hpp"
#include "platform/webview_window.hpp"
#include "temp_folder.hpp"
#include "window_test_support.hpp"

namespace veltrano {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::pump_until;

constexpr const char* desk_id = "0d1b2c3a-0000-4000-8000-000000000001";

// The live OBS, on whose display the page is drawn too.
std::optional<obs_live::LiveObs> live_obs() {
    if (std::getenv("VELTRANO_OBS_LIVE_DISPLAY") == nullptr)
        return std::nullopt;
    return obs_live::live_obs();
}

// A picture of OBS's program output, RGBA.
struct Shot {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;

    const std::uint8_t* at(int x, int y) const {
        return rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    }
};

struct Area {
    int left, top, right, bottom;  // right and bottom excluded
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
};

bool near(const std::uint8_t* a, const std::uint8_t* b, int tolerance, int channels = 3) {
    for (int c = 0; c < channels; ++c) {
        if (std::abs(int(a[c]) - int(b[c])) > tolerance)
            return false;
    }
    return true;
}

// A picture file as written: each rewrite puts a new file in its place.
struct PictureStamp {
    ino_t inode = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const PictureStamp&) const = default;
};

std::optional<PictureStamp> stamp_of(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return std::nullopt;
    return PictureStamp{info.st_ino, info.st_mtim.tv_sec * 1'000'000'000LL + info.st_mtim.tv_nsec};
}

// Keeps `shot` with the other logs as `name`.png for a look after a failure.
void keep(const std::string& name, const Shot& shot) {
    const fs::path folder = fs::path(VELTRANO_SNAPSHOT_DIR) / "overlay-live";
    std::error_code made;
    fs::create_directories(folder, made);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(shot.width);
    image.height = static_cast<png_uint_32>(shot.height);
    image.format = PNG_FORMAT_RGBA;
    const std::string path = (folder / (name + ".png")).string();
    if (made || shot.rgba.empty() ||
        !png_image_write_to_file(&image, path.c_str(), 0, shot.rgba.data(), 0, nullptr))
        ADD_FAILURE() << "could not keep " << path;
    else
        std::printf("kept %s\n", path.c_str());
}

// How many pixels of `area` differ between two shots.
int differing(const Shot& a, const Shot& b, const Area& area) {
    int count = 0;
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x)
            count += near(a.at(x, y), b.at(x, y), 12) ? 0 : 1;
    return count;
}

// The same for two pictures the overlay drew, their transparency included;
// pictures of other sizes differ everywhere.
int differing_pictures(const Shot& a, const Shot& b, const Area& area) {
    if (a.width != b.width || a.height != b.height || a.rgba.empty() || b.rgba.empty())
        return (area.right - area.left) * (area.bottom - area.top);
    int count = 0;
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x)
            count += near(a.at(x, y), b.at(x, y), 12, 4) ? 0 : 1;
    return count;
}

// How many pixels of `area` a picture the overlay drew covers at all.
int drawn(const Shot& picture, const Area& area) {
    if (picture.rgba.empty())
        return 0;
    int count = 0;
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x)
            count += picture.at(x, y)[3] > 0 ? 1 : 0;
    return count;
}

// The rest of a PNG read begun in `image`, as RGBA; empty when it fails.
Shot finish_png(png_image& image) {
    Shot shot;
    image.format = PNG_FORMAT_RGBA;
    shot.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, shot.rgba.data(), 0, nullptr))
        return {};
    shot.width = static_cast<int>(image.width);
    shot.height = static_cast<int>(image.height);
    return shot;
}

// A PNG file as RGBA; empty when it cannot be read.
Shot read_picture(const fs::path& file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str()))
        return {};
    return finish_png(image);
}

class OverlayLiveTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (const char* display = std::getenv("VELTRANO_OBS_LIVE_DISPLAY")) {
            ::setenv("DISPLAY", display, 1);
            ::unsetenv("WAYLAND_DISPLAY");
            display_ = gtk::init_gtk().has_value();
        }
    }

    void SetUp() override {
        auto found = live_obs();
        if (!found)
            GTEST_SKIP() << "no OBS to talk to (VELTRANO_OBS_PORT and friends are not set)";
        ASSERT_TRUE(display_) << "GTK cannot open the OBS session's display";
        live_ = *found;
        renderer_ = std::make_shared<OverlayRenderer>(OverlayRendererOptions{
            .folder = [this]() -> Result<fs::path> {
                return folder_.path() / "runtime" / "overlay";
            },
            .written = [this](const fs::path&, const FrameTimes&) { ++writes_; }});
        ServerOptions options = test::fast_options();
        options.overlay_pictures = renderer_;
        server_.emplace(folder_.path() / "store", std::move(options));
        auto video = request("GetVideoSettings", {});
        ASSERT_TRUE(video) << video.error();
        canvas_w_ = static_cast<int>(video->at("baseWidth").to_number<std::int64_t>());
        canvas_h_ = static_cast<int>(video->at("baseHeight").to_number<std::int64_t>());
        const auto numerator = video->at("fpsNumerator").to_number<std::int64_t>();
        const auto denominator = video->at("fpsDenominator").to_number<std::int64_t>();
        ASSERT_GT(numerator, 0);
        ASSERT_GT(denominator, 0);
        fps_ = (numerator + denominator - 1) / denominator;
    }

    void TearDown() override {
        // The next test's connect must find OBS off the air.
        if (recording_ && request("StopRecord", {})) {
            for (int i = 0; i < 100; ++i) {
                auto status = request("GetRecordStatus", {});
                if (!status || !status->at("outputActive").as_bool())
                    break;
                pump_until([] { return false; }, 100ms);
            }
        }
        if (renderer_)
            renderer_->stop();
        pump_until([] { return false; }, 200ms);
        // The backdrop and the scoreboard's image source stay for the next
        // test, as they stay in an operator's OBS from one run to the next;
        // OBS 29 is best spared inputs made and removed (it has crashed on
        // a removal while drawing).
    }

    // Runs `work` on `where` while this thread runs the GTK main context, as
    // the window does.
    template <class T>
    T on(const net::any_io_executor& where, net::awaitable<T> work) {
        auto done = net::co_spawn(where, std::move(work), net::use_future);
        pump_until([&] { return done.wait_for(0s) == std::future_status::ready; }, 30s);
        return done.get();
    }
    template <class T>
    T on_server(net::awaitable<T> work) {
        return on(server_->runtime().io().get_executor(), std::move(work));
    }

    // One request on the server's shared OBS session, or before the
    // broadcast connect on a session of the test's own.
    Result<bjson::value> request(std::string_view type, bjson::object data) {
        if (!connected_) {
            OptionalObsConnection own;
            auto status = on_server(connect_obs_with_timeout(live_.password, own, live_.port));
            if (!status)
                return Error{status.error()};
            return on(own->strand(), obs_request_checked(*own, type, std::move(data)));
        }
        auto held = on_server(server_->state().obs.lock());
        if (!held || !held->session())
            return Error{"no session"};
        ObsConnection& session = *held->session();
        return on(session.strand(), obs_request_checked(session, type, std::move(data)));
    }

    void act(const std::string& command) {
        const auto state = test::request(server_->port(), bhttp::verb::get, "/api/state",
                                         test::bearer(server_->admin_token()));
        ASSERT_EQ(state.status, 200u) << state.body;
        const auto revision =
            boost::json::parse(state.body).at("revision").to_number<std::int64_t>();
        const std::string body = R"({"id":")" + new_obs_uuid() + R"(","revision":)" +
                                 std::to_string(revision) + R"(,"client_id":")" + desk_id +
                                 R"(","client_name":"Live test","command":)" + command + "}";
        const auto reply =
            test::post_json(server_->port(), body, test::bearer(server_->admin_token()));
        ASSERT_EQ(reply.status, 200u) << command << ": " << reply.body;
    }

    Shot program() {
        Shot shot;
        auto answer = request("GetSourceScreenshot", {{"sourceName", scene_},
                                                      {"imageFormat", "png"},
                                                      {"imageWidth", canvas_w_},
                                                      {"imageHeight", canvas_h_}});
        EXPECT_TRUE(answer) << answer.error();
        if (!answer)
            return shot;
        const auto* data = obs_text(*answer, "imageData");
        if (data == nullptr)
            return shot;
        const std::string_view text(*data);
        const auto comma = text.find(',');
        const std::string_view encoded = text.substr(comma + 1);
        std::string bytes(boost::beast::detail::base64::decoded_size(encoded.size()), '\0');
        const auto [written, read] =
            boost::beast::detail::base64::decode(bytes.data(), encoded.data(), encoded.size());
        bytes.resize(written);
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
            return shot;
        return finish_png(image);
    }

    // Shots of the program until `done` holds; the time it took, or none
    // when the deadline passed first.
    std::optional<std::chrono::milliseconds> wait_on_air(
        const std::function<bool(const Shot&)>& done, std::chrono::seconds deadline = 20s) {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < deadline) {
            const Shot shot = program();
            if (shot.width == canvas_w_ && done(shot))
                return std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - start);
            pump_until([] { return false; }, 100ms);
        }
        return std::nullopt;
    }

    // The picture file the overlay is drawn into.
    fs::path picture() const { return folder_.path() / "runtime" / "overlay" / "scoreboard.png"; }

    // OBS's video clock: the frames it has drawn or skipped since it started.
    std::optional<std::int64_t> obs_frames() {
        auto stats = request("GetStats", {});
        EXPECT_TRUE(stats) << stats.error();
        if (!stats)
            return std::nullopt;
        return stats->at("renderTotalFrames").to_number<std::int64_t>();
    }

    // Waits until the overlay has drawn a picture for which `done` holds
    // (the page's own pace on a busy machine is no matter); false when none
    // came within `deadline`.
    bool wait_drawn(const std::function<bool(const Shot&)>& done,
                    std::chrono::seconds deadline = 60s) {
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            const Shot drawn = read_picture(picture());
            if (drawn.width == canvas_w_ && done(drawn))
                return true;
            if (std::chrono::steady_clock::now() - start >= deadline)
                return false;
            pump_until([] { return false; }, 100ms);
        }
    }

    struct AtRest {
        PictureStamp stamp;
        Shot shot;     // the program
        Shot picture;  // the picture OBS shows in it
    };

    // A shot of the program once OBS shows the newest picture drawn: the
    // picture file stays as it is while OBS's video clock runs on by three
    // seconds, in which OBS's image source has looked at the file (it looks
    // once a second of that clock) and loaded what changed. None when the
    // drawing did not come to rest within `deadline`.
    std::optional<AtRest> at_rest(std::chrono::seconds deadline = 90s) {
        const auto start = std::chrono::steady_clock::now();
        const auto late = [&] { return std::chrono::steady_clock::now() - start >= deadline; };
        while (!late()) {
            const auto stamp = stamp_of(picture());
            const auto from = obs_frames();
            if (!from)
                return std::nullopt;
            bool unchanged = stamp.has_value();
            for (auto frames = from; unchanged && *frames < *from + 3 * fps_;) {
                pump_until([] { return false; }, 100ms);
                frames = obs_frames();
                if (!frames)
                    return std::nullopt;
                unchanged = stamp_of(picture()) == stamp && !late();
            }
            if (!unchanged) {
                pump_until([] { return false; }, 100ms);
                continue;
            }
            Shot shot = program();
            Shot drawn = read_picture(picture());
            if (shot.width == canvas_w_ && stamp_of(picture()) == stamp)
                return AtRest{*stamp, std::move(shot), std::move(drawn)};
        }
        return std::nullopt;
    }

    // A plain backdrop at the bottom of the program scene, so the pixels
    // around the graphic are known: made by the first test, kept for the
    // others.
    void add_backdrop() {
        auto scene = request("GetCurrentProgramScene", {});
        ASSERT_TRUE(scene) << scene.error();
        const auto* name = program_scene_value(*scene);
        ASSERT_TRUE(name != nullptr && name->is_string());
        scene_ = std::string(name->get_string());
        bjson::value item;
        if (auto found =
                request("GetSceneItemId", {{"sceneName", scene_}, {"sourceName", backdrop_name}})) {
            item = found->at("sceneItemId");
        } else {
            // OBS's colour is ABGR: red 0x99, green 0x66, blue 0x33.
            auto created =
                request("CreateInput", {{"sceneName", scene_},
                                        {"inputName", backdrop_name},
                                        {"inputKind", "color_source_v3"},
                                        {"inputSettings", bjson::object{{"color", 0xFF336699},
                                                                        {"width", canvas_w_},
                                                                        {"height", canvas_h_}}}});
            ASSERT_TRUE(created) << created.error();
            item = created->at("sceneItemId");
        }
        ASSERT_TRUE(request("SetSceneItemIndex",
                            {{"sceneName", scene_}, {"sceneItemId", item}, {"sceneItemIndex", 0}}));
    }

    bool is_backdrop(const std::uint8_t* pixel) const {
        static constexpr std::uint8_t colour[3]{0x99, 0x66, 0x33};
        return near(pixel, colour, 8);
    }

    // Every pixel of `area` shows the backdrop.
    bool backdrop_only(const Shot& shot, const Area& area) const {
        for (int y = area.top; y < area.bottom; ++y)
            for (int x = area.left; x < area.right; ++x)
                if (!is_backdrop(shot.at(x, y)))
                    return false;
        return true;
    }

    // The scoreboard sits at the bottom left, 47 % of the width with a 3.5 %
    // margin; this box holds it with room to spare.
    Area graphic() const { return {0, canvas_h_ * 45 / 100, canvas_w_ * 55 / 100, canvas_h_}; }

    void connect() {
        auto status = on_server(server_->server().connect_broadcast(live_.port, live_.password));
        ASSERT_TRUE(status) << status.error();
        connected_ = true;
    }

    static constexpr std::string_view backdrop_name = "Veltrano live backdrop";
    static inline bool display_ = false;
    obs_live::LiveObs live_;
    test_support::TempFolder folder_{"veltrano-overlay-live"};
    std::shared_ptr<OverlayRenderer> renderer_;
    std::optional<test::TestServer> server_;
    bool connected_ = false;
    bool recording_ = false;
    int canvas_w_ = 0;
    int canvas_h_ = 0;
    std::int64_t fps_ = 0;
    int writes_ = 0;
    std::string scene_;
};

const std::string visit_100 =
    R"({"type":"score","input":{"type":"visit","score":100,"zivar_used":3,"checkout":false,"bust":false}})";

TEST_F(OverlayLiveTest, AScoredVisitReachesTheProgramOutput) {
    add_backdrop();
    act(R"({"type":"new_match","config":{"players":["Anna","Ben"],"starting_score":501,)"
        R"("finish_rule":"double","sets_to_win":null,"legs_to_win":1,"starting_player":0}})");
    act(R"({"type":"claim","force":false})");
    connect();

    // The image source shows the private picture file under the overlay's name.
    auto settings = request("GetInputSettings", {{"inputName", scoreboard_input_name}});
    ASSERT_TRUE(settings) << settings.error();
    EXPECT_EQ(obs_json_text(settings->at("inputKind")), R"("image_source")");
    const auto* file = obs_text(settings->at("inputSettings"), "file");
    ASSERT_NE(file, nullptr);
    const fs::path shown{std::string(*file)};
    EXPECT_EQ(shown, picture());
    {
        auto held = on_server(server_->state().obs.lock());
        ASSERT_TRUE(held && held->session());
        EXPECT_EQ(held->session()->overlay().unavailable, std::nullopt);
    }

    // The scoreboard shows up at the bottom left over the backdrop.
    const Area board = graphic();
    const auto start = std::chrono::steady_clock::now();
    const auto since = [&start] {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count());
    };
    ASSERT_TRUE(wait_drawn([&](const Shot& p) { return drawn(p, board) > 0; }))
        << "no picture of the scoreboard was drawn";
    std::printf("first picture drawn after %lld ms\n", since());
    const auto first = at_rest();
    ASSERT_TRUE(first) << "the scoreboard's drawing never came to rest";
    ASSERT_FALSE(backdrop_only(first->shot, board))
        << "the scoreboard never reached the program output";
    struct stat info {};
    ASSERT_EQ(::stat(shown.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(shown.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    const int writes_before = writes_;
    act(visit_100);
    ASSERT_TRUE(wait_drawn([&](const Shot& p) {
        return differing_pictures(first->picture, p, board) > 20;
    })) << "no picture was drawn for the scored visit";
    const auto scored = at_rest();
    ASSERT_TRUE(scored) << "the scored visit's drawing never came to rest";
    EXPECT_GT(differing(first->shot, scored->shot, board), 20)
        << "the scored visit never reached the program output";
    std::printf("scored visit at rest on air after %lld ms\n", since());
    EXPECT_GT(writes_, writes_before);

    // Around the graphic the scene shows through: the picture is transparent there.
    const Shot& after = scored->shot;
    const Area above{0, 0, canvas_w_, canvas_h_ * 40 / 100};
    const Area right{canvas_w_ * 60 / 100, 0, canvas_w_, canvas_h_};
    EXPECT_TRUE(backdrop_only(after, above));
    EXPECT_TRUE(backdrop_only(after, right));

    // Hidden graphics leave the backdrop alone on air; automatic brings them back.
    act(R"({"type":"set_overlay_mode","mode":"hidden"})");
    ASSERT_TRUE(wait_drawn([&](const Shot& p) { return drawn(p, board) == 0; }))
        << "no picture was drawn for the hidden graphics";
    const auto hidden = at_rest();
    ASSERT_TRUE(hidden);
    EXPECT_TRUE(backdrop_only(hidden->shot, board));
    act(R"({"type":"set_overlay_mode","mode":"auto"})");
    ASSERT_TRUE(wait_drawn([&](const Shot& p) {
        return differing_pictures(scored->picture, p, board) == 0;
    })) << "no picture was drawn for automatic graphics";
    const auto back = at_rest();
    ASSERT_TRUE(back);
    EXPECT_EQ(differing(after, back->shot, board), 0);
}

// OBS already recording, its image source still showing the picture an
// earlier run left: the connect leaves OBS as it is, but the picture is drawn
// again and the stale one goes off the air.
TEST_F(OverlayLiveTest, AnObsOnAirStopsShowingThePictureAnEarlierRunLeft) {
    add_backdrop();
    act(R"({"type":"new_match","config":{"players":["Anna","Ben"],"starting_score":501,)"
        R"("finish_rule":"double","sets_to_win":null,"legs_to_win":1,"starting_player":0}})");
    act(R"({"type":"claim","force":false})");

    // The earlier run's picture: opaque red all over, in the image source
    // an earlier test left or in a new one.
    fs::create_directories(picture().parent_path());
    std::vector<std::uint8_t> red(static_cast<std::size_t>(canvas_w_) * canvas_h_ * 4);
    for (std::size_t i = 0; i < red.size(); i += 4) {
        const std::uint32_t argb = 0xFFFF0000;
        std::memcpy(red.data() + i, &argb, 4);
    }
    ASSERT_EQ(OverlayPictureFile(picture()).write({canvas_w_, canvas_h_, canvas_w_ * 4, red}),
              true);
    const bjson::object settings{{"file", picture().string()}, {"unload", false}};
    if (request("GetInputSettings", {{"inputName", scoreboard_input_name}})) {
        ASSERT_TRUE(request("SetInputSettings",
                            {{"inputName", scoreboard_input_name}, {"inputSettings", settings}}));
    } else {
        auto created = request("CreateInput", {{"sceneName", scene_},
                                               {"inputName", scoreboard_input_name},
                                               {"inputKind", "image_source"},
                                               {"inputSettings", settings}});
        ASSERT_TRUE(created) << created.error();
    }
    const auto red_at = [](const std::uint8_t* p) {
        static constexpr std::uint8_t colour[3]{0xFF, 0, 0};
        return near(p, colour, 8);
    };
    const Area above{0, 0, canvas_w_, canvas_h_ * 40 / 100};
    const auto left = at_rest();
    ASSERT_TRUE(left);
    ASSERT_TRUE(red_at(left->shot.at(10, 10)));

    ASSERT_TRUE(request("StartRecord", {}));
    recording_ = true;
    ASSERT_TRUE(wait_on_air(
        [&](const Shot&) {
            auto status = request("GetRecordStatus", {});
            return status && status->at("outputActive").as_bool();
        },
        10s));
    connect();
    ASSERT_TRUE(wait_drawn([&](const Shot& p) { return !red_at(p.at(10, 10)); }))
        << "no new picture was drawn";
    const auto fresh = at_rest();
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(backdrop_only(fresh->shot, above)) << "the earlier run's picture stayed on air";
}

TEST_F(OverlayLiveTest, AHeldFixtureGraphicStaysOnAirUntilReleased) {
    add_backdrop();
    const auto team = [](const char* name, const char* a, const char* b) {
        return R"({"id":")" + new_obs_uuid() + R"(","name":")" + name + R"(","players":[")" + a +
               R"(",")" + b + R"("]})";
    };
    const std::string game =
        R"({"kind":"singles","starting_score":301,"finish_rule":"double","legs_to_win":1,"sets_to_win":null,"points":1})";
    act(R"({"type":"new_fixture","format":{"id":")" + new_obs_uuid() +
        R"(","name":"Winter league night","games":[)" + game + "," + game +
        R"(],"singles_limit":0,"doubles_limit":0},"teams":[)" +
        team("Harbour Arms", "Anna", "Cleo") + "," + team("Mill Tavern", "Ben", "Dev") +
        R"(],"date":"2026-12-13"})");
    act(R"({"type":"fixture_lineup","index":0,"lineup":{"players":[["Anna"],["Ben"]],"starting_side":0}})");
    act(R"({"type":"start_fixture_game"})");
    act(R"({"type":"claim","force":true})");
    connect();

    const Area board = graphic();
    ASSERT_TRUE(wait_drawn([&](const Shot& p) { return drawn(p, board) > 0; }))
        << "no picture of the graphic was drawn";
    const auto held = at_rest();
    ASSERT_TRUE(held);
    ASSERT_FALSE(backdrop_only(held->shot, board)) << "the graphic never reached the air";

    // Held: a visit scored underneath changes nothing on air.
    act(R"({"type":"hold_fixture_overlay","hold":true})");
    act(visit_100);
    pump_until([] { return false; }, 3s);
    const auto underneath = at_rest();
    ASSERT_TRUE(underneath);
    EXPECT_EQ(differing(held->shot, underneath->shot, board), 0);
    if (differing(held->shot, underneath->shot, board) != 0) {
        keep("held", held->shot);
        keep("underneath", underneath->shot);
    }

    // Released: the live game, with the visit, reaches the air.
    act(R"({"type":"hold_fixture_overlay","hold":false})");
    ASSERT_TRUE(wait_drawn([&](const Shot& p) {
        return differing_pictures(underneath->picture, p, board) > 20;
    })) << "no picture was drawn for the release";
    const auto released = at_rest();
    ASSERT_TRUE(released);
    EXPECT_GT(differing(held->shot, released->shot, board), 20)
        << "the released graphic never reached the program output";
}

}  // namespace
}  // namespace veltrano
