/*
 * Helpers shared by the update tests: libsodium base64, a fork/exec program runner, minisign and
 * openssl wrappers built on that runner, a one-shot gate, and a threaded HTTPS server. The
 * server's accept thread takes connections on a loopback port and starts one thread for each. That
 * thread does the TLS handshake, reads one request, looks up its scripted route, writes the reply
 * and closes. Routes, hit counts, Accept headers, the thread list and the open sockets all live in
 * Impl behind one mutex, which the test thread and the server threads share. The destructor stops
 * accepting, shuts down sockets still open and joins every thread.
 */
#include "update_test_support.hpp"

#include <chrono>
#include <fstream>
#include <iterator>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <fcntl.h>
#include <fmt/format.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace veltrano::update::test_support {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, because the
// stream simply yields nothing.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::string base64(std::string_view bytes) {
    // ENCODED_LEN counts the NUL terminator that sodium_bin2base64 writes; for 3 bytes that is 4
    // characters plus the NUL, 5 in all, and the resize below drops the NUL.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

int run_program(const std::string& program, const std::vector<std::string>& args) {
    // execv takes non-const char*; the strings outlive the exec, and argv ends with the nullptr
    // that execv requires.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // In the child, all three standard streams go to /dev/null so the program's output stays
        // out of the test log; a failed exec leaves with status 127.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal answers -1; a failed exec shows up as exit status 127.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Minisign::make_key(const std::string& name) {
    // -W makes a key without a password so signing never prompts; the files are <name>.pub and
    // <name>.key in folder_.
    return run_program(VELTRANO_MINISIGN, {"-G", "-W", "-p", (folder_ / name).string() + ".pub",
                                           "-s", (folder_ / name).string() + ".key"}) == 0;
}

std::string Minisign::public_key(const std::string& name) const {
    return base64(read_file(folder_ / (name + ".pub")));
}

std::string Minisign::sign(std::string_view data, const std::string& trusted_comment, bool legacy,
                           const std::string& key) const {
    const fs::path file = folder_ / "to-sign";
    // Truncates the file, so each call replaces the previous data and, through -x, the previous
    // signature file.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << data;
    std::vector<std::string> args{"-S",          "-s", (folder_ / key).string() + ".key", "-m",
                                  file.string(), "-x", file.string() + ".minisig"};
    // Without -t, minisign writes its own trusted comment.
    if (!trusted_comment.empty())
        args.insert(args.end(), {"-t", trusted_comment});
    // -l asks minisign for a legacy signature over the data itself, not over its hash.
    if (legacy)
        args.push_back("-l");
    // Failure answers empty text, which callers check for.
    if (run_program(VELTRANO_MINISIGN, args) != 0)
        return {};
    return base64(read_file(file.string() + ".minisig"));
}

// hosts must not be empty, since the server's CN comes from hosts.front(). The three openssl steps
// run one after another, each only if the one before exited 0: a self-signed CA, a server key with
// a signing request, and the CA signing that request with server.ext.
bool make_test_certificates(const fs::path& folder, const std::vector<std::string>& hosts) {
    const std::string openssl = VELTRANO_OPENSSL;
    auto at = [&](const char* name) { return (folder / name).string(); };
    std::string names;
    // For hosts {"a", "b"} this builds "DNS:a,DNS:b".
    for (const std::string& host : hosts)
        names += (names.empty() ? "DNS:" : ",DNS:") + host;
    std::ofstream(folder / "server.ext")
        << "subjectAltName=" << names
        << "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n";
    return run_program(
               openssl,
               {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-keyout", at("ca.key"), "-out", at("ca.pem"), "-days", "2", "-subj",
                "/CN=Veltrano test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
                "keyUsage=critical,keyCertSign,cRLSign"}) == 0 &&
           run_program(openssl,
                       {"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-keyout", at("server.key"), "-out", at("server.csr"), "-subj",
                        "/CN=" + hosts.front()}) == 0 &&
           run_program(openssl, {"x509", "-req", "-in", at("server.csr"), "-CA", at("ca.pem"),
                                 "-CAkey", at("ca.key"), "-CAcreateserial", "-out",
                                 at("server.pem"), "-days", "2", "-extfile", at("server.ext")}) ==
               0;
}

