// A stand-in for a program the desktop starts: it reports how it was started
// and then behaves as VELTRANO_STAND_IN says:
//   "exit N"       ends at once with code N
//   "signal N"     kills itself with signal N
//   "listen PORT"  accepts TCP connections on 127.0.0.1:PORT until SIGTERM
//   "sleep"        waits for SIGTERM
// With VELTRANO_STAND_IN_REPORT set it first writes to that file, one item a
// line: "arg=" per argument, "cwd=", "umask=" in octal, "sid=self" when it
// leads its own session, "fdN=" with the target of each standard descriptor,
// "fds=" with every descriptor it holds, in ascending order, "sigmask=" and
// "sigign=" with how many of the signals 1-31 it blocks and ignores, then
// "env=" per environment entry.

#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace {

void report(int argc, char** argv) {
    const char* path = std::getenv("VELTRANO_STAND_IN_REPORT");
    if (path == nullptr)
        return;
    std::FILE* out = std::fopen(path, "w");
    if (out == nullptr)
        return;
    for (int i = 0; i < argc; ++i)
        std::fprintf(out, "arg=%s\n", argv[i]);
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) != nullptr)
        std::fprintf(out, "cwd=%s\n", cwd);
    const mode_t created = ::umask(0);
    ::umask(created);
    std::fprintf(out, "umask=%04o\n", static_cast<unsigned>(created));
    if (::getsid(0) == ::getpid())
        std::fprintf(out, "sid=self\n");
    for (int fd = 0; fd <= 2; ++fd) {
        char target[PATH_MAX] = {};
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        std::fprintf(out, "fd%d=%s\n", fd, n > 0 ? target : "");
    }
    // The report's and the listing's own descriptors are not ones it was
    // started with.
    std::set<int> held;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(fds)) {
            const int fd = std::atoi(entry->d_name);
            if (entry->d_name[0] != '.' && fd != ::dirfd(fds) && fd != ::fileno(out))
                held.insert(fd);
        }
        ::closedir(fds);
    }
    std::fprintf(out, "fds=");
    for (const int fd : held)
        std::fprintf(out, fd == *held.begin() ? "%d" : " %d", fd);
    std::fprintf(out, "\n");
    int blocked = 0;
    int ignored = 0;
    sigset_t blocked_set;
    ::sigprocmask(SIG_BLOCK, nullptr, &blocked_set);
    for (int signal = 1; signal < 32; ++signal) {
        struct sigaction action {};
        ::sigaction(signal, nullptr, &action);
        blocked += sigismember(&blocked_set, signal) == 1 ? 1 : 0;
        ignored += action.sa_handler == SIG_IGN ? 1 : 0;
    }
    std::fprintf(out, "sigmask=%d\nsigign=%d\n", blocked, ignored);
    for (char** e = environ; *e != nullptr; ++e)
        std::fprintf(out, "env=%s\n", *e);
    std::fclose(out);
}

}  // namespace

int main(int argc, char** argv) {
    report(argc, argv);
    const char* mode = std::getenv("VELTRANO_STAND_IN");
    const std::string how = mode == nullptr ? "sleep" : mode;
    if (how.rfind("exit ", 0) == 0)
        return std::atoi(how.c_str() + 5);
    if (how.rfind("signal ", 0) == 0) {
        const int number = std::atoi(how.c_str() + 7);
        std::signal(number, SIG_DFL);
        ::raise(number);
        return 100;
    }
    if (how.rfind("listen ", 0) == 0) {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        const int reuse = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(how.c_str() + 7)));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 16) != 0)
            return 3;
        for (;;) {
            const int client = ::accept(listener, nullptr, nullptr);
            if (client >= 0)
                ::close(client);
        }
    }
    for (;;)
        ::pause();
}
