// The real file dialogs under an Xvfb of the test's own: each one opens over
// its owner window where X shows it, is closed the way a window manager
// closes it, and the caller gets the cancel; asked for from the page, from
// another thread and from the main context itself.

#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include "app.hpp"
#include "app_test_support.hpp"
#include "desktop_test_support.hpp"
#include "expected.hpp"
#include "platform/file_dialogs.hpp"
#include "platform/webview_handles.hpp"
#include "window_test_support.hpp"
#include "xvfb.hpp"

namespace veltrano {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::find_window;
using testing_support::pump_until;
using testing_support::send_delete_window;
using Outcome = gtk::FileDialogResult::Outcome;

// Shared by every test in the process: SetUpTestSuite creates these once, and
// DisplayEnvironment::TearDown frees them after the last test. They are raw pointers because they
// outlive each fixture and each suite.
testing_support::Xvfb* xvfb = nullptr;
testing_support::TempFolder* home = nullptr;
Display* x_display = nullptr;

// The GTK file chooser window titled `title`, if one is open.
GtkWindow* chooser_titled(const std::string& title) {
    // If two visible choosers share a title, the one later in GTK's list wins, because the loop
    // keeps overwriting `found`.
    GtkWindow* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
        GtkWindow* window = GTK_WINDOW(item->data);
        const char* name = gtk_window_get_title(window);
        // The visibility check skips a chooser that has been hidden after its response but not yet
        // destroyed.
        if (GTK_IS_FILE_CHOOSER(window) && gtk_widget_get_visible(GTK_WIDGET(window)) &&
            name != nullptr && title == name) {
            found = window;
        }
    }
    // Frees only the list nodes. The windows in it still belong to GTK.
    g_list_free(toplevels);
    return found;
}

// Runs the main context until X shows a window of ours titled `title`.
std::optional<Window> wait_for_x_window(const std::string& title) {
    std::optional<Window> window;
    // The main context has to run so GTK can map the window. The check asks the X server, by our
    // pid and the title, so it sees what X shows rather than what GTK believes. If nothing shows
    // within 20s, the result is an empty optional.
    pump_until(
        [&] {
            window = find_window(x_display, ::getpid(), title);
            return window.has_value();
        },
        20s);
    return window;
}

// Where the test's file manager writes the URI it was started with.
fs::path opened_marker() {
    // The desktop entry written in SetUpTestSuite redirects the handler's argument into this file.
    // The OpenFolder test reads it back.
    return home->path() / "opened-uri";
}

// Ends the display after the last test.
struct DisplayEnvironment : ::testing::Environment {
    // Runs once, after every suite has finished. The client connection is closed while the Xvfb it
    // talks to is still running, and only then is the server deleted.
    void TearDown() override {
        if (x_display != nullptr)
            XCloseDisplay(x_display);
        x_display = nullptr;
        delete xvfb;
        xvfb = nullptr;
        delete home;
        home = nullptr;
    }
};
// Registration happens during static initialisation, and gtest takes ownership of the environment.
// The pointer is kept only so that the call is made.
const auto* const display_environment = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

