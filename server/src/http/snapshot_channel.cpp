#include "http/snapshot_channel.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace veltrano {

void StreamWakeup::wake() {
    net::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
}

PublishedSnapshot::PublishedSnapshot(std::shared_ptr<const SnapshotText> text_)
    : revision(text_->revision),
      text(std::move(text_)),
      head(fmt::format("event: state\nid: {}\ndata: ", revision)),
      json(text->json) {}

std::array<net::const_buffer, 3> PublishedSnapshot::frame() const {
    constexpr std::string_view end = "\n\n";
    return {net::buffer(head), net::buffer(json.data(), json.size()),
            net::buffer(end.data(), end.size())};
}

std::shared_ptr<const PublishedSnapshot> publish_form(const Snapshot& snapshot) {
    return publish_form(std::make_shared<const SnapshotText>(SnapshotText::of(snapshot)));
}

std::shared_ptr<const PublishedSnapshot> publish_form(std::shared_ptr<const SnapshotText> text) {
    return std::make_shared<const PublishedSnapshot>(std::move(text));
}

SnapshotChannel::SnapshotChannel(const Snapshot& initial) : value_(publish_form(initial)) {}

void SnapshotChannel::publish(const Snapshot& snapshot) {
    publish(publish_form(snapshot));
}

void SnapshotChannel::publish(std::shared_ptr<const PublishedSnapshot> value) {
    publish_later(std::move(value)).send();
}

PendingWakeups SnapshotChannel::publish_later(std::shared_ptr<const PublishedSnapshot> value) {
    std::vector<std::shared_ptr<StreamWakeup>> to_wake;
    {
        std::lock_guard lock(mutex_);
        value_.swap(value);
        ++version_;
        to_wake.reserve(subscribers_.size());
        std::erase_if(subscribers_, [&](const std::weak_ptr<StreamWakeup>& w) {
            auto s = w.lock();
            if (!s)
                return true;
            to_wake.push_back(std::move(s));
            return false;
        });
    }
    // The replaced value is released here, outside the lock.
    return PendingWakeups(std::move(to_wake));
}

void PendingWakeups::send() noexcept {
    for (const auto& s : streams_)
        s->wake();
    streams_.clear();
}

SnapshotChannel::Observed SnapshotChannel::observe() const {
    std::lock_guard lock(mutex_);
    return Observed{value_, version_};
}

void SnapshotChannel::close() {
    std::vector<std::shared_ptr<StreamWakeup>> to_wake;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        for (const auto& w : subscribers_) {
            if (auto s = w.lock())
                to_wake.push_back(std::move(s));
        }
    }
    for (const auto& s : to_wake)
        s->wake();
}

bool SnapshotChannel::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void SnapshotChannel::subscribe(const std::shared_ptr<StreamWakeup>& wakeup) {
    std::lock_guard lock(mutex_);
    std::erase_if(subscribers_, [](const std::weak_ptr<StreamWakeup>& w) { return w.expired(); });
    subscribers_.push_back(wakeup);
}

}  // namespace veltrano
