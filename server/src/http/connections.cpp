#include "http/connections.hpp"

#include <algorithm>
#include <vector>

#include "expected.hpp"

namespace veltrano {

ConnectionLimits connection_limits_for(ConnectionLimits limits, std::size_t descriptor_limit) {
    if (limits.total == 0)
        limits.total = std::clamp<std::size_t>(descriptor_limit / 2, 16, 4096);
    // Loopback keeps its reserve, and the other peers keep room too.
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

bool ConnectionPermit::open_stream(bool desktop) {
    return registry_ && registry_->open_stream(id_, desktop);
}

void ConnectionPermit::on_stop(std::function<void(bool)> hook) {
    if (registry_)
        registry_->set_hook(id_, std::move(hook));
}

Result<ConnectionPermit, ConnectionRegistry::Refusal> ConnectionRegistry::admit(
    const boost::asio::ip::address& peer) {
    std::lock_guard lock(mutex_);
    if (stopping_)
        return Error{Refusal::stopping};
    if (open_.size() >= limits_.total)
        return Error{Refusal::over_cap};
    const bool loopback = peer.is_loopback();
    if (!loopback) {
        if (reserve_reached())
            return Error{Refusal::over_cap};
        if (per_peer_[peer] >= limits_.per_peer) {
            return Error{Refusal::over_cap};
        }
        ++per_peer_[peer];
    } else {
        ++loopback_open_;
    }
    const std::uint64_t id = next_id_++;
    open_.emplace(id, Entry{peer, {}});
    return ConnectionPermit(shared_from_this(), id);
}

bool ConnectionRegistry::reserve_reached() const {
    const std::size_t others = open_.size() - loopback_open_;
    return others + loopback_streams_ + limits_.loopback_reserve >= limits_.total;
}

bool ConnectionRegistry::open_stream(std::uint64_t id, bool desktop) {
    std::lock_guard lock(mutex_);
    const auto it = open_.find(id);
    if (it == open_.end())
        return false;
    // A connection from another machine is counted against the reserve already.
    if (desktop || !it->second.peer.is_loopback() || it->second.loopback_stream)
        return true;
    if (reserve_reached())
        return false;
    it->second.loopback_stream = true;
    ++loopback_streams_;
    return true;
}

void ConnectionRegistry::release(std::uint64_t id) {
    std::function<void(bool)> hook;  // dropped outside the lock
    std::lock_guard lock(mutex_);
    const auto it = open_.find(id);
    if (it == open_.end())
        return;
    if (it->second.loopback_stream)
        --loopback_streams_;
    if (it->second.peer.is_loopback()) {
        --loopback_open_;
    } else {
        const auto peer = per_peer_.find(it->second.peer);
        if (peer != per_peer_.end() && --peer->second == 0)
            per_peer_.erase(peer);
    }
    hook = std::move(it->second.hook);
    open_.erase(it);
}

void ConnectionRegistry::set_hook(std::uint64_t id, std::function<void(bool)> hook) {
    bool stop_now = false;
    {
        std::lock_guard lock(mutex_);
        const auto it = open_.find(id);
        if (it == open_.end())
            return;
        it->second.hook = hook;
        stop_now = stopping_;
    }
    // Admitted just before the stop: it stops like the others.
    if (stop_now)
        hook(false);
}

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

std::size_t ConnectionRegistry::open() const {
    std::lock_guard lock(mutex_);
    return open_.size();
}

}  // namespace veltrano
