// The window with the real WebKitGTK under an Xvfb of the test's own: the
// page, its policy, the native-command bridge and who may use it.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "app.hpp"
#include "app_test_support.hpp"
#include "desktop_test_support.hpp"
#include "expected.hpp"
#include "gtk_display_test.hpp"
#include "platform/webview_handles.hpp"
#include "window_test_support.hpp"

// After gtest and GTK: Xlib's macros (None, Status, …) would clash with their names.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace veltrano {
namespace {

namespace fs = std::filesystem;

using testing_support::free_port;
using testing_support::pump_until;
using testing_support::run_js;
using testing_support::save_snapshot;
using testing_support::wait_loaded;

// Records every policy violation the page reports, from document start.
constexpr const char* violation_recorder = R"JS(
window.__violations = [];
document.addEventListener("securitypolicyviolation", (e) => {
  window.__violations.push(e.violatedDirective + " " + e.blockedURI);
});
)JS";

class WindowTest : public testing_support::GtkDisplayTest {
  protected:
    void TearDown() override { app_.reset(); }

    // Opens the window with the scoring server on `port` and waits for the
    // first page load, with the violation recorder in place.
    void open(std::uint16_t port) {
        port_ = port;
        AppOptions options = testing_support::test_app_options(data_.path() / "app", port);
        // Links never leave the test: the opener records them instead.
        options.open_uri = [this](const std::string& uri) -> Result<void> {
            opened_.push_back(uri);
            return {};
        };
        options.dialogs.save_file = save_dialog_;
        auto app = testing_support::create_test_app(std::move(options));
        ASSERT_TRUE(app.has_value()) << app.error();
        app_ = std::move(*app);
        WebKitUserScript* recorder =
            webkit_user_script_new(violation_recorder, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(gtk::native_user_content(app_->window()), recorder);
        webkit_user_script_unref(recorder);
        webkit_web_view_reload(view());
        wait_loaded(view());
    }

    WebKitWebView* view() { return gtk::native_view(app_->window()); }

    bool home_screen_shown() { return testing_support::home_screen_shown(view()); }

    testing_support::TempFolder data_;
    std::uint16_t port_ = 0;
    std::vector<std::string> opened_;       // touched on the main thread only
    fixture_card::SaveDialog save_dialog_;  // the system's when empty
    std::unique_ptr<App> app_;
};

TEST_F(WindowTest, OpensTitledAtItsSizeAndKeepsItsMinimum) {
    open(free_port());
    GtkWindow* window = gtk::native_window(app_->window());
    EXPECT_STREQ(gtk_window_get_title(window), "Veltrano");
    GdkPixbuf* icon = gtk_window_get_icon(window);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(icon), 256);
    int width = 0, height = 0;
    pump_until(
        [&] {
            gtk_window_get_size(window, &width, &height);
            return width == 1200 && height == 740;
        },
        std::chrono::seconds(5));
    EXPECT_EQ(width, 1200);
    EXPECT_EQ(height, 740);

    gtk_window_resize(window, 500, 300);
    pump_until([] { return false; }, std::chrono::milliseconds(500));
    gtk_window_get_size(window, &width, &height);
    EXPECT_GE(width, 960);
    EXPECT_GE(height, 620);

    gtk_window_resize(window, 1350, 880);
    pump_until(
        [&] {
            gtk_window_get_size(window, &width, &height);
            return width == 1350;
        },
        std::chrono::seconds(5));
    EXPECT_EQ(width, 1350);
    EXPECT_EQ(height, 880);
    EXPECT_STREQ(webkit_web_view_get_uri(view()), "veltrano://localhost/");
    EXPECT_EQ(fs::status(data_.path() / "app").permissions(), fs::perms::owner_all);
    EXPECT_TRUE(fs::is_directory(data_.path() / "app" / "webkit"));
    EXPECT_FALSE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view())));
}

