#include "managed_states.hpp"

#include <atomic>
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

// A stop signal's request stands until a close can act on it: at once when
// nothing holds the flag, else again when its holder gives the flag back,
// and no more once the exit began.
TEST(ClosingState, AStopIsActedOnAtOnceOrWhenTheHolderGivesTheFlagBack) {
    Closing closing;
    int acts = 0;
    closing.on_stop([&] { ++acts; });
    {
        auto holder = closing.try_begin();
        ASSERT_TRUE(holder.has_value());
    }
    EXPECT_EQ(acts, 0);  // no stop asked: a release acts on nothing
    EXPECT_FALSE(closing.stop_asked());
    EXPECT_FALSE(closing.stop_token().stop_requested());

    {
        auto holder = closing.try_begin();
        ASSERT_TRUE(holder.has_value());
        closing.ask_stop();
        EXPECT_EQ(acts, 1);  // tried at once; the holder keeps the flag
        EXPECT_TRUE(closing.is_set());
        EXPECT_TRUE(closing.stop_asked());
        EXPECT_TRUE(closing.stop_token().stop_requested());
    }
    EXPECT_EQ(acts, 2);  // once more when the flag came back
    EXPECT_FALSE(closing.is_set());
    {
        // The request stands for every later holder (an install that ended
        // without ending the process).
        auto holder = closing.try_begin();
        ASSERT_TRUE(holder.has_value());
    }
    EXPECT_EQ(acts, 3);
    {
        // A close that exits acts on it for good.
        auto holder = closing.try_begin();
        ASSERT_TRUE(holder.has_value());
        closing.begin_exit();
    }
    EXPECT_EQ(acts, 3);
    closing.ask_stop();  // a signal during the exit: its close finds the flag set
    EXPECT_EQ(acts, 4);
    EXPECT_FALSE(closing.try_begin().has_value());
}

// Whenever the stop comes while other holders take and give back the flag,
// some act finds it free: the stop is never lost between the holder's
// release and the stop's own try.
TEST(ClosingState, AStopAskedWhileHoldersComeAndGoIsNeverLost) {
    for (int round = 0; round < 300; ++round) {
        Closing closing;
        std::atomic<int> closes{0};
        closing.on_stop([&] {
            if (auto held = closing.try_begin()) {
                ++closes;
                closing.begin_exit();
            }
        });
        std::atomic<bool> go{false};
        std::vector<std::thread> holders;
        for (int i = 0; i < 2; ++i) {
            holders.emplace_back([&] {
                while (!go.load())
                    std::this_thread::yield();
                while (!closing.stop_asked() || closing.try_begin().has_value()) {
                    auto held = closing.try_begin();
                }
            });
        }
        go = true;
        for (int spin = 0; spin < round % 50; ++spin)
            std::this_thread::yield();
        closing.ask_stop();
        for (auto& holder : holders)
            holder.join();
        EXPECT_EQ(closes.load(), 1) << "round " << round;
    }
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