class DialogsWindowTest : public ::testing::Test {
  protected:
    // One display for the whole process: GTK keeps the first it opens.
    static void SetUpTestSuite() {
        // SetUpTestSuite is called again for DialogCommandsInTheWindow, which inherits it. That
        // second call returns here, so GTK keeps the display it first opened.
        if (xvfb != nullptr)
            return;
        xvfb = new testing_support::Xvfb();
        // An ASSERT in a static void function only returns from it. The failure is reported, and
        // the rest of the setup is skipped.
        ASSERT_TRUE(xvfb->running()) << xvfb->error();
        ::setenv("DISPLAY", xvfb->display().c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        // GTK's own dialog, never a desktop portal of the machine; its
        // settings and recent files stay in the test's own folders.
        ::setenv("GTK_USE_PORTAL", "0", 1);
        ::setenv("GSETTINGS_BACKEND", "memory", 1);
        // All three XDG variables point at one temporary folder. That makes applications/ (under
        // the data home) and mimeapps.list (under the config home) both resolve to paths inside
        // it.
        home = new testing_support::TempFolder();
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            ::setenv(name, home->path().c_str(), 1);
        // The user's file manager, as GIO finds it: writes the URI it got.
        fs::create_directories(home->path() / "applications");
        // In the Exec line, sh -c gets the marker path as $0 and the handler's %u argument as $1.
        // printf %s writes that one argument with no newline, so the file holds exactly what the
        // handler was given.
        test_support::write_text(home->path() / "applications" / "veltrano-test-files.desktop",
                                 "[Desktop Entry]\nType=Application\nName=Files\n"
                                 "Exec=/bin/sh -c 'printf %s \"$1\" > \"$0\"' " +
                                     opened_marker().string() + " %u\nMimeType=inode/directory;\n");
        // Makes the entry above the default handler for inode/directory, the content type GIO
        // gives to folders.
        test_support::write_text(home->path() / "mimeapps.list",
                                 "[Default Applications]\n"
                                 "inode/directory=veltrano-test-files.desktop\n");
        // GTK opens the display named by DISPLAY when it initialises, so every variable above must
        // be set before this call.
        auto display = gtk::init_gtk();
        ASSERT_TRUE(display.has_value()) << display.error();
        // A separate Xlib connection to the same server. find_window and send_delete_window use it
        // to see and close windows as a window manager would, outside GDK.
        x_display = XOpenDisplay(xvfb->display().c_str());
        ASSERT_NE(x_display, nullptr);
    }

    void SetUp() override {
        // Each test gets a fresh visible owner window. The lambda reads owner_ every time
        // FileDialogs asks for its owner.
        owner_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_set_title(owner_, "Owner");
        gtk_widget_show(GTK_WIDGET(owner_));
        dialogs_ = gtk::file_dialogs_over([this] { return owner_; });
    }
    void TearDown() override {
        // close_all first ends any dialog still open, so a thread started by run_elsewhere gets
        // its answer before dialogs_ is destroyed. Only then is the owner window torn down.
        dialogs_->close_all();
        dialogs_.reset();
        gtk_widget_destroy(GTK_WIDGET(owner_));
        // The predicate is always false, so this just runs the main context for the full 50ms.
        // Pending destroy and unmap events are handled before the next test starts.
        pump_until([] { return false; }, 50ms);
    }

    // Runs the dialog on another thread while this one runs the main context.
    std::future<gtk::FileDialogResult> run_elsewhere(gtk::FileDialogRequest request) {
        // std::launch::async starts a real thread for dialogs_->run, leaving this thread free to
        // pump the main context. The request is moved into the lambda. The returned future's
        // destructor blocks until that thread ends.
        return std::async(std::launch::async,
                          [this, request = std::move(request)] { return dialogs_->run(request); });
    }

    // Pumps the main context for up to 20s until the dialog thread answers. A future that never
    // becomes ready is not allowed to reach its destructor.
    static gtk::FileDialogResult wait(std::future<gtk::FileDialogResult>& answer) {
        pump_until([&] { return answer.wait_for(0s) == std::future_status::ready; }, 20s);
        EXPECT_EQ(answer.wait_for(0s), std::future_status::ready) << "no answer";
        if (answer.wait_for(0s) != std::future_status::ready)
            std::abort();  // the thread would wait for ever
        return answer.get();
    }

    // The title is the key every test uses to find the dialog, on X and in GTK. The first test
    // checks the current name and the filter name shown here.
    static gtk::FileDialogRequest save_request() {
        gtk::FileDialogRequest request;
        request.kind = gtk::FileDialogKind::save;
        request.title = "Export fixture card";
        request.filter_name = "PDF document";
        request.filter_pattern = "*.pdf";
        request.current_name = "Round 12.pdf";
        return request;
    }

    GtkWindow* owner_ = nullptr;
    std::unique_ptr<gtk::FileDialogs> dialogs_;
};

TEST_F(DialogsWindowTest, SaveDialogOpensOverItsOwnerAndClosingItCancels) {
    // The dialog runs on another thread so the test thread can run the main context and inspect
    // the chooser.
    auto answer = run_elsewhere(save_request());
    const auto window = wait_for_x_window("Export fixture card");
    ASSERT_TRUE(window.has_value()) << "the save dialog did not show";

    GtkWindow* chooser = chooser_titled("Export fixture card");
    ASSERT_NE(chooser, nullptr);
    // The chooser must be transient for, and modal over, the window that the owner lambda
    // returned.
    EXPECT_EQ(gtk_window_get_transient_for(chooser), owner_);
    EXPECT_TRUE(gtk_window_get_modal(chooser));
    EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)), GTK_FILE_CHOOSER_ACTION_SAVE);
    char* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser));
    EXPECT_STREQ(name, "Round 12.pdf");
    g_free(name);
    GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(chooser));
    // Exactly one filter: the request's filter, and no default "all files" one.
    ASSERT_EQ(g_slist_length(filters), 1u);
    EXPECT_STREQ(gtk_file_filter_get_name(GTK_FILE_FILTER(filters->data)), "PDF document");
    g_slist_free(filters);

    // Sends WM_DELETE_WINDOW over X, the way a window manager closes a window. This is not a GTK
    // call.
    send_delete_window(x_display, *window);
    const auto result = wait(answer);
    EXPECT_EQ(result.outcome, Outcome::cancelled);
    // The answer can arrive before X drops the window, so the test waits for the window to
    // disappear before checking it is gone.
    pump_until([] { return !find_window(x_display, ::getpid(), "Export fixture card"); }, 5s);
    EXPECT_FALSE(find_window(x_display, ::getpid(), "Export fixture card").has_value());
}