TEST_F(WindowTest, PageBootstrapsToTheHomeScreenUnderItsPolicy) {
    open(free_port());
    pump_until([&] { return home_screen_shown(); }, std::chrono::seconds(30));
    ASSERT_TRUE(home_screen_shown())
        << run_js(view(), "return document.body.innerText;").json.value_or("");

    // Snapshot of what the user sees, kept beside the test for a look.
    save_snapshot(view(), "window-home.png");

    EXPECT_EQ(run_js(view(), "return window.__violations;").json, "[]");

    // Two bootstraps at once answer the same pairing information.
    const auto pair = run_js(view(), R"JS(
        const [a, b] = await Promise.all([window.veltranoNative.invoke("bootstrap", {}),
                                          window.veltranoNative.invoke("bootstrap", {})]);
        return [JSON.stringify(a) === JSON.stringify(b), a.port, a.api_base,
                Object.keys(a).join(","), a.admin_token.length > 0];
    )JS");
    EXPECT_EQ(pair.json, "[true," + std::to_string(port_) +
                             ",\"http://127.0.0.1:" + std::to_string(port_) +
                             "\",\"api_base,admin_token,phone_urls,overlay_url,port\",true]")
        << pair.error;
    ASSERT_TRUE(app_->service().server.has_value());

    // An inline script does not run; an inline style applies.
    const auto inline_script = run_js(view(), R"JS(
        const s = document.createElement("script");
        s.textContent = "window.__inline_ran = true;";
        document.body.appendChild(s);
        await new Promise((r) => setTimeout(r, 100));
        const d = document.createElement("div");
        d.style.color = "rgb(1, 2, 3)";
        document.body.appendChild(d);
        return [window.__inline_ran === true, getComputedStyle(d).color,
                window.__violations.some((v) => v.startsWith("script-src"))];
    )JS");
    EXPECT_EQ(inline_script.json, "[false,\"rgb(1, 2, 3)\",true]") << inline_script.error;

    // The scoring server answers; any other port is blocked by the policy.
    const std::uint16_t other = free_port();
    const auto fetches = run_js(view(), "const port = " + std::to_string(port_) +
                                            ", other = " + std::to_string(other) + ";" + R"JS(
        const ok = await fetch(`http://127.0.0.1:${port}/api/health`).then((r) => r.status, (e) => String(e));
        const blocked = await fetch(`http://127.0.0.1:${other}/api/health`).then((r) => r.status, () => "refused");
        await new Promise((r) => setTimeout(r, 100));
        return [ok, blocked, window.__violations.some((v) => v.startsWith("connect-src") && v.includes(`:${other}`))];
    )JS");
    EXPECT_EQ(fetches.json, "[200,\"refused\",true]") << fetches.error;

    // Ending the application stops the server in order: the port is let go
    // and the store is closed cleanly, which folds its write-ahead log away.
    const fs::path database = data_.path() / "app" / "matches.sqlite";
    ASSERT_TRUE(fs::exists(fs::path(database.string() + "-wal")));
    app_.reset();
    EXPECT_TRUE(fs::exists(database));
    EXPECT_FALSE(fs::exists(fs::path(database.string() + "-wal")));
    EXPECT_TRUE(testing_support::port_is_free(port_));
}

// WebKit lays a fieldset's legend out as its own engine decides, apart from
// Chromium's: each section title of the match setup sits inside its card,
// below the card's top border, not on it.
TEST_F(WindowTest, MatchSetupSectionTitlesSitInsideTheirCards) {
    open(free_port());
    pump_until([&] { return home_screen_shown(); }, std::chrono::seconds(30));
    ASSERT_TRUE(home_screen_shown());
    const auto titles = run_js(view(), R"JS(
        [...document.querySelectorAll(".home-screen button")]
            .find((b) => b.textContent === "New match").click();
        for (let i = 0; i < 100 && document.querySelector(".setup-panel legend") === null; ++i)
            await new Promise((r) => setTimeout(r, 100));
        return [...document.querySelectorAll(".setup-panel")].map((card) => {
            const legend = card.querySelector("legend");
            const outer = card.getBoundingClientRect();
            const title = legend.getBoundingClientRect();
            const border = parseFloat(getComputedStyle(card).borderTopWidth);
            return [legend.textContent, title.top >= outer.top + border && title.bottom <= outer.bottom];
        });
    )JS");
    EXPECT_EQ(titles.json, R"([["Players",true],["Format",true],["Throws first",true]])")
        << titles.error;
}

// The centre of the enabled button of `view` reading `label`, in the
// screen's coordinates, once it shows (within 10 s).
std::optional<std::pair<int, int>> button_on_screen(WebKitWebView* view, const std::string& label) {
    const auto centre = run_js(view, "const label = " + std::string("\"") + label + "\";" + R"JS(
        for (let i = 0; i < 100; ++i) {
            const b = [...document.querySelectorAll("button")]
                .find((e) => e.textContent.trim() === label && !e.disabled);
            if (b !== undefined) {
                b.scrollIntoView({block: "center"});
                const r = b.getBoundingClientRect();
                return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
            }
            await new Promise((r) => setTimeout(r, 100));
        }
        return null;
    )JS");
    if (!centre.json || *centre.json == "null")
        return std::nullopt;
    int x = 0;
    int y = 0;
    if (std::sscanf(centre.json->c_str(), "[%d,%d]", &x, &y) != 2)
        return std::nullopt;
    GtkWidget* widget = GTK_WIDGET(view);
    int origin_x = 0;
    int origin_y = 0;
    gdk_window_get_origin(gtk_widget_get_window(widget), &origin_x, &origin_y);
    if (!gtk_widget_get_has_window(widget)) {
        GtkAllocation allocation{};
        gtk_widget_get_allocation(widget, &allocation);
        origin_x += allocation.x;
        origin_y += allocation.y;
    }
    return std::pair{origin_x + x, origin_y + y};
}

