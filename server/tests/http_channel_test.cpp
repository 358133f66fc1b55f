// The latest-value snapshot channel: readers see only the newest value, and
// every publication wakes a subscribed stream's wait.

#include <atomic>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "http/snapshot_channel.hpp"

namespace veltrano {
namespace {

Snapshot at_revision(std::uint64_t revision) {
    Snapshot s;
    s.revision = revision;
    return s;
}

TEST(SnapshotChannel, KeepsOnlyTheLatestValue) {
    SnapshotChannel channel(at_revision(7));
    auto first = channel.observe();
    EXPECT_EQ(first.value->revision, 7U);
    EXPECT_EQ(first.value->json, snapshot_to_json(at_revision(7)));

    channel.publish(at_revision(8));
    channel.publish(at_revision(9));
    auto later = channel.observe();
    EXPECT_EQ(later.value->revision, 9U);
    EXPECT_EQ(later.version, first.version + 2);
    // A reader holding the old value keeps it intact.
    EXPECT_EQ(first.value->revision, 7U);

    // An equal value is still a change.
    channel.publish(at_revision(9));
    EXPECT_EQ(channel.observe().version, later.version + 1);
}

// Streams on one thread or spread over several, each thread waking all of
// its streams at once: every waiting stream is woken.
TEST(SnapshotChannel, PublicationWakesEveryWaitingStream) {
    struct Case {
        int threads;
        int streams_per_thread;
    };
    for (const Case c : {Case{1, 3}, Case{3, 4}}) {
        SCOPED_TRACE(c.threads);
        SnapshotChannel channel(at_revision(0));
        std::vector<std::unique_ptr<net::io_context>> contexts;
        std::atomic<int> waiting = 0;
        std::atomic<int> woken = 0;
        for (int t = 0; t < c.threads; ++t) {
            auto& io = *contexts.emplace_back(std::make_unique<net::io_context>(1));
            for (int i = 0; i < c.streams_per_thread; ++i) {
                auto strand = net::make_strand(io);
                auto wakeup = std::make_shared<StreamWakeup>(strand);
                channel.subscribe(wakeup);
                net::co_spawn(
                    strand,
                    [&waiting, &woken, wakeup]() -> net::awaitable<void> {
                        wakeup->timer().expires_after(std::chrono::hours(1));
                        ++waiting;
                        auto [ec] =
                            co_await wakeup->timer().async_wait(net::as_tuple(net::use_awaitable));
                        if (ec == net::error::operation_aborted)
                            ++woken;
                    },
                    net::detached);
            }
        }
        // A stream gone away is skipped and forgotten.
        {
            auto gone = std::make_shared<StreamWakeup>(net::make_strand(*contexts.front()));
            channel.subscribe(gone);
        }
        std::vector<std::thread> threads;
        for (auto& io : contexts)
            threads.emplace_back([&io = *io] { io.run_for(std::chrono::seconds(5)); });
        // Published from another thread once every wait has started.
        const int total = c.threads * c.streams_per_thread;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (waiting < total && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        channel.publish(at_revision(1));
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(woken, total);
    }
}

}  // namespace
}  // namespace veltrano
