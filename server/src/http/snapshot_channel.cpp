/*
 * Keeps the newest published snapshot behind one mutex and wakes event streams by cancelling their
 * timers. publish_later swaps the value, bumps the version and collects the live subscribers;
 * PendingWakeups then delivers the wake-ups, one hand-off per thread group. A stream subscribes
 * its StreamWakeup, observes value and version, and waits on its timer. close sets the flag and
 * wakes every live subscriber.
 */
#include "http/snapshot_channel.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace veltrano {

namespace {

// Strands on the same io_context give equal inner executors, so send groups their streams
// together; any other executor is returned unchanged.
net::any_io_executor thread_of(const net::any_io_executor& strand) {
    using Strand = net::strand<net::io_context::executor_type>;
    if (const auto* on_context = strand.target<Strand>())
        return on_context->get_inner_executor();
    return strand;
}

}  // namespace

StreamWakeup::StreamWakeup(const net::any_io_executor& strand)
    : timer_(strand), thread_(thread_of(strand)) {}

void StreamWakeup::wake() {
    // post never runs the cancel inline, so any thread may call this; the captured pointer keeps
    // the timer alive until then.
    net::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
}

void StreamWakeup::wake_from_its_thread() {
    // dispatch may cancel at once when the strand is free on the calling thread.
    net::dispatch(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
}

// revision is read before text_ moves; json then points into the stored text. Revision 7 gives the
// head "event: state\nid: 7\ndata: ".
PublishedSnapshot::PublishedSnapshot(std::shared_ptr<const SnapshotText> text_)
    : revision(text_->revision),
      text(std::move(text_)),
      head(fmt::format("event: state\nid: {}\ndata: ", revision)),
      json(text->json) {}

// The buffers point into this object and a static literal; they stay valid while the snapshot
// lives.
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
        // The old value now sits in the parameter and is freed on return.
        value_.swap(value);
        ++version_;
        to_wake.reserve(subscribers_.size());
        // Drops expired subscribers while gathering the live ones.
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
    // One hand-off per thread the streams run on, not one per stream: each
    // is a wake-up of a sleeping thread, and a publication reaches hundreds
    // of streams on a handful of threads.
    std::vector<std::vector<std::shared_ptr<StreamWakeup>>> by_thread;
    for (auto& s : streams_) {
        auto same = std::find_if(by_thread.begin(), by_thread.end(), [&](const auto& group) {
            return group.front()->thread() == s->thread();
        });
        if (same == by_thread.end()) {
            by_thread.emplace_back().push_back(std::move(s));
        } else {
            same->push_back(std::move(s));
        }
    }
    // Emptied so the destructor's later send does nothing.
    streams_.clear();
    for (auto& group : by_thread) {
        auto thread = group.front()->thread();
        net::post(thread, [group = std::move(group)] {
            for (const auto& s : group)
                s->wake_from_its_thread();
        });
    }
}

SnapshotChannel::Observed SnapshotChannel::observe() const {
    std::lock_guard lock(mutex_);
    // Value and version are read together, so a stream never pairs one publication's value with
    // another's version.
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
    // Woken outside the lock through wake, which is callable from any thread.
    for (const auto& s : to_wake)
        s->wake();
}

bool SnapshotChannel::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void SnapshotChannel::subscribe(const std::shared_ptr<StreamWakeup>& wakeup) {
    std::lock_guard lock(mutex_);
    // Pruning here keeps the list from growing with dead streams between publications.
    std::erase_if(subscribers_, [](const std::weak_ptr<StreamWakeup>& w) { return w.expired(); });
    subscribers_.push_back(wakeup);
}

}  // namespace veltrano
