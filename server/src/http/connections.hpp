#pragma once

// The open connections of the server: admission under the connection caps,
// and the stop of every open connection when the server stops.
//
// A client could otherwise open connections until the process runs out of
// descriptors, and then nobody is served. Each address other than loopback
// may hold a few connections, and the total stays well below the descriptor
// limit. What can be held open for long (a connection from another machine,
// an event stream from loopback other than the desktop's own) leaves a
// reserve for loopback, so that the desktop's own page is always served.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <boost/asio/ip/address.hpp>

#include "expected.hpp"

namespace veltrano {

struct ConnectionLimits {
    std::size_t total = 0;              // every open connection; 0: from the descriptor limit
    std::size_t per_peer = 32;          // from one address other than loopback
    std::size_t loopback_reserve = 64;  // of the total, kept for loopback peers
    std::size_t refusing = 64;          // refusals answered at once; more are closed unanswered
};

// The limits with `total` filled in from the descriptor limit when it is 0:
// half the descriptors, at most 4096.
ConnectionLimits connection_limits_for(ConnectionLimits limits, std::size_t descriptor_limit);

class ConnectionRegistry;

// One admitted connection; leaves the registry when destroyed.
class ConnectionPermit {
  public:
    ConnectionPermit() = default;
    ConnectionPermit(ConnectionPermit&& other) noexcept;
    ConnectionPermit& operator=(ConnectionPermit&& other) noexcept;
    ~ConnectionPermit();

    // What the server's stop does to this connection: called from any
    // thread, first without `force`, and with it once the stop's deadline passed.
    void on_stop(std::function<void(bool force)> hook);

    // Makes this connection an event stream, unless that would take the
    // loopback reserve (false). The desktop's own stream (`desktop`) never does.
    bool open_stream(bool desktop);

  private:
    friend class ConnectionRegistry;
    ConnectionPermit(std::shared_ptr<ConnectionRegistry> registry, std::uint64_t id)
        : registry_(std::move(registry)), id_(id) {}
    void release();

    std::shared_ptr<ConnectionRegistry> registry_;
    std::uint64_t id_ = 0;
};

class ConnectionRegistry : public std::enable_shared_from_this<ConnectionRegistry> {
  public:
    explicit ConnectionRegistry(ConnectionLimits limits) : limits_(limits) {}

    enum class Refusal { over_cap, stopping };

    // A permit for a new connection from `peer`, unless a cap is reached or
    // the server stops.
    Result<ConnectionPermit, Refusal> admit(const boost::asio::ip::address& peer);

    // A place for answering one refused connection; false when enough are
    // being answered already. `end_refusal` gives it back.
    bool begin_refusal();
    void end_refusal();

    // Refuses every later connection and calls the stop hook of each open one.
    void stop(bool force);

    std::size_t open() const;
    const ConnectionLimits& limits() const { return limits_; }

  private:
    friend class ConnectionPermit;
    void release(std::uint64_t id);
    void set_hook(std::uint64_t id, std::function<void(bool)> hook);
    bool open_stream(std::uint64_t id, bool desktop);
    // Whether one more connection held for long would take the loopback reserve.
    bool reserve_reached() const;

    struct Entry {
        boost::asio::ip::address peer;
        std::function<void(bool)> hook;
        bool loopback_stream = false;  // counted in loopback_streams_
    };

    mutable std::mutex mutex_;
    ConnectionLimits limits_;
    bool stopping_ = false;
    std::uint64_t next_id_ = 1;
    std::unordered_map<std::uint64_t, Entry> open_;
    std::map<boost::asio::ip::address, std::size_t> per_peer_;  // addresses other than loopback
    std::size_t loopback_open_ = 0;
    std::size_t loopback_streams_ = 0;  // event streams from loopback, the desktop's aside
    std::size_t refusing_ = 0;
};

}  // namespace veltrano