// "Start match" clicked with the pointer and the keys typed at once, through
// the X server as the operator's mouse and keyboard: the turn's total field
// has the keyboard, so 60 and Enter record the first turn.
TEST_F(WindowTest, KeysTypedRightAfterStartMatchRecordTheFirstTurn) {
    open(free_port());
    pump_until([&] { return home_screen_shown(); }, std::chrono::seconds(30));
    ASSERT_TRUE(home_screen_shown());
    GtkWidget* window = GTK_WIDGET(gtk::native_window(app_->window()));
    Display* display = GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(window));
    // No window manager hands out the keyboard on this display: the window takes it.
    XSetInputFocus(display, GDK_WINDOW_XID(gtk_widget_get_window(window)), RevertToParent,
                   CurrentTime);
    XFlush(display);

    const auto filled = run_js(view(), R"JS(
        [...document.querySelectorAll(".home-screen button")]
            .find((b) => b.textContent === "New match").click();
        for (let i = 0; i < 100 && document.getElementById("setup-player-1") === null; ++i)
            await new Promise((r) => setTimeout(r, 100));
        const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
        for (const [id, name] of [["setup-player-0", "Ann"], ["setup-player-1", "Bob"]]) {
            const field = document.getElementById(id);
            set.call(field, name);
            field.dispatchEvent(new Event("input", {bubbles: true}));
        }
        [...document.querySelectorAll("button")].find((b) => b.textContent === "501").click();
        return document.getElementById("setup-player-1").value;
    )JS");
    ASSERT_EQ(filled.json, "\"Bob\"") << filled.error;

    const auto start = button_on_screen(view(), "Start match");
    ASSERT_TRUE(start.has_value());
    XTestFakeMotionEvent(display, -1, start->first, start->second, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    // The match is started once the entry panel shows; the keys follow at once.
    const auto started = [&] {
        return run_js(view(), "return document.querySelector('.score-entry input') !== null;")
                   .json == "true";
    };
    pump_until(started, std::chrono::seconds(10));
    ASSERT_TRUE(started());
    for (const KeySym key : {XK_6, XK_0, XK_Return}) {
        const KeyCode code = XKeysymToKeycode(display, key);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
    }
    XFlush(display);

    const auto recorded = [&] {
        return run_js(view(), R"JS(
            const board = document.querySelector('[aria-label="Ann scoreboard"] .remaining');
            return board !== null && board.textContent === "441";
        )JS")
                   .json == "true";
    };
    pump_until(recorded, std::chrono::seconds(10));
    save_snapshot(view(), "window-start-match-typed.png");
    EXPECT_TRUE(recorded()) << run_js(view(), R"JS(
        const a = document.activeElement;
        return (a === null ? "no focus" : a.tagName + " " + (a.getAttribute("aria-label") ?? "")) +
               " | " + document.querySelector(".score-entry")?.innerText;
    )JS")
                                   .json.value_or("");
}

TEST_F(WindowTest, CommandsAnswerByExactName) {
    open(free_port());
    const auto answers = run_js(view(), R"JS(
        const call = (name, args) => window.veltranoNative.invoke(name, args).then(
            (v) => ["ok", v], (e) => ["err", e]);
        return [
            await call("Bootstrap", {}),
            await call("bootstrap ", {}),
            await call("save_fixture_card_pdf", {filename: "a.pdf", pdf: [1, 2]}),
            await call("plugin:window|title", {}),
            await call("plugin:window|set_title", {title: "x"}),
            await call("plugin:dialog|message", {message: "x"}),
            await call("plugin:opener|open_url", {url: "file:///etc/passwd"}),
            await call("plugin:opener|open_url", {}),
        ];
    )JS");
    EXPECT_EQ(answers.json,
              R"([["err","Command Bootstrap not found"],)"
              R"(["err","Command bootstrap  not found"],)"
              R"(["err","The fixture PDF could not be generated. Try exporting again."],)"
              R"(["ok","Veltrano"],)"
              R"(["err","Command plugin:window|set_title not allowed by ACL"],)"
              R"(["err","Command plugin:dialog|message not allowed by ACL"],)"
              R"(["err","Not allowed to open url file:///etc/passwd"],)"
              R"(["err","Command plugin:opener|open_url is missing the argument url."]])")
        << answers.error;
    // window.alert goes to the refused dialog command and shows nothing.
    EXPECT_EQ(run_js(view(), "window.alert('x'); return typeof window.veltranoNative.invoke;").json,
              "\"function\"");
}