TEST_F(DialogsWindowTest, SaveDialogAnswersTheChosenLocalPath) {
    // A temporary folder, so the accepted path is known in advance and is removed after the test.
    testing_support::TempFolder folder;
    auto answer = run_elsewhere(save_request());
    ASSERT_TRUE(wait_for_x_window("Export fixture card").has_value());
    GtkWindow* chooser = chooser_titled("Export fixture card");
    ASSERT_NE(chooser, nullptr);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder.path().c_str());
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), "Tuesday card.pdf");
    // The test polls until the chooser reports the folder just set, so the accept below resolves
    // the name against it rather than the previous folder.
    pump_until(
        [&] {
            char* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
            const bool there = current != nullptr && folder.path() == current;
            g_free(current);
            return there;
        },
        5s);
    // Emits the dialog's accept response, as the Save button would. The run on the other thread
    // then answers `chosen` with folder / name.
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    const auto result = wait(answer);
    EXPECT_EQ(result.outcome, Outcome::chosen);
    EXPECT_EQ(result.path, folder.path() / "Tuesday card.pdf");
}

// A key press and its release, delivered to `widget`'s window as the X
// server would deliver them.
void press_key(GtkWidget* widget, guint keyval, GdkModifierType state = GdkModifierType{}) {
    // The events target the toplevel's GdkWindow, so GtkWindow forwards them to its focus widget.
    // The window is referenced because gdk_event_free drops one reference. The first keymap entry
    // for the keyval supplies a real hardware keycode and group. If the lookup finds none, both
    // stay zero.
    GdkWindow* window = gtk_widget_get_window(gtk_widget_get_toplevel(widget));
    GdkDisplay* display = gdk_window_get_display(window);
    for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(window));
        event->key.time = GDK_CURRENT_TIME;
        event->key.state = state;
        event->key.keyval = keyval;
        GdkKeymapKey* keys = nullptr;
        gint count = 0;
        if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys,
                                              &count) &&
            count > 0) {
            event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
            event->key.group = static_cast<guint8>(keys[0].group);
        }
        g_free(keys);
        // Gives the event the default seat's keyboard as its device, as events read from X carry
        // one.
        gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
}