void Gate::open() {
    {
        // The flag is set under the mutex so a waiter cannot check it and then sleep past the
        // notify.
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    opened_.notify_all();
}

void Gate::wait() {
    std::unique_lock lock(mutex_);
    // Returns once the gate opens or after 30 seconds, whichever comes first; the predicate also
    // covers a gate opened before wait is called, and spurious wakeups.
    opened_.wait_for(lock, std::chrono::seconds(30), [&] { return open_; });
}

struct HttpsServer::Impl {
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_server};
    tcp::acceptor acceptor{io};
    std::thread accept_thread;
    // Set only by the destructor; the accept thread checks it after each accept returns.
    std::atomic<bool> stopping{false};

    mutable std::mutex mutex;
    std::map<std::string, std::function<Reply()>> routes;
    std::map<std::string, int> hits;
    std::map<std::string, std::string> accepts;
    std::vector<std::thread> connections;
    // Descriptors of connections still being served, kept so the destructor can shut them down and
    // unblock their threads.
    std::vector<int> open_sockets;

    void accept_loop() {
        while (!stopping) {
            tcp::socket socket(io);
            boost::system::error_code ec;
            acceptor.accept(socket, ec);
            // Checked after accept as well, so the destructor's wake-up connection is never
            // served.
            if (stopping)
                break;
            // A failed accept is retried, not fatal.
            if (ec)
                continue;
            std::lock_guard lock(mutex);
            // The descriptor is recorded under the lock before its thread starts, so the
            // destructor sees every connection it must shut down.
            open_sockets.push_back(socket.native_handle());
            // Each connection gets its own thread, kept in connections for the destructor to join;
            // the socket lives in the shared_ptr the lambda holds.
            connections.emplace_back([this, s = std::make_shared<tcp::socket>(
                                                std::move(socket))]() mutable { serve(*s); });
        }
    }

    void serve(tcp::socket& socket) {
        // Taken now, because the socket is closed below and this same number must then be erased
        // from open_sockets.
        const int fd = socket.native_handle();
        {
            // The TLS stream only borrows the socket and is destroyed at the end of this block,
            // before the socket is shut down.
            asio::ssl::stream<tcp::socket&> stream(socket, tls);
            boost::system::error_code ec;
            stream.handshake(asio::ssl::stream_base::server, ec);
            if (!ec)
                answer(stream);
        }
        std::lock_guard lock(mutex);
        // Erased and closed under the lock, so the destructor, which shuts sockets down under the
        // same lock, never touches a descriptor already closed here.
        std::erase(open_sockets, fd);
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
    }

    void answer(asio::ssl::stream<tcp::socket&>& stream) {
        boost::beast::flat_buffer buffer;
        http::request<http::empty_body> request;
        boost::system::error_code ec;
        // A read error, such as the client closing early, ends the connection with no answer.
        http::read(stream, buffer, request, ec);
        if (ec)
            return;
        const std::string target(request.target());
        std::function<Reply()> route;
        {
            std::lock_guard lock(mutex);
            // Counted before any route lookup, so requests for unrouted targets or failed replies
            // still count.
            ++hits[target];
            accepts[target] = std::string(request[http::field::accept]);
            // The route is copied out so it can run after the lock is released.
            if (auto found = routes.find(target); found != routes.end())
                route = found->second;
        }
        // Unknown targets get a 404 with body "not found". Running the route outside the lock lets
        // it block, for example on a Gate, without stalling other connections.
        Reply reply = route ? route() : Reply{404, {}, "not found", false, 1024, {}};
        std::string head = fmt::format(
            "HTTP/1.1 {} {}\r\n", reply.status,
            std::string_view(http::obsolete_reason(static_cast<http::status>(reply.status))));
        for (const auto& [name, value] : reply.headers)
            head += fmt::format("{}: {}\r\n", name, value);
        // A chunked reply has no Content-Length; a plain reply states its size.
        head += reply.chunked ? "Transfer-Encoding: chunked\r\n"
                              : fmt::format("Content-Length: {}\r\n", reply.body.size());
        head += "Connection: close\r\n\r\n";
        asio::write(stream, asio::buffer(head), ec);
        if (ec)
            return;
        if (!reply.chunked) {
            asio::write(stream, asio::buffer(reply.body), ec);
        } else {
            // Each chunk is its size in hex, CRLF, the data, CRLF; a 5000-byte body at 1000 per
            // chunk gives five chunks headed "3e8".
            for (std::size_t at = 0; at < reply.body.size() && !ec; at += reply.chunk_bytes) {
                const std::string_view piece =
                    std::string_view(reply.body).substr(at, reply.chunk_bytes);
                asio::write(stream,
                            asio::buffer(fmt::format("{:x}\r\n{}\r\n", piece.size(), piece)), ec);
                // The hook runs once, after the first chunk is written, and holds this
                // connection's thread until it returns.
                if (at == 0 && reply.after_first_chunk)
                    reply.after_first_chunk();
            }
            // The zero-size chunk ends the body, unless a write has already failed.
            if (!ec)
                asio::write(stream, asio::buffer(std::string_view("0\r\n\r\n")), ec);
        }
        // One close_notify, without waiting for the client's.
        ::SSL_shutdown(stream.native_handle());
    }
};

