#pragma once

// A virtual X server of the test's own: started with -displayfd so it picks
// a free display, ended (and reaped) when the object goes, and ended as well
// when the thread that made it ends without that (a crash, a kill): make it
// on the test's main thread.

#include <string>

#include <sys/types.h>

namespace veltrano::testing_support {

class Xvfb {
  public:
    Xvfb();
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool running() const { return pid_ > 0 && !display_.empty(); }
    const std::string& display() const { return display_; }  // ":N"
    const std::string& error() const { return error_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
};

}  // namespace veltrano::testing_support