// What the user types into an open chooser: Ctrl+L for the location entry,
// the path, then Enter.
void type_location(GtkWindow* chooser, const std::string& text) {
    // Ctrl+L makes the chooser show and focus its location entry. focused_entry polls the focus
    // until it is a GtkEntry and stores that entry.
    GtkWidget* entry = nullptr;
    const auto focused_entry = [&] {
        GtkWidget* focus = gtk_window_get_focus(chooser);
        entry = focus != nullptr && GTK_IS_ENTRY(focus) ? focus : nullptr;
        return entry != nullptr;
    };
    press_key(GTK_WIDGET(chooser), GDK_KEY_l, GDK_CONTROL_MASK);
    pump_until(focused_entry, 5s);
    // An ASSERT inside this void helper returns only from the helper. The calling test goes on and
    // finds no answer.
    ASSERT_NE(entry, nullptr) << "no location entry";
    gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
    // A position of -1 puts the cursor after the last character, where typed text would leave it.
    gtk_editable_set_position(GTK_EDITABLE(entry), -1);
    // The entry's completion reads the folder the text names meanwhile.
    pump_until([] { return false; }, 300ms);
    // Return goes to the entry's toplevel, and from there to the focused entry, which activates
    // the chooser's default response.
    press_key(entry, GDK_KEY_Return);
}

// A folder typed into the picker is chosen just as the same folder clicked in
// its list, whatever the folder holds, however the path ends and whatever
// GTK shows; the picker opens on the folder it is given, not on GTK's recent
// files.
TEST_F(DialogsWindowTest, TypedFolderPathsChooseTheFolderTheyName) {
    testing_support::TempFolder root;
    // Recordings holds a subfolder while Empty holds nothing. Start is the folder the picker opens
    // on, so the relative "../Recordings" resolves to root/Recordings.
    const fs::path recordings = root.path() / "Recordings";
    fs::create_directories(recordings / "Match day");
    fs::create_directories(root.path() / "Empty");
    fs::create_directories(root.path() / "Start");
    struct Row {
        std::string typed;
        fs::path chosen;
        bool from_recent = false;  // typed while GTK shows its recent files
    };
    // Each row pairs what is typed with the folder expected back. The paths come with and without
    // a trailing slash, to a full and an empty folder, relative, and with from_recent set, where
    // no start folder is given.
    const Row rows[] = {
        {recordings.string(), recordings},
        {recordings.string() + "/", recordings},
        {(recordings / "Match day").string(), recordings / "Match day"},
        {(root.path() / "Empty").string() + "/", root.path() / "Empty"},
        {"../Recordings", recordings},
        {recordings.string() + "/", recordings, true},
        {(root.path() / "Empty").string(), root.path() / "Empty", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.typed + (row.from_recent ? " (from the recent files)" : ""));
        gtk::FileDialogRequest request;
        request.kind = gtk::FileDialogKind::select_folder;
        request.title = "Choose recordings folder";
        if (!row.from_recent)
            request.start_folder = root.path() / "Start";
        auto answer = run_elsewhere(request);
        // If the window never shows, nothing is typed. The answer stays unready and the else
        // branch below reports the row.
        if (wait_for_x_window("Choose recordings folder").has_value()) {
            GtkWindow* chooser = chooser_titled("Choose recordings folder");
            ASSERT_NE(chooser, nullptr);
            char* start = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
            if (!row.from_recent) {
                EXPECT_STREQ(start, request.start_folder.c_str());
            }
            g_free(start);
            type_location(chooser, row.typed);
            // Only 5s here: a chooser that ignored Enter is handled by the recovery branch below.
            pump_until([&] { return answer.wait_for(0s) == std::future_status::ready; }, 5s);
        }
        if (answer.wait_for(0s) == std::future_status::ready) {
            const auto result = answer.get();
            EXPECT_EQ(result.outcome, Outcome::chosen);
            EXPECT_EQ(result.path, row.chosen);
        } else {
            ADD_FAILURE() << "Enter chose nothing";
            dialogs_->close_all();
            wait(answer);
            dialogs_ = gtk::file_dialogs_over([this] { return owner_; });
        }
        // The next row looks the picker up by the same title, so this row's window must be gone
        // from X first.
        pump_until([] { return !find_window(x_display, ::getpid(), "Choose recordings folder"); },
                   5s);
    }
}

