#pragma once

// The application updater: asks the release feed whether a newer version
// exists, downloads its installer and checks it against the release key, and
// starts a verified installer detached before the application exits.
//
// The feed is one JSON object {version, notes, pub_date, url, signature};
// `signature` is the base64 text of the installer's minisign signature file.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "expected.hpp"
#include "json/reader_fwd.hpp"
#include "update_client.hpp"
#include "update_signature.hpp"

namespace veltrano::update {

// The updater's settings as the application is built with them, written as
// the JSON text `read_updater_config` reads.
struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;  // base64 of a minisign public-key file
    bool require_signed_version = true;
    std::string windows_install_mode = "passive";
};
void write(std::string& out, const UpdaterSettings& settings);

// The updater's part of the built-in configuration, read from its JSON text.
struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;
    bool require_signed_version = false;
    std::string install_mode = "passive";
};
Result<UpdaterConfig> read_updater_config(std::string_view json_text);

// One release as the feed announces it.
struct Feed {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;
    std::string signature;
};
Result<void, json::JsonError> read(json::Reader& r, Feed& feed);

inline constexpr std::chrono::seconds default_download_timeout{1800};

// A newer release found by a check.
struct Update {
    std::string version;
    std::optional<std::string> notes;
    std::string download_url;
    std::string signature;
    std::chrono::milliseconds download_timeout = default_download_timeout;
};

// -1, 0 or 1 as `a` is older than, as new as, or newer than `b` under
// semantic-version precedence (build metadata ignored); none when either is
// not a semantic version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// What the process and tests decide: the transport seam, the body caps, the
// folder that receives the installer's private folder, and how the process
// ends once the installer runs.
struct UpdaterOptions {
    TransportSeam transport;
    std::size_t max_feed_bytes = std::size_t{1} << 20;
    std::size_t max_installer_bytes = std::size_t{512} << 20;
    std::filesystem::path install_folder;
    std::function<void(int code)> exit;
};

enum class InstallOutcome {
    exiting,   // the installer runs and the process was told to end
    returned,  // the installer runs, but nothing ended the process
};

class Updater {
  public:
    // Fails with the updater's own sentence when the configuration holds no
    // usable endpoint or key.
    static Result<Updater> create(std::string_view settings_json, std::string current_version,
                                  UpdaterOptions options);

    // Asks the feed, within `request_timeout`: none when the feed offers
    // nothing newer than the running version.
    Result<std::optional<Update>> check(std::chrono::milliseconds request_timeout,
                                        const std::atomic<bool>* stop = nullptr) const;

    // Downloads the update's installer and verifies it against the release
    // key (and the version it was signed for). Reports every chunk. The
    // installers that earlier attempts left in the install folder go first:
    // each can be as large as the download cap.
    Result<std::shared_ptr<const std::vector<std::uint8_t>>> download(
        const Update& update, const ChunkReport& on_chunk,
        const std::atomic<bool>* stop = nullptr) const;

    // Writes the verified installer into a new private folder, starts it
    // detached in its own session and ends the process with code 0. When
    // the write or the start fails, the folder goes with what was written.
    Result<InstallOutcome> install(const Update& update, std::span<const std::uint8_t> bytes) const;

  private:
    // The private folders install() made: the prefix and six random characters.
    static constexpr std::string_view installer_folder_prefix = "update-";

    void remove_earlier_installers() const;

    Updater(UpdaterConfig config, PublicKey key, std::string current_version,
            UpdaterOptions options)
        : config_(std::move(config)),
          key_(key),
          current_version_(std::move(current_version)),
          options_(std::move(options)) {}

    UpdaterConfig config_;
    PublicKey key_;
    std::string current_version_;
    UpdaterOptions options_;
};

}  // namespace veltrano::update
