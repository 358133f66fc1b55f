/*
 * Admits incoming connections against a total cap, a per-peer cap for non-loopback addresses and a
 * reserve of room kept for loopback peers, and gives each admitted one a move-only permit that
 * releases its entry when destroyed. A permit reaches the shared registry by id: its connection
 * reports when it waits for a request and when one arrives, saying whether that request showed the
 * desktop's token, and the registry answers whether it may go on. A loopback peer arriving at a
 * full registry displaces the oldest idle connection that has not shown that token. All counters
 * live under one mutex, and stop hooks are called only after it is released.
 */
#include "http/connections.hpp"

#include <algorithm>
#include <vector>

#include "expected.hpp"

namespace veltrano {

// Example: a total of 0 with 1024 descriptors becomes 512; with 20 descriptors the clamp lifts 10
// to 16. A reserve of 12 on a total of 16 is cut to 8.
ConnectionLimits connection_limits_for(ConnectionLimits limits, std::size_t descriptor_limit) {
    if (limits.total == 0)
        limits.total = std::clamp<std::size_t>(descriptor_limit / 2, 16, 4096);
    // The desktop keeps its reserve, and the other peers keep room too.
    limits.loopback_reserve = std::min(limits.loopback_reserve, limits.total / 2);
    return limits;
}

ConnectionPermit::ConnectionPermit(ConnectionPermit&& other) noexcept
    : registry_(std::move(other.registry_)), id_(std::exchange(other.id_, 0)) {}

ConnectionPermit& ConnectionPermit::operator=(ConnectionPermit&& other) noexcept {
    if (this != &other) {
        release();
        registry_ = std::move(other.registry_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

ConnectionPermit::~ConnectionPermit() {
    release();
}

void ConnectionPermit::release() {
    if (registry_)
        std::exchange(registry_, nullptr)->release(id_);
}

void ConnectionPermit::on_stop(const std::function<void(bool)>& hook) {
    if (registry_)
        registry_->set_hook(id_, hook);
}

void ConnectionPermit::awaiting_request() {
    if (registry_)
        registry_->awaiting_request(id_);
}

// False for a released permit, for one closed for room, and for one still in the reserve whose
// request did not carry the desktop's token.
bool ConnectionPermit::request_arrived(bool desktop) {
    return registry_ && registry_->request_arrived(id_, desktop);
}

// A connection in the reserve gets the shorter of the usual timeout and the reserve's.
std::chrono::milliseconds ConnectionPermit::request_timeout(std::chrono::milliseconds usual) const {
    if (registry_ && registry_->in_reserve(id_))
        return std::min(usual, registry_->limits().reserve_request_timeout);
    return usual;
}

bool ConnectionPermit::open_stream(bool desktop) {
    return registry_ && (desktop || !registry_->in_reserve(id_));
}

Result<ConnectionPermit, ConnectionRegistry::Refusal> ConnectionRegistry::admit(
    const boost::asio::ip::address& peer) {
    std::function<void(bool)> closed_for_room;  // called outside the lock
    std::uint64_t id = 0;
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return Error{Refusal::stopping};
        const bool loopback = peer.is_loopback();
        if (counted_ >= limits_.total) {
            if (!loopback)
                return Error{Refusal::over_cap};
            // The oldest connection that is waiting for a request and has not
            // shown the desktop's token; the newest is the desktop's likeliest.
            const auto oldest = std::find_if(open_.begin(), open_.end(), [](const auto& open) {
                const Entry& entry = open.second;
                return entry.awaiting && !entry.desktop && !entry.closing;
            });
            if (oldest == open_.end())
                return Error{Refusal::over_cap};
            closed_for_room = make_room(oldest->second);
        }
        // Example: with a total of 16 and a reserve of 8, once 8 counted connections lack the
        // desktop's token, every newcomer lands in the reserve; a remote one is refused, a
        // loopback one is admitted but marked.
        const bool in_reserve = without_token_ + limits_.loopback_reserve >= limits_.total;
        if (!loopback) {
            if (in_reserve || per_peer_[peer] >= limits_.per_peer)
                return Error{Refusal::over_cap};
            ++per_peer_[peer];
        }
        ++counted_;
        ++without_token_;
        id = next_id_++;
        open_.emplace(id, Entry{.peer = peer, .hook = {}, .in_reserve = in_reserve});
    }
    // True forces the displaced connection to end; calling it outside the mutex lets the hook end
    // the connection at once.
    if (closed_for_room)
        closed_for_room(true);
    return ConnectionPermit(shared_from_this(), id);
}

std::function<void(bool)> ConnectionRegistry::make_room(Entry& entry) {
    // Uncounting must come before marking it closing, because uncount skips entries already
    // closing.
    uncount(entry);
    entry.closing = true;
    // One without a hook yet gets it called as soon as it sets one.
    return entry.hook;
}

// The closing check keeps a connection closed for room from being uncounted again when its permit
// is released.
void ConnectionRegistry::uncount(const Entry& entry) {
    if (entry.closing)
        return;
    --counted_;
    if (!entry.desktop)
        --without_token_;
    if (!entry.peer.is_loopback()) {
        const auto peer = per_peer_.find(entry.peer);
        if (peer != per_peer_.end() && --peer->second == 0)
            per_peer_.erase(peer);
    }
}

void ConnectionRegistry::awaiting_request(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    if (const auto it = open_.find(id); it != open_.end())
        it->second.awaiting = true;
}

// Showing the desktop's token once takes the entry out of the reserve and out of the tokenless
// count for good.
bool ConnectionRegistry::request_arrived(std::uint64_t id, bool desktop) {
    std::lock_guard lock(mutex_);
    const auto it = open_.find(id);
    if (it == open_.end())
        return false;
    Entry& entry = it->second;
    entry.awaiting = false;
    if (entry.closing)
        return false;
    if (desktop && !entry.desktop) {
        entry.desktop = true;
        entry.in_reserve = false;
        --without_token_;
    }
    return !entry.in_reserve;
}

bool ConnectionRegistry::in_reserve(std::uint64_t id) const {
    std::lock_guard lock(mutex_);
    const auto it = open_.find(id);
    // An unknown id, or one closing, is treated as in the reserve, so it gets the short timeout
    // and no stream.
    return it == open_.end() || it->second.in_reserve || it->second.closing;
}

void ConnectionRegistry::release(std::uint64_t id) {
    std::function<void(bool)> hook;  // dropped outside the lock
    std::lock_guard lock(mutex_);
    const auto it = open_.find(id);
    if (it == open_.end())
        return;
    uncount(it->second);
    hook = std::move(it->second.hook);
    open_.erase(it);
}

void ConnectionRegistry::set_hook(std::uint64_t id, const std::function<void(bool)>& hook) {
    bool stop_now = false;
    bool force = false;
    {
        std::lock_guard lock(mutex_);
        const auto it = open_.find(id);
        if (it == open_.end())
            return;
        it->second.hook = hook;
        stop_now = stopping_ || it->second.closing;
        force = it->second.closing;
    }
    // Admitted just before the stop, or closed for room before it was
    // served: it ends like the others.
    if (stop_now)
        hook(force);
}

// Caps how many refusals are in progress at once; each true must be matched by one end_refusal.
bool ConnectionRegistry::begin_refusal() {
    std::lock_guard lock(mutex_);
    if (refusing_ >= limits_.refusing)
        return false;
    ++refusing_;
    return true;
}

void ConnectionRegistry::end_refusal() {
    std::lock_guard lock(mutex_);
    --refusing_;
}

// Entries stay registered; each one leaves only when its own permit is released.
void ConnectionRegistry::stop(bool force) {
    std::vector<std::function<void(bool)>> hooks;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (const auto& [id, entry] : open_) {
            if (entry.hook)
                hooks.push_back(entry.hook);
        }
    }
    // Called outside the lock: a hook may end its connection at once.
    for (const auto& hook : hooks)
        hook(force);
}

// Connections closed for room no longer count here, even before their permits are released.
std::size_t ConnectionRegistry::open() const {
    std::lock_guard lock(mutex_);
    return counted_;
}

}  // namespace veltrano