// The save dialog opens on its folder too, and a whole path typed as the
// name saves there.
TEST_F(DialogsWindowTest, SaveDialogOpensOnItsFolderAndTakesATypedPath) {
    testing_support::TempFolder root;
    fs::create_directories(root.path() / "Documents");
    fs::create_directories(root.path() / "Cards");
    auto request = save_request();
    // The start folder is set on a save request this time.
    request.start_folder = root.path() / "Documents";
    auto answer = run_elsewhere(request);
    ASSERT_TRUE(wait_for_x_window("Export fixture card").has_value());
    GtkWindow* chooser = chooser_titled("Export fixture card");
    ASSERT_NE(chooser, nullptr);
    // The test waits until the chooser reports the start folder before reading it. That folder
    // becomes current only once the dialog has been shown.
    pump_until(
        [&] {
            char* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
            const bool there = current != nullptr && request.start_folder == current;
            g_free(current);
            return there;
        },
        5s);
    char* start = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
    EXPECT_STREQ(start, request.start_folder.c_str());
    g_free(start);
    // In a save dialog the focused widget is the name entry. A whole absolute path typed there
    // must override the current folder.
    GtkWidget* entry = gtk_window_get_focus(chooser);
    ASSERT_TRUE(entry != nullptr && GTK_IS_ENTRY(entry));
    gtk_entry_set_text(GTK_ENTRY(entry), (root.path() / "Cards" / "Round 12.pdf").c_str());
    // Runs the main context while the entry's completion reads the typed folder, before Enter is
    // pressed.
    pump_until([] { return false; }, 300ms);
    press_key(entry, GDK_KEY_Return);
    const auto result = wait(answer);
    EXPECT_EQ(result.outcome, Outcome::chosen);
    EXPECT_EQ(result.path, root.path() / "Cards" / "Round 12.pdf");
}

// The picker stays up until X closes it; the idle callback below blocks in run, and its result is
// stored for the test to read.
TEST_F(DialogsWindowTest, FolderPickerAskedOnTheMainContextRunsThereAndCancels) {
    // Asked for by code that already runs on the main context: posting the
    // dialog there and waiting would never return.
    struct Run {
        // The state shared between the test and the two callbacks. It lives on the stack, which is
        // enough because pump_until below returns only after the result arrives or the 20s run
        // out.
        gtk::FileDialogs* dialogs;
        std::optional<gtk::FileDialogResult> result;
        bool closed_by_x = false;
    } run{dialogs_.get(), std::nullopt};
    g_idle_add(
        [](gpointer data) -> gboolean {
            auto* r = static_cast<Run*>(data);
            // Inside the dialog's own loop, a window manager closes it.
            g_timeout_add(
                20,
                [](gpointer data) -> gboolean {
                    auto* r = static_cast<Run*>(data);
                    const auto window =
                        find_window(x_display, ::getpid(), "Choose recordings folder");
                    // The callback is re-armed every 20ms until X shows the picker.
                    if (!window)
                        return G_SOURCE_CONTINUE;
                    GtkWindow* chooser = chooser_titled("Choose recordings folder");
                    EXPECT_NE(chooser, nullptr);
                    if (chooser != nullptr) {
                        EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(chooser)),
                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
                    }
                    send_delete_window(x_display, *window);
                    // Records that the cancel came from this delete rather than from anything else
                    // ending the run.
                    r->closed_by_x = true;
                    return G_SOURCE_REMOVE;
                },
                r);
            gtk::FileDialogRequest request;
            request.kind = gtk::FileDialogKind::select_folder;
            request.title = "Choose recordings folder";
            // Called on the main context itself. The timeout above fires while this call is still
            // running.
            r->result = r->dialogs->run(request);
            return G_SOURCE_REMOVE;
        },
        &run);
    pump_until([&] { return run.result.has_value(); }, 20s);
    ASSERT_TRUE(run.result.has_value()) << "the picker did not answer";
    EXPECT_TRUE(run.closed_by_x);
    EXPECT_EQ(run.result->outcome, Outcome::cancelled);
}

