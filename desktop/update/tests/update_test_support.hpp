#pragma once

// What the update tests share: running Debian's minisign and openssl without
// a shell, a test CA with a server certificate made at test time, and a small
// HTTPS server on 127.0.0.1 whose answers each test scripts.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace veltrano::update::test_support {

std::string base64(std::string_view bytes);

// Runs `program` with `args` (no shell, standard streams on /dev/null) and
// answers its exit status, or -1 when it did not exit normally.
int run_program(const std::string& program, const std::vector<std::string>& args);

// Key pairs made by minisign in `folder`, and signatures made with them.
class Minisign {
  public:
    explicit Minisign(std::filesystem::path folder) : folder_(std::move(folder)) {}
    // Makes the key pair `name` (unencrypted); true on success.
    bool make_key(const std::string& name);
    // The base64 text of the key pair's public-key file, as configured.
    std::string public_key(const std::string& name) const;
    // The base64 text of minisign's signature file for `data` (left in
    // "to-sign.minisig"); an empty `trusted_comment` keeps minisign's own,
    // which names no version.
    std::string sign(std::string_view data, const std::string& trusted_comment, bool legacy = false,
                     const std::string& key = "release") const;

  private:
    std::filesystem::path folder_;
};

// A CA and a certificate for `hosts` signed by it, made with openssl in
// `folder`: ca.pem, server.pem, server.key.
bool make_test_certificates(const std::filesystem::path& folder,
                            const std::vector<std::string>& hosts);

// One scripted answer.
struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Sent without a length, as chunks of `chunk_bytes`.
    bool chunked = false;
    std::size_t chunk_bytes = 1024;
    // Runs after the first chunk of a chunked answer (for instance waiting
    // on a gate), so a test can look at a download half-way.
    std::function<void()> after_first_chunk;
};

// A gate a test opens once; waiting on it gives up after 30 s.
class Gate {
  public:
    void open();
    void wait();

  private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// An HTTPS server on 127.0.0.1 with the certificate of `make_test_certificates`.
// Each connection carries one request and is closed after the answer.
class HttpsServer {
  public:
    explicit HttpsServer(const std::filesystem::path& certificates);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    std::uint16_t port() const;
    // Answers GET `path` (the request target, query included) with `answer`.
    void route(const std::string& path, std::function<Reply()> answer);
    // How many requests for `path` arrived (answered or not).
    int hits(const std::string& path) const;
    // The Accept header of the last request for `path`.
    std::string last_accept(const std::string& path) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace veltrano::update::test_support
