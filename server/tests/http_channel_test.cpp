// The latest-value snapshot channel: readers see only the newest value, and
// every publication wakes a subscribed stream's wait.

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

TEST(SnapshotChannel, PublicationWakesEveryWaitingStream) {
    net::io_context io;
    SnapshotChannel channel(at_revision(0));
    constexpr int stream_count = 3;
    int woken = 0;
    std::vector<std::shared_ptr<StreamWakeup>> wakeups;
    for (int i = 0; i < stream_count; ++i) {
        auto strand = net::make_strand(io);
        auto wakeup = std::make_shared<StreamWakeup>(strand);
        channel.subscribe(wakeup);
        wakeups.push_back(wakeup);
        net::co_spawn(
            strand,
            [&woken, wakeup]() -> net::awaitable<void> {
                wakeup->timer().expires_after(std::chrono::hours(1));
                auto [ec] = co_await wakeup->timer().async_wait(net::as_tuple(net::use_awaitable));
                if (ec == net::error::operation_aborted)
                    ++woken;
            },
            net::detached);
    }
    // A stream gone away is skipped and forgotten.
    {
        auto gone = std::make_shared<StreamWakeup>(net::make_strand(io));
        channel.subscribe(gone);
    }
    // Published from another thread once every wait has started.
    net::post(io, [&] { std::thread([&] { channel.publish(at_revision(1)); }).join(); });
    io.run_for(std::chrono::seconds(5));
    EXPECT_EQ(woken, stream_count);
}

}  // namespace
}  // namespace veltrano
