#pragma once

// The open connections of the server: admission under the connection caps,
// and the stop of every open connection when the server stops.
//
// A client could otherwise open connections until the process runs out of
// descriptors, and then nobody is served. Each address other than loopback
// may hold a few connections, and the total stays well below the descriptor
// limit. A reserve of the total is kept for the desktop's own page: a
// connection that has not shown the desktop's token never takes it. A
// connection from loopback that finds only the reserve free is admitted into
// it on trial: its request head must come soon and carry the desktop's token
// (a cross-origin pre-flight, which carries none, is answered too). One that
// finds the whole table taken closes the oldest connection still waiting for
// a request that has not shown the desktop's token, so that idle connections
// held from loopback never lock the desktop out.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include <boost/asio/ip/address.hpp>

#include "expected.hpp"

namespace veltrano {

struct ConnectionLimits {
    std::size_t total = 0;              // every open connection; 0: from the descriptor limit
    std::size_t per_peer = 32;          // from one address other than loopback
    std::size_t loopback_reserve = 64;  // of the total, kept for the desktop's connections
    std::size_t refusing = 64;          // refusals answered at once; more are closed unanswered
    // How long a connection admitted into the reserve may take to send its
    // request, at most.
    std::chrono::milliseconds reserve_request_timeout{2000};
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
    // thread, first without `force`, and with it once the stop's deadline
    // passed. Also called with `force` when the connection is closed to make
    // room for the desktop's.
    void on_stop(const std::function<void(bool force)>& hook);

    // The connection waits for its next request head: unless it has shown
    // the desktop's token, it may be closed to make room.
    void awaiting_request();

    // A request head arrived; `desktop`: it carries the desktop's token.
    // False when the connection is in the reserve on trial and the request
    // does not show the token: it may not be served there.
    bool request_arrived(bool desktop);

    // The time the next request head may take: `usual`, shorter in the reserve.
    std::chrono::milliseconds request_timeout(std::chrono::milliseconds usual) const;

    // Makes this connection an event stream, unless it is in the reserve on
    // trial (false). The desktop's own stream (`desktop`) always may.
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
    // the server stops. A connection from loopback that finds the table full
    // closes the oldest one waiting for a request without the desktop's
    // token, and is refused only when there is none.
    Result<ConnectionPermit, Refusal> admit(const boost::asio::ip::address& peer);

    // A place for answering one refused connection; false when enough are
    // being answered already. `end_refusal` gives it back.
    bool begin_refusal();
    void end_refusal();

    // Refuses every later connection and calls the stop hook of each open one.
    void stop(bool force);

    // Connections admitted and not closed to make room.
    std::size_t open() const;
    const ConnectionLimits& limits() const { return limits_; }

  private:
    friend class ConnectionPermit;
    void release(std::uint64_t id);
    void set_hook(std::uint64_t id, const std::function<void(bool)>& hook);
    void awaiting_request(std::uint64_t id);
    bool request_arrived(std::uint64_t id, bool desktop);
    bool in_reserve(std::uint64_t id) const;

    struct Entry {
        boost::asio::ip::address peer;
        std::function<void(bool)> hook;
        bool in_reserve = false;  // admitted into the reserve, no desktop token shown yet
        bool desktop = false;     // has shown the desktop's token
        bool awaiting = true;     // waiting for a request head
        bool closing = false;     // closed to make room; no longer counted
    };
    // Stops counting `entry` and hands back its hook, to be called outside the lock.
    std::function<void(bool)> make_room(Entry& entry);
    void uncount(const Entry& entry);

    mutable std::mutex mutex_;
    ConnectionLimits limits_;
    bool stopping_ = false;
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, Entry> open_;  // in the order admitted
    std::size_t counted_ = 0;              // entries not closing
    std::size_t without_token_ = 0;        // of those, the ones not shown the desktop's token
    std::map<boost::asio::ip::address, std::size_t> per_peer_;  // addresses other than loopback
    std::size_t refusing_ = 0;
};

}  // namespace veltrano
