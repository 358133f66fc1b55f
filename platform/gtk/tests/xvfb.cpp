#include "xvfb.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace veltrano::testing_support {

Xvfb::Xvfb() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return;
    }
    // -noreset: by default the server resets when its last client leaves,
    // and a client that connects meanwhile is turned away; the tests' windows
    // come and go one after another.
    std::vector<std::string> args = {"Xvfb",        "-displayfd", "3",   "-screen", "0",
                                     "1400x900x24", "-nolisten",  "tcp", "-noreset"};
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t test = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        // Ended with the test even where the test cannot end it (a crash, a
        // kill): a server left behind would run on with nobody to stop it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != test)
            ::_exit(127);
        // The write end goes to the server as fd 3; the rest stays closed.
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (::dup2(fds[1], 3) < 0 || null < 0 || ::dup2(null, 1) < 0 || ::dup2(null, 2) < 0)
            ::_exit(127);
        ::execvp("Xvfb", argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid_ < 0) {
        ::close(fds[0]);
        error_ = "Xvfb could not be started";
        return;
    }
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0)
            continue;
        char c = 0;
        if (::read(fds[0], &c, 1) != 1)
            break;
        if (c == '\n')
            break;
        number += c;
    }
    ::close(fds[0]);
    if (number.empty()) {
        error_ = "Xvfb did not report its display";
        return;
    }
    display_ = ":" + number;
}

Xvfb::~Xvfb() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

}  // namespace veltrano::testing_support
