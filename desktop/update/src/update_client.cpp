/*
 * Performs the updater's single HTTPS GET through libcurl's easy interface. http_get builds a
 * handle and header lists owned by RAII deleters, sets the options and runs curl_easy_perform.
 * While it runs, curl calls receive for each body chunk, which appends to a Receiver capped at
 * max_body_bytes and reports progress, and check_stop on each progress tick, which reads the
 * shared stop flag. open_socket replaces curl's own socket creation. The outcome becomes an
 * HttpAnswer or a one-sentence Error.
 */
#include "update_client.hpp"

#include <memory>

#include <curl/curl.h>
#include <fmt/format.h>

#include "expected.hpp"
#include "platform/sockets.hpp"

namespace veltrano::update {
namespace {

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using CurlList = std::unique_ptr<curl_slist, ListDeleter>;

// curl's global set-up is not safe to run twice at once; a function-local
// static runs it once, before the first request.
bool curl_ready() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

bool is_success(long status) {
    return status >= 200 && status < 300;
}

// State shared between http_get and receive through CURLOPT_WRITEDATA. body never grows beyond
// max_bytes, so max_bytes - body.size() below cannot wrap.
struct Receiver {
    CURL* handle = nullptr;
    std::size_t max_bytes = 0;
    const ChunkReport* on_chunk = nullptr;
    std::vector<std::uint8_t> body;
    bool too_large = false;
};

std::size_t receive(char* data, std::size_t size, std::size_t count, void* user) {
    auto* receiver = static_cast<Receiver*>(user);
    const std::size_t length = size * count;
    // Example: with max_bytes 100 and 90 bytes held, a 20-byte chunk exceeds the 10 bytes left and
    // is refused whole. Returning less than length makes curl end the transfer with a write error.
    if (length > receiver->max_bytes - receiver->body.size()) {
        // Stops the transfer: a hostile or broken server cannot fill memory.
        receiver->too_large = true;
        return 0;
    }
    receiver->body.insert(receiver->body.end(), data, data + length);
    long status = 0;
    curl_easy_getinfo(receiver->handle, CURLINFO_RESPONSE_CODE, &status);
    // Progress is reported only for 2xx answers and only when a callback was given; the empty
    // std::function default is skipped.
    if (*receiver->on_chunk && is_success(status)) {
        curl_off_t announced = -1;
        curl_easy_getinfo(receiver->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        (*receiver->on_chunk)(
            length, announced >= 0 ? std::optional<std::uint64_t>(announced) : std::nullopt);
    }
    return length;
}

// Called by curl at least once a second, also while nothing arrives.
int check_stop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* stop = static_cast<const std::atomic<bool>*>(user);
    // Any nonzero answer makes curl abort with CURLE_ABORTED_BY_CALLBACK; a null flag never stops
    // the transfer.
    return stop != nullptr && stop->load() ? 1 : 0;
}

// curl's own sockets are not close-on-exec; an installer or OBS started
// during a download must not hold the connection.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
    auto socket = platform::open_socket(address->family, address->socktype, address->protocol);
    // Ownership of the descriptor passes to curl; a failure gives CURL_SOCKET_BAD, which fails
    // that connection attempt.
    return socket ? socket->release() : CURL_SOCKET_BAD;
}

}  // namespace

void configure_update_client(CURL* handle) {
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
    // With following off, a 3xx answer comes back to the caller as its status rather than being
    // fetched further.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::chrono::milliseconds(update_connect_timeout).count()));
}

Result<HttpAnswer> http_get(std::string_view url, std::string_view accept,
                            const RequestLimits& limits, const TransportSeam& transport,
                            const ChunkReport& on_chunk) {
    if (!curl_ready())
        return Error{"The HTTP client could not be started."};
    CurlHandle handle(curl_easy_init());
    if (!handle)
        return Error{"The HTTP client could not be started."};
    CURL* curl = handle.get();

    const std::string address(url);
    const std::string accept_header = fmt::format("Accept: {}", accept);
    CurlList headers(curl_slist_append(nullptr, accept_header.c_str()));
    CurlList connect_to;
    for (const std::string& mapping : transport.connect_to) {
        curl_slist* grown = curl_slist_append(connect_to.get(), mapping.c_str());
        if (grown == nullptr)
            return Error{"The HTTP client could not be started."};
        // The grown list starts with the one held, if any: hand it over.
        (void)connect_to.release();
        connect_to.reset(grown);
    }
    // headers is checked only after the loop; any earlier return frees it and the handle through
    // their deleters.
    if (!headers)
        return Error{"The HTTP client could not be started."};

    // receiver and error_text live in this stack frame and must outlive curl_easy_perform, which
    // writes into both.
    Receiver receiver{curl, limits.max_body_bytes, &on_chunk, {}, false};
    char error_text[CURL_ERROR_SIZE] = {};

    configure_update_client(curl);
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Veltrano updater");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
    // This rejects an answer whose announced length is too large before its body arrives; receive
    // enforces the same cap on answers that announce no length.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(limits.max_body_bytes));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &receive);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &receiver);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    // curl calls the progress callback only with NOPROGRESS off; without this line check_stop
    // would never run.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &check_stop);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, limits.stop);
    if (transport.ca_file)
        curl_easy_setopt(curl, CURLOPT_CAINFO, transport.ca_file->c_str());
    if (connect_to)
        curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect_to.get());

    const CURLcode result = curl_easy_perform(curl);
    // too_large is tested first because the refusal in receive surfaces as a generic write error,
    // not as CURLE_FILESIZE_EXCEEDED.
    if (receiver.too_large || result == CURLE_FILESIZE_EXCEEDED) {
        return Error{
            fmt::format("The answer is larger than the allowed {} bytes.", limits.max_body_bytes)};
    }
    if (result == CURLE_ABORTED_BY_CALLBACK)
        return Error{"The transfer was stopped because Veltrano is closing."};
    if (result != CURLE_OK) {
        return Error{error_text[0] != '\0' ? error_text : curl_easy_strerror(result)};
    }
    // Any completed HTTP answer, including 3xx, 4xx and 5xx, counts as a success here; the caller
    // judges the status.
    HttpAnswer answer;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    answer.body = std::move(receiver.body);
    return answer;
}

}  // namespace veltrano::update
