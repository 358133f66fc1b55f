#pragma once

// The portable profile written into a freshly unpacked managed OBS, the
// settings OBS 29 reads from other places, and the reading back of the
// obs-websocket connection settings from the file OBS itself reads them from.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "expected.hpp"

namespace veltrano {

// How to reach the managed OBS's obs-websocket server on 127.0.0.1.
struct ManagedConnection {
    std::string password;
    std::uint16_t port = 0;

    bool operator==(const ManagedConnection&) const = default;
};

// Writes the whole profile under `root` (created when missing): folders
// 0700, files 0600, since config.json holds the obs-websocket password. A
// fresh 64-character password is made each time; `port` is the caller's.
// Fails with the system's message and "(os error N)"; what was written stays.
Result<void> write_portable_profile(const std::filesystem::path& root, std::uint16_t port);

// OBS 29 reads its obs-websocket settings and its [Basic] and [BasicWindow]
// sections from global.ini, not from config.json and user.ini: appends the
// same settings there, reading port and password back from config.json so
// that one file stays their source. Run once, right after the profile is
// written.
Result<void> add_obs29_compatibility(const std::filesystem::path& root);

// OBS rewrites its settings files with modes of its own (0644), global.ini
// with the obs-websocket password among them, and makes folders 0755. Puts
// them back: the runtime folder, its settings tree and its recordings folder
// 0700, every settings file 0600. Links are left alone. Fails with the
// system's message and "(os error N)"; a missing runtime folder is no
// failure.
Result<void> narrow_managed_profile(const std::filesystem::path& runtime_folder);

// Where an OBS release keeps its obs-websocket settings: up to OBS 30 in
// global.ini's [OBSWebSocket] section (its config.json is never read), from
// OBS 31 on in the plugin's own config.json.
enum class WebsocketSettingsFile { global_ini, config_json };
WebsocketSettingsFile websocket_settings_file(std::string_view obs_version);

// The connection settings as the managed OBS uses them, from the file where
// its version keeps them, each fault with its own sentence. A setting that
// is not in global.ini counts as OBS counts it: its own default.
Result<ManagedConnection> read_managed_connection(const std::filesystem::path& runtime_folder);
Result<ManagedConnection> read_managed_connection(const std::filesystem::path& runtime_folder,
                                                  WebsocketSettingsFile file);

// A path as the profile writes it: its bytes, with every ill-formed UTF-8
// sequence replaced by U+FFFD.
std::string profile_path_text(const std::filesystem::path& path);

inline constexpr std::string_view profile_file_path =
    "config/obs-studio/basic/profiles/Zivar/basic.ini";
inline constexpr std::string_view websocket_config_path =
    "config/obs-studio/plugin_config/obs-websocket/config.json";
inline constexpr std::string_view global_ini_path = "config/obs-studio/global.ini";

// The bytes of the file at `path`, refused past `limit` bytes; fails with
// the system's text.
Result<std::string> read_small_file(const std::filesystem::path& path, std::size_t limit);

// Writes `bytes` to `path` whole: created 0600 or truncated (and narrowed to
// 0600), every byte written, closed.
Result<void> write_private_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace veltrano
