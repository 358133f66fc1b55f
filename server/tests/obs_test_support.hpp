#pragma once

// The OBS tests' common ground: an io_context on two threads (so strand
// mistakes show up), a blocking pool, the scripted fake OBS and short limits.

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "expected.hpp"
#include "obs/obs_session.hpp"
#include "obs/overlay_pictures.hpp"
#include "obs_fake.hpp"

namespace veltrano::testing {

class ObsTest : public ::testing::Test {
  protected:
    ObsTest() : work_(net::make_work_guard(io_)) {
        for (int i = 0; i < 2; ++i)
            threads_.emplace_back([this] { io_.run(); });
    }

    ~ObsTest() override {
        fake_.reset();
        work_.reset();
        io_.stop();
        for (auto& t : threads_)
            t.join();
        pool_.join();
    }

    FakeObs& fake(FakeObs::Options options = {}) {
        fake_ = std::make_unique<FakeObs>(io_, std::move(options));
        return *fake_;
    }

    // Deadlines long enough never to be reached unless a test means it.
    ObsLimits limits() const {
        ObsLimits l;
        l.deadline = std::chrono::milliseconds(5000);
        l.ready_retry = std::chrono::milliseconds(20);
        l.outputs_deadline = std::chrono::milliseconds(5000);
        l.outputs_poll = std::chrono::milliseconds(10);
        l.virtual_camera_deadline = std::chrono::milliseconds(2000);
        l.virtual_camera_poll = std::chrono::milliseconds(10);
        return l;
    }
    ObsLimits short_limits() const {
        ObsLimits l = limits();
        l.deadline = std::chrono::milliseconds(300);
        l.outputs_deadline = std::chrono::milliseconds(300);
        l.virtual_camera_deadline = std::chrono::milliseconds(300);
        return l;
    }
    ObsContext context() { return ObsContext{pool_.get_executor(), limits()}; }
    ObsContext short_context() { return ObsContext{pool_.get_executor(), short_limits()}; }

    // Runs a coroutine on the io_context and waits for its result.
    template <class T>
    T run(net::awaitable<T> work) {
        auto future = net::co_spawn(io_, std::move(work), net::use_future);
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the operation did not end";
            std::abort();
        }
        return future.get();
    }

    // Runs a session-level operation on the session's strand.
    template <class T>
    T on_session(ObsConnection& session, net::awaitable<T> work) {
        auto future = net::co_spawn(session.strand(), std::move(work), net::use_future);
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the operation did not end";
            std::abort();
        }
        return future.get();
    }

    // A slot holding a session to the fake (which must be running), asking
    // for `events`.
    OptionalObsConnection connected(const std::string& password = "",
                                    ObsEvents events = ObsEvents::none) {
        OptionalObsConnection slot;
        auto status =
            run(connect_obs_with_timeout(password, slot, fake_->port(), limits(), events));
        EXPECT_TRUE(status.has_value()) << (status ? "" : status.error());
        fake_->clear_requests();
        return slot;
    }

    net::io_context io_;
    net::executor_work_guard<net::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
    net::thread_pool pool_{2};
    std::unique_ptr<FakeObs> fake_;
};

inline const std::vector<std::string> status_requests{
    "GetStreamStatus {}",
    "GetRecordStatus {}",
    "GetCurrentProgramScene {}",
};

// `steps` followed by the three status requests.
inline std::vector<std::string> then_status(std::vector<std::string> steps) {
    steps.insert(steps.end(), status_requests.begin(), status_requests.end());
    return steps;
}

// The three status requests followed by `steps`.
inline std::vector<std::string> then_status_before(std::vector<std::string> steps) {
    steps.insert(steps.begin(), status_requests.begin(), status_requests.end());
    return steps;
}

// Stands in for the desktop's drawing of the overlay page.
class FakePictures : public OverlayPictures {
  public:
    Result<OverlayPicture> start(const std::string& url, int width, int height) override {
        starts.push_back(url + " " + std::to_string(width) + "x" + std::to_string(height));
        if (refusal)
            return Error{*refusal};
        auto running = std::make_shared<int>(0);
        handle = running;
        return OverlayPicture{"/run/veltrano/overlay/scoreboard.png", running};
    }

    std::vector<std::string> starts;
    std::optional<std::string> refusal;
    std::weak_ptr<void> handle;
};

}  // namespace veltrano::testing
