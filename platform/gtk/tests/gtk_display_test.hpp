#pragma once

// A test suite whose windows open on a virtual X server of its own: the
// server starts and GTK opens it once per suite. Also finds the message box
// on screen, as a user would see it.

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "platform/webview_window.hpp"
#include "xvfb.hpp"

namespace veltrano::testing_support {

class GtkDisplayTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        xvfb_ = std::make_unique<Xvfb>();
        ASSERT_TRUE(xvfb_->running()) << xvfb_->error();
        ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        auto display = gtk::init_gtk();
        ASSERT_TRUE(display.has_value()) << display.error();
    }
    static void TearDownTestSuite() { xvfb_.reset(); }

  private:
    static inline std::unique_ptr<Xvfb> xvfb_;
};

// The message box on screen (a visible message dialog), or null.
inline GtkMessageDialog* shown_message_box() {
    GtkMessageDialog* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w != nullptr; w = w->next) {
        if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
            found = GTK_MESSAGE_DIALOG(w->data);
    }
    g_list_free(windows);
    return found;
}

}  // namespace veltrano::testing_support
