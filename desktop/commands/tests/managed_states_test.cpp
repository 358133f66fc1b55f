#include "managed_states.hpp"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace veltrano {
namespace {

TEST(ClosingState, OneHolderAtATimeAndTheFlagComesBackOnEveryWayOut) {
    Closing closing;
    {
        auto first = closing.try_begin();
        ASSERT_TRUE(first.has_value());
        EXPECT_TRUE(closing.is_set());
        auto second = closing.try_begin();
        ASSERT_FALSE(second.has_value());
        EXPECT_EQ(second.error(), "Veltrano is already closing or installing an update.");
        EXPECT_TRUE(closing.is_set());  // the refusal leaves the first holder's flag
    }
    EXPECT_FALSE(closing.is_set());

    EXPECT_THROW(
        {
            auto holder = closing.try_begin();
            ASSERT_TRUE(holder.has_value());
            throw std::runtime_error("abnormal end");
        },
        std::runtime_error);
    EXPECT_FALSE(closing.is_set());

    // A moved guard releases once.
    {
        auto holder = closing.try_begin();
        ASSERT_TRUE(holder.has_value());
        Closing::Guard moved = std::move(*holder);
    }
    EXPECT_FALSE(closing.is_set());
    EXPECT_TRUE(closing.try_begin().has_value());

    // Once the exit has begun, the holder's release leaves it set for good.
    {
        auto holder = closing.try_begin();
        ASSERT_TRUE(holder.has_value());
        closing.begin_exit();
    }
    EXPECT_TRUE(closing.is_set());
    EXPECT_EQ(closing.try_begin().error(), "Veltrano is already closing or installing an update.");
}

TEST(LauncherState, WaitersGetTheLockInTheOrderTheyAsked) {
    ManagedObsLock launcher;
    std::vector<int> order;
    std::mutex order_mutex;
    std::vector<std::thread> waiters;
    {
        auto held = launcher.lock();
        for (int i = 0; i < 5; ++i) {
            waiters.emplace_back([&, i] {
                auto guard = launcher.lock();
                std::lock_guard lock(order_mutex);
                order.push_back(i);
            });
            // Each waiter takes its place in line before the next one asks.
            while (launcher.waiting() != static_cast<std::uint64_t>(i) + 1)
                std::this_thread::yield();
        }
        std::lock_guard lock(order_mutex);
        EXPECT_TRUE(order.empty());  // nobody got past the holder
    }
    for (auto& waiter : waiters)
        waiter.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace veltrano