// Loads server.pem and server.key as make_test_certificates wrote them; port 0 lets the system
// choose a free loopback port, which port() reads back.
HttpsServer::HttpsServer(const fs::path& certificates) : impl_(std::make_unique<Impl>()) {
    impl_->tls.use_certificate_chain_file((certificates / "server.pem").string());
    impl_->tls.use_private_key_file((certificates / "server.key").string(),
                                    asio::ssl::context::pem);
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    // The thread starts only after the acceptor listens.
    impl_->accept_thread = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

HttpsServer::~HttpsServer() {
    // Set before the poke, so the accept loop stops on the connection that wakes it.
    impl_->stopping = true;
    {
        // Wakes the blocking accept.
        asio::io_context io;
        tcp::socket poke(io);
        boost::system::error_code ignored;
        poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port()), ignored);
    }
    // Joined first, so no connection thread can be added after the swap below.
    impl_->accept_thread.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(impl_->mutex);
        // Shutting down each socket still open makes blocking reads and writes in its thread fail,
        // so that thread can finish and be joined.
        for (int fd : impl_->open_sockets)
            ::shutdown(fd, SHUT_RDWR);
        // Swapped under the lock and joined outside it, because finishing threads take the same
        // mutex.
        connections.swap(impl_->connections);
    }
    for (std::thread& connection : connections)
        connection.join();
}

std::uint16_t HttpsServer::port() const {
    return impl_->acceptor.local_endpoint().port();
}

// A later call for the same path replaces its answer for the requests that follow.
void HttpsServer::route(const std::string& path, std::function<Reply()> answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes[path] = std::move(answer);
}

int HttpsServer::hits(const std::string& path) const {
    std::lock_guard lock(impl_->mutex);
    const auto found = impl_->hits.find(path);
    // A path never requested answers 0.
    return found == impl_->hits.end() ? 0 : found->second;
}

std::string HttpsServer::last_accept(const std::string& path) const {
    std::lock_guard lock(impl_->mutex);
    const auto found = impl_->accepts.find(path);
    return found == impl_->accepts.end() ? std::string() : found->second;
}

}  // namespace veltrano::update::test_support