// The page hands the card's bytes over as a JSON number array, some 3.6
// bytes of text per byte: a card of the full 32 MiB arrives whole and one
// byte more is refused with the command's own words.
TEST_F(WindowTest, AFixtureCardOfTheFullSizeReachesTheDialogAndOneByteMoreDoesNot) {
    constexpr std::size_t limit = 33'554'432;
    const fs::path target = data_.path() / "Card.pdf";
    std::atomic<int> dialogs{0};
    save_dialog_ = [&](const fixture_card::SaveDialogOptions&) -> fixture_card::SaveChoice {
        ++dialogs;
        return target;
    };
    open(free_port());
    const auto script = testing_support::start_js(view(), R"JS(
        const card = (n) => {
            const bytes = new Uint8Array(n);
            for (let i = 0; i < n; i++) bytes[i] = (i * 31 + 7) & 255;
            bytes.set([37, 80, 68, 70, 45], 0);
            bytes.set([37, 37, 69, 79, 70], n - 5);
            return Array.from(bytes);
        };
        const save = (n) => window.veltranoNative
            .invoke("save_fixture_card_pdf", {filename: "Card.pdf", pdf: card(n)})
            .then((v) => ["ok", v], (e) => ["err", e]);
        return [await save(33554432), await save(33554433)];
    )JS");
    pump_until([&] { return script->finished; }, std::chrono::seconds(300));
    ASSERT_TRUE(script->finished);
    EXPECT_EQ(script->json,
              R"([["ok",true],)"
              R"(["err","The fixture PDF is too large to save. Please try exporting again."]])")
        << script->error;
    EXPECT_EQ(dialogs.load(), 1);
    std::string expected(limit, '\0');
    for (std::size_t i = 0; i < limit; ++i)
        expected[i] = static_cast<char>((i * 31 + 7) & 255);
    expected.replace(0, 5, "%PDF-");
    expected.replace(limit - 5, 5, "%%EOF");
    EXPECT_TRUE(test_support::read_text(target) == expected);
}

TEST_F(WindowTest, ThePageChecksForUpdatesThroughTheUpdater) {
    open(free_port());
    // The page checks by itself when it opens, before or after ours, so a
    // call of ours may find that check running; the feed's host is not
    // reachable here.
    const auto answers = run_js(view(), R"JS(
        const call = async (name, args) => {
            for (let i = 0; ; ++i) {
                const answer = await window.veltranoNative.invoke(name, args).then(
                    (v) => ["ok", v], (e) => ["err", e]);
                if (answer[1] !== "An update operation is already running." || i === 200)
                    return answer;
                await new Promise((resolve) => setTimeout(resolve, 50));
            }
        };
        const status = await call("check_for_update", {});
        return [status[0], status[1].phase, status[1].current_version,
                status[1].error.startsWith("Could not check for updates. Check your internet connection and try again. ("),
                await call("install_update", {})];
    )JS");
    EXPECT_EQ(answers.json,
              R"(["ok","idle","0.1.7",true,["err","Download and verify the update first."]])")
        << answers.error;
}

