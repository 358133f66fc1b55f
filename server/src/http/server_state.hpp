#pragma once

// The state every request handler shares: the pairing links built at start,
// the snapshot channel, the store behind its lock and the OBS session slot.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "expected.hpp"
#include "http/auth.hpp"
#include "http/connections.hpp"
#include "http/obs_slot.hpp"
#include "http/pairing.hpp"
#include "http/snapshot_channel.hpp"
#include "http/store_lock.hpp"

namespace veltrano {

// What a broadcast command ended with.
struct ObsCommandOutcome {
    std::string_view command;           // the kind's wire name ("start_stream")
    const ObsStatus* status = nullptr;  // what it answered with; none when it failed
};

// Timings of the server. Only tests change them, to keep their runs short.
struct ServerOptions {
    std::chrono::milliseconds heartbeat_period{5000};  // event-stream heartbeat and keep-alive
    std::chrono::milliseconds request_timeout{15000};  // reading one request, header and body
    std::chrono::milliseconds write_timeout{30000};    // writing one answer or one event
    ObsLimits obs;                                     // the OBS control's deadlines
    ConnectionLimits connections;                      // the connection caps
    std::chrono::milliseconds stop_timeout{10000};     // the stop's wait for answers in flight
    // Draws the overlay for an OBS without a browser source; none: not drawn.
    std::shared_ptr<OverlayPictures> overlay_pictures;
    // Runs on the blocking pool after each broadcast command, whatever its
    // outcome, before its answer: a command may have made OBS save its
    // settings files, and a failed start may have made OBS show a box of its
    // own. None: nothing runs.
    std::function<void(const ObsCommandOutcome&)> after_obs_command;
};

// The store's three tokens as last committed, readable without the store
// lock. Replaced under the store lock whenever the store's own change.
class CommittedTokens {
  public:
    explicit CommittedTokens(const Store& store);
    // Call with the store lock held, after the store's tokens may have changed.
    void update(const Store& store);

    struct Set {
        std::string admin;
        std::string scorer;
        std::string overlay;
    };
    std::shared_ptr<const Set> current() const;

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Set> tokens_;
};

struct ServerState {
    ServerState(PairingInfo info, Store store, ServerOptions options);

    PairingInfo info;
    SnapshotChannel snapshots;
    CommittedTokens tokens;  // made before the store moves in
    StoreLock store;
    ObsSessionSlot obs;
    ServerOptions options;

    // The role of a request, decided against `tokens`, without the store
    // lock: a commit the disk holds up delays no check. 500 when the store
    // is unavailable, without a look at the token.
    Result<ClientRole, HttpError> authorize(std::optional<std::string_view> authorization,
                                            std::optional<std::string_view> query_token,
                                            const boost::asio::ip::address& peer) const;

    // Whether a request carries the desktop's token, whatever the store's state.
    bool shows_desktop_token(std::optional<std::string_view> authorization,
                             std::optional<std::string_view> query_token,
                             const boost::asio::ip::address& peer) const;
};

}  // namespace veltrano
