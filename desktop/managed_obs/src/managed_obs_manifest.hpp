#pragma once

// The manifest compiled into the program that pins the one OBS build the
// application manages (its version, the shipped archive's name and digest),
// and the per-user folder that build is unpacked into.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "expected.hpp"
#include "json/reader_fwd.hpp"

namespace veltrano {

struct Manifest {
    std::string version;
    std::string archive;
    std::string sha256;
};

Result<void, json::JsonError> read(json::Reader& r, Manifest& manifest);

// The manifest's JSON text and the OBS version it names, both made by the
// build together with the archive.
std::string_view runtime_manifest_text();
std::string_view managed_obs_version();

// Reads `text` as a `Manifest`: an object (other keys skipped) or an array of
// the three strings. Fails with the reader's message and its place, "… at
// line {} column {}".
Result<Manifest> parse_manifest(std::string_view text);

// "29.0.2" packed as OBS packs versions: major << 24 | minor << 16 | patch.
std::optional<std::uint32_t> packed_obs_version(std::string_view version);

// The folder below the application data folder that holds one folder per
// installed OBS version and the staging folders of installations.
std::filesystem::path managed_runtime_root(const std::filesystem::path& app_data_folder);

// The runtime folder of the embedded manifest's version under
// `app_data_folder`. Touches nothing on disk; the folder may not exist.
Result<std::filesystem::path> managed_runtime_dir(const std::filesystem::path& app_data_folder);

// The preview component inside a runtime folder.
inline constexpr std::string_view preview_component_path =
    "data/obs-plugins/win-dshow/obs-virtualcam-module32.dll";

}  // namespace veltrano
