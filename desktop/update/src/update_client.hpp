#pragma once

// The updater's HTTPS client: one GET with a connect and a total time limit,
// a cap on the body, no redirects followed and HTTPS only. Certificates and
// host names are always checked against the system's trust store; only tests
// hand in their own CA and host mapping, through `TransportSeam`.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "expected.hpp"

typedef void CURL;

namespace veltrano::update {

// What tests replace: the CA file trusted instead of the system's, and
// "host:port:address:port" mappings (the URL keeps its host, so the
// certificate is still checked against it). Production passes none.
struct TransportSeam {
    std::optional<std::filesystem::path> ca_file;
    std::vector<std::string> connect_to;
};

inline constexpr std::chrono::seconds update_connect_timeout{15};

struct RequestLimits {
    std::chrono::milliseconds total_timeout;
    std::size_t max_body_bytes = 0;
    // When set, the transfer ends at once (the application is exiting).
    const std::atomic<bool>* stop = nullptr;
};

struct HttpAnswer {
    long status = 0;
    std::vector<std::uint8_t> body;
};

// Called for each received chunk with its length and the size the server
// announced (none when it announced none, as with a chunked answer).
using ChunkReport = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;

// The updater's setting for every request: redirects are never followed and
// connecting may take 15 s.
void configure_update_client(CURL* handle);

// GETs `url` (https only) with the header Accept `accept`. Answers the status
// and body of any HTTP answer, or the transport's failure as a sentence.
Result<HttpAnswer> http_get(std::string_view url, std::string_view accept,
                            const RequestLimits& limits, const TransportSeam& transport,
                            const ChunkReport& on_chunk = {});

}  // namespace veltrano::update
