#pragma once

// The running scoring server as the desktop holds it: started once with the
// data folder and the port, it serves until it is stopped.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "expected.hpp"
#include "http/pairing.hpp"
#include "http/runtime.hpp"
#include "http/server_state.hpp"
#include "http/user_error.hpp"
#include "obs/obs_session.hpp"

namespace veltrano {

class ScoringServer {
  public:
    // Binds 0.0.0.0:`port` (0 picks a free port), opens the match store in
    // `data_dir`, builds the pairing links and starts serving on `runtime`.
    // On failure nothing stays behind: the port is free again.
    static Result<ScoringServer, UserError> start(Runtime& runtime,
                                                  const std::filesystem::path& data_dir,
                                                  std::uint16_t port, ServerOptions options = {});

    // The pairing links with the current scorer token, or "The match store
    // is unavailable.".
    Result<PairingInfo> pairing_info() const;

    const PairingInfo& info() const { return info_; }
    const std::shared_ptr<ServerState>& state() const { return state_; }

    // Connects the server's OBS session to 127.0.0.1:`port`, replacing any
    // earlier one, and, when OBS is neither streaming nor recording, prepares
    // the camera and installs the scoreboard overlay. Holds the OBS session
    // slot for its whole run.
    net::awaitable<Result<ObsStatus>> connect_broadcast(std::uint16_t port, std::string password);
    // Ends the server's OBS session, if any, with a WebSocket close
    // handshake; the slot is empty after. Done before OBS is asked to quit,
    // so that OBS has no session left to wait for.
    net::awaitable<void> disconnect_broadcast();
    // OBS's recordings folder, read on the session in the slot (which stays there).
    net::awaitable<Result<std::string>> recording_directory();
    // The same read, only when the slot is free right now and within
    // `deadline`: for a caller that must not wait behind a connect or a
    // slow OBS. Fails with the slot-busy message when another holds it.
    net::awaitable<Result<std::string>> recording_directory_now(std::chrono::milliseconds deadline);

    // Stops in order: no new connection is accepted, every wait for the OBS
    // slot and every event stream ends, requests in flight (an action, an OBS
    // command) finish and are answered, idle connections close, and the
    // store is closed last. Waits at most the stop time-out for the answers
    // in flight, then closes what is left. A second call does nothing.
    net::awaitable<void> stop();

  private:
    struct Listening {
        std::shared_ptr<tcp::acceptor> acceptor;
        net::strand<net::io_context::executor_type> strand;  // where the accept loop runs
        std::shared_ptr<ConnectionRegistry> connections;
    };

    ScoringServer(PairingInfo info, std::shared_ptr<ServerState> state,
                  net::any_io_executor blocking, Listening listening)
        : info_(std::move(info)),
          state_(std::move(state)),
          blocking_(std::move(blocking)),
          listening_(std::move(listening)) {}

    PairingInfo info_;
    std::shared_ptr<ServerState> state_;
    net::any_io_executor blocking_;  // where the OBS control runs its blocking work
    Listening listening_;
    bool stopped_ = false;
};

}  // namespace veltrano