TEST_F(DialogsWindowTest, ClosingAllEndsAnOpenDialogAndRefusesNewOnes) {
    auto answer = run_elsewhere(save_request());
    ASSERT_TRUE(wait_for_x_window("Export fixture card").has_value());
    // close_all with a dialog open answers `failed`, not `cancelled`, and removes the window.
    dialogs_->close_all();
    EXPECT_EQ(wait(answer).outcome, Outcome::failed);
    pump_until([] { return !find_window(x_display, ::getpid(), "Export fixture card"); }, 5s);
    EXPECT_FALSE(find_window(x_display, ::getpid(), "Export fixture card").has_value());

    // After close_all, the same FileDialogs answers a new request with `failed` straight away,
    // without showing anything.
    auto later = run_elsewhere(save_request());
    EXPECT_EQ(wait(later).outcome, Outcome::failed);
}

TEST_F(DialogsWindowTest, FolderUrisAreBuiltByGioWithEveryByteEscaped) {
    struct Row {
        std::string path;
        std::string uri;
    };
    // Slashes, letters, '-', '~' and quotes stay as they are. Space, '#', '%', '?', ';' and every
    // byte outside ASCII become %XX; "My Videos #1/50%", for example, becomes
    // "My%20Videos%20%231/50%25".
    const Row rows[] = {
        {"/home/op/Videos", "file:///home/op/Videos"},
        {"/home/op/My Videos #1/50%", "file:///home/op/My%20Videos%20%231/50%25"},
        {"/home/op/Aufnahmen für ?", "file:///home/op/Aufnahmen%20f%C3%BCr%20%3F"},
        {"/home/op/a\xFF"
         "b",
         "file:///home/op/a%FFb"},
        {"/home/op/'; rm -rf ~ '", "file:///home/op/'%3B%20rm%20-rf%20~%20'"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(gtk::folder_uri(row.path), row.uri) << row.path;
}

TEST_F(DialogsWindowTest, OpenFolderHandsGiosUriToTheFileManagerWithoutAShell) {
    testing_support::TempFolder folder;
    // The folder name holds shell syntax. It must reach the handler as one argument and must never
    // be run.
    const fs::path target = folder.path() / "Videos; touch 'pwned' $(id) #1";
    fs::create_directory(target);
    // From a task's thread while the main context runs, and on the main context itself.
    for (const bool elsewhere : {true, false}) {
        SCOPED_TRACE(elsewhere ? "from another thread" : "on the main context");
        // Removing the marker first makes the poll below see only this pass's write.
        fs::remove(opened_marker());
        Result<void> opened;
        if (elsewhere) {
            // open_folder runs on a worker thread while this thread pumps the main context.
            auto answer = std::async(std::launch::async, [&] { return gtk::open_folder(target); });
            pump_until([&] { return answer.wait_for(0s) == std::future_status::ready; }, 20s);
            ASSERT_EQ(answer.wait_for(0s), std::future_status::ready);
            opened = answer.get();
        } else {
            struct Call {
                const fs::path* target;
                std::optional<Result<void>> opened;
            } call{&target, std::nullopt};
            // The same call made from inside a main-context callback, with a second argument
            // given.
            g_idle_add(
                [](gpointer data) -> gboolean {
                    auto* c = static_cast<Call*>(data);
                    c->opened = gtk::open_folder(*c->target, 1s);
                    return G_SOURCE_REMOVE;
                },
                &call);
            pump_until([&] { return call.opened.has_value(); }, 20s);
            ASSERT_TRUE(call.opened.has_value());
            opened = *call.opened;
        }
        ASSERT_TRUE(opened.has_value()) << opened.error();
        // The handler runs as a separate process, so the test waits until the marker exists and is
        // non-empty.
        pump_until([] { return fs::exists(opened_marker()) && fs::file_size(opened_marker()) > 0; },
                   20s);
        // One argument, intact: GIO hands a local folder's URI to the
        // handler as the folder's path.
        EXPECT_EQ(test_support::read_text(opened_marker()), target.string());
    }
    // The temporary folder still holds only the target, so the handler's command line created
    // nothing beside it.
    EXPECT_EQ(folder.entries(), std::set<std::string>{target.filename()});
    // Nor did any file named by the text inside the folder name appear in the current directory.
    EXPECT_FALSE(fs::exists("pwned"));
}

// The whole road: the page calls the command, the real dialog opens over the
// application's window, the user closes it, the page gets the cancel.
class DialogCommandsInTheWindow : public DialogsWindowTest {
  protected:
    // Overrides the base SetUp without calling it, so owner_ and dialogs_ stay null. TearDown is
    // overridden for the same reason, since the base one would call close_all on a null dialogs_.
    void SetUp() override {
        // A real app with its own data folder and a free port. wait_loaded returns once its web
        // view has loaded the page.
        auto app = testing_support::create_test_app(
            testing_support::test_app_options(data_.path() / "app", testing_support::free_port()));
        ASSERT_TRUE(app.has_value()) << app.error();
        app_ = std::move(*app);
        testing_support::wait_loaded(gtk::native_view(app_->window()));
    }
    void TearDown() override { app_.reset(); }

    // Calls `command` from the page, closes the dialog titled `title` when it
    // shows, and answers what the page received.
    std::string cancel_from_page(const std::string& call, const std::string& title) {
        // The script runs asynchronously and awaits the command. The test thread can therefore
        // pump the main context while the dialog is open.
        const auto script =
            testing_support::start_js(gtk::native_view(app_->window()),
                                      "return await window.veltranoNative.invoke(" + call + ");");
        const auto window = wait_for_x_window(title);
        EXPECT_TRUE(window.has_value()) << title << " did not show";
        // With no window there is nothing to close. An empty answer makes the caller's expectation
        // fail.
        if (!window)
            return {};
        GtkWindow* chooser = chooser_titled(title);
        EXPECT_NE(chooser, nullptr);
        if (chooser != nullptr) {
            EXPECT_EQ(gtk_window_get_transient_for(chooser), gtk::native_window(app_->window()));
        }
        send_delete_window(x_display, *window);
        pump_until([&] { return script->finished; }, 20s);
        EXPECT_TRUE(script->finished);
        EXPECT_EQ(script->error, "");
        // The page's answer, serialised as JSON, or an empty string if none came back.
        return script->json.value_or("");
    }

    testing_support::TempFolder data_;
    std::unique_ptr<App> app_;
};

TEST_F(DialogCommandsInTheWindow, ClosedDialogsAnswerNullAndFalse) {
    // A closed folder picker answers null.
    EXPECT_EQ(cancel_from_page(R"("choose_recording_directory", {})", "Choose recordings folder"),
              "null");
    // A closed save dialog answers false. The PDF argument is a plain array of the encoded text's
    // bytes.
    EXPECT_EQ(
        cancel_from_page(
            R"("save_fixture_card_pdf", {filename: "Round 1.pdf", pdf: [...new TextEncoder().encode("%PDF-1.7 %%EOF")]})",
            "Export fixture card"),
        "false");
}

}  // namespace
}  // namespace veltrano
