#pragma once

// Keeping another program's windows from the keyboard while it lasts, and
// giving them back what was taken. Works with X11 and XWayland; opens its
// own connection to $DISPLAY.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

// Xlib's connection, as Xlib itself declares it.
struct _XDisplay;  // NOLINT(bugprone-reserved-identifier): Xlib's own name

namespace veltrano::platform {

// Keeps the top-level windows of one process from being given the keyboard
// while it lasts, those the process has and each it makes, on a connection
// of its own to $DISPLAY. A window is made well before it is shown: as it is
// made, its input hint (WM_HINTS) is set to say that it takes no keyboard
// input, and the program's own later writes of its hints are marked again,
// so that a window manager that follows the desktop's conventions neither
// gives it the keyboard as it shows it nor when the program asks for it
// (openbox gives the keyboard to any window whose program asks). A window
// manager that does not minimise windows (weston's, for its X11 windows)
// gives the keyboard to every window it shows whatever its hints say, but
// not to utility windows, which it shows as it shows menus: there the
// program's main window (titled `title_prefix`..., as `minimise_window` finds
// it) also says that it is one (_NET_WM_WINDOW_TYPE), and so does each window
// held while another program's window is active (`Scope::made_while_away`). With
// no window manager the program sets the keyboard itself, and nothing holds
// it. When the hold ends each window gets back the hint and the type its
// program last gave it, for its next showings. What is held is also written
// down on each window (a property of our own), so that a hold whose process
// died before it ended is given back by `give_back_keyboard`, or by the next
// hold that meets the window. Made, used and ended on one and the same
// thread: where the X server goes away, its connection can be neither used
// nor closed from any other thread. Only windows that say they are the
// process's are ever held, and only for them is the X server held for a
// moment (no window manager shows a window half marked).
class KeyboardHold {
  public:
    // Which windows of the process are held.
    enum class Scope {
        // Those it has and each it makes.
        every_window,
        // Each it makes while none of its windows is the active one (the
        // window manager's _NET_ACTIVE_WINDOW; with none that says, the one
        // with the keyboard), as a box it shows over another program's
        // window, whether its main window is minimised, hidden or shown
        // behind that window. Once one of its windows is active, the user
        // works there, and every window held is given back.
        made_while_away,
    };

    KeyboardHold(std::uint32_t pid, std::string_view title_prefix,
                 Scope scope = Scope::every_window);
    ~KeyboardHold();
    KeyboardHold(const KeyboardHold&) = delete;
    KeyboardHold& operator=(const KeyboardHold&) = delete;

    // Whether the display could be opened and is still there: where its X
    // server went away (and the process's windows with it), nothing is held
    // any more, and `wait` only sleeps.
    bool holding() const;
    // Waits up to `limit` for windows to be made or changed, and holds
    // those of the process among them; true when a change came.
    bool wait(std::chrono::milliseconds limit);

  private:
    // The windows held, with what their program gave them.
    struct Held;

    ::_XDisplay* display_ = nullptr;
    std::unique_ptr<Held> held_;
};

// Gives the windows of process `pid` that a hold left held (its process
// ended before the hold did) back the input hint and type their program gave
// them; how many it gave back. Those among them that are boxes (owned by
// another window) titled `dismissed_title`, when one is given, are asked to
// close as well (WM_DELETE_WINDOW): the boxes that the ended process keeps
// from the keyboard because it closes them itself.
std::size_t give_back_keyboard(std::uint32_t pid, std::string_view dismissed_title = {});

}  // namespace veltrano::platform