TEST_F(WindowTest, LinkClicksThatOpenWindowsGoToTheSystem) {
    open(free_port());
    const auto clicks = run_js(view(), R"JS(
        const click = (href, target, init = {}) => {
            const a = document.createElement("a");
            a.href = href;
            if (target) a.target = target;
            const inner = document.createElement("span");
            a.appendChild(inner);
            document.body.appendChild(a);
            const event = new MouseEvent("click", {bubbles: true, cancelable: true, composed: true, ...init});
            inner.dispatchEvent(event);
            a.remove();
            return event.defaultPrevented;
        };
        const result = [
            click("https://example.org/help", "_blank"),
            click("mailto:team@example.org", null, {ctrlKey: true}),
            click("https://example.org/same-window", null),
            click("ftp://example.org/file", "_blank"),
            click("https://example.org/alt", "_blank", {altKey: true}),
            click("https://example.org/middle", "_blank", {button: 1}),
        ];
        await new Promise((r) => setTimeout(r, 200));
        return result;
    )JS");
    // The opener script takes over the first two; the others are left to the
    // page, whose navigation away from the app the view refuses, handing
    // followed http(s) links to the system as well. ftp is never opened.
    EXPECT_EQ(clicks.json, "[true,true,false,false,false,false]") << clicks.error;
    pump_until([&] { return opened_.size() >= 5; }, std::chrono::seconds(5));
    pump_until([] { return false; }, std::chrono::milliseconds(300));
    std::sort(opened_.begin(), opened_.end());
    EXPECT_EQ(opened_, (std::vector<std::string>{
                           "https://example.org/alt", "https://example.org/help",
                           "https://example.org/middle", "https://example.org/same-window",
                           "mailto:team@example.org"}));
    // The page's own external-link call takes the same road.
    const auto direct = run_js(view(), R"JS(
        return await window.veltranoNative.invoke("plugin:opener|open_url",
            {url: "tel:+441234", with: null});
    )JS");
    EXPECT_EQ(direct.json, "null") << direct.error;
    EXPECT_EQ(opened_.back(), "tel:+441234");
    EXPECT_STREQ(webkit_web_view_get_uri(view()), "veltrano://localhost/");
}

TEST_F(WindowTest, RemotePagesCannotReachNativeCommands) {
    open(free_port());
    const std::string remote = "http://127.0.0.1:" + std::to_string(port_) + "/";

    // A second view in the same context with the bridge script present. Its
    // page has a remote origin and no policy of its own, so its requests do
    // reach the ipc scheme, where all three are refused.
    WebKitWebView* other = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", gtk::native_context(app_->window()),
                     "user-content-manager", gtk::native_user_content(app_->window()), nullptr));
    g_object_ref_sink(other);
    GtkWidget* holder = gtk_offscreen_window_new();
    gtk_container_add(GTK_CONTAINER(holder), GTK_WIDGET(other));
    gtk_widget_show_all(holder);
    webkit_web_view_load_html(other, "<html><body>remote</body></html>", remote.c_str());
    wait_loaded(other);
    const std::string attempts = R"JS(
        const viaBridge = await window.veltranoNative.invoke("bootstrap", {}).then(
            (v) => "answered", (e) => "rejected");
        const direct = await fetch("ipc://localhost/bootstrap", {method: "POST", body: "{}"}).then(
            (r) => r.status, (e) => "rejected");
        const title = await window.veltranoNative.invoke("plugin:window|title", {}).then(
            (v) => "answered", (e) => "rejected");
        return [viaBridge, direct, title];
    )JS";
    const unsigned refused_before = app_->refused_ipc_calls();
    EXPECT_EQ(run_js(other, attempts).json, R"(["rejected","rejected","rejected"])");
    EXPECT_EQ(app_->refused_ipc_calls(), refused_before + 3);

    // The app's page starts the server; the main view then refuses to leave
    // the app for the server's page.
    ASSERT_TRUE(
        run_js(view(), "await window.veltranoNative.invoke('bootstrap', {}); return 1;").json);
    ASSERT_TRUE(app_->service().server.has_value());
    webkit_web_view_load_uri(view(), remote.c_str());
    pump_until([] { return false; }, std::chrono::milliseconds(800));
    EXPECT_STREQ(webkit_web_view_get_uri(view()), "veltrano://localhost/");

    // The server's own page in the second view gets no answer either.
    webkit_web_view_load_uri(other, remote.c_str());
    wait_loaded(other);
    EXPECT_EQ(std::string(webkit_web_view_get_uri(other)), remote);
    EXPECT_EQ(run_js(other, attempts).json, R"(["rejected","rejected","rejected"])");
    gtk_widget_destroy(holder);
    g_object_unref(other);
}

TEST_F(WindowTest, HeldPortAnswersTheServersErrorThenStartsOnceFree) {
    testing_support::HeldPort held;
    ASSERT_NE(held.port, 0);
    open(held.port);

    const std::string call = R"JS(
        return await window.veltranoNative.invoke("bootstrap", {}).then(
            (v) => ["ok", v.port], (e) => ["err", Object.keys(e).join(","), e.title]);
    )JS";
    EXPECT_EQ(run_js(view(), call).json,
              R"(["err","title,message,details","Scoring port is already in use"])");
    EXPECT_FALSE(app_->service().server.has_value());
    held.release();
    EXPECT_EQ(run_js(view(), call).json, "[\"ok\"," + std::to_string(port_) + "]");
}

}  // namespace
}  // namespace veltrano
