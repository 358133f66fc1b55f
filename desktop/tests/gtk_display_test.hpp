#pragma once

// A test suite whose windows open on a virtual X server of its own: the
// server starts and GTK opens it once per suite.

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "webview_window.hpp"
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

}  // namespace veltrano::testing_support
