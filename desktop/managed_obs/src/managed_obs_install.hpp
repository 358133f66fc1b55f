#pragma once

// The first half of preparing the managed OBS: the check that OBS's shared
// libraries are present, and the one-time installation of the runtime folder
// from the archive shipped in the resource folder (digest, staging folder,
// unpacking, portable profile, port, recordings path, rename into place).
// Then `prepare_managed_obs` hands the runtime folder to the launch.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "expected.hpp"
#include "managed_obs_manifest.hpp"
#include "managed_obs_profile.hpp"

namespace veltrano {

// What the shared-library check found.
enum class ProbeResult {
    ready,
    repair_needed,  // a library is missing or of another version
    failed,         // the check itself went wrong
};

// The check behind a seam: the result, or the system's text when it could
// not be run at all.
using RuntimeProbe = std::function<Result<ProbeResult>()>;

// Whether a libobs of packed version `found` can run the managed OBS of
// `managed_version`: the same major version, the same minor version or a
// later one.
bool obs_libraries_acceptable(std::uint32_t found, std::string_view managed_version);

// The real check: loads libobs and its front-end library and applies the
// version rule to libobs's own version.
Result<ProbeResult> probe_obs_libraries();

// Runs the check and turns each result into its sentence.
Result<void> check_obs_runtime(const RuntimeProbe& probe);

// Each byte as two lower-case hexadecimal digits.
std::string hex_lower(std::span<const unsigned char> bytes);

// The SHA-256 of the file at `path` in lower-case hex, read in 64 KiB pieces.
// Fails with "missing" when it cannot be opened, else with the system's text.
struct DigestError {
    bool missing = false;
    std::string text;
};
Result<std::string, DigestError> file_sha256(const std::filesystem::path& path);

// The installation's steps after the digest check, as named to its fault seam.
enum class InstallStep { unpack, port, profile, recordings, rename };
// Test seam: a text makes that step fail with it. Production passes nothing.
using InstallFault = std::function<std::optional<std::string>(InstallStep)>;

// Makes sure the runtime folder of `manifest` exists under `app_data_folder`,
// unpacking the archive from `obs_resources` when it does not. The runtime
// folder appears only by the final rename: a failure leaves it absent, and
// leaves a "staging-" folder with whatever was written. Returns the runtime
// folder. Blocking.
Result<std::filesystem::path> install_managed_runtime(const std::filesystem::path& obs_resources,
                                                      const std::filesystem::path& app_data_folder,
                                                      const Manifest& manifest,
                                                      const InstallFault& fault = {});

// The launch of the runtime folder's OBS once its connection settings were
// read: starts it when it is not running and waits until `port` accepts
// connections.
using LaunchManagedObs =
    std::function<Result<void>(const std::filesystem::path& runtime_folder, std::uint16_t port)>;

struct PrepareSeams {
    RuntimeProbe probe = probe_obs_libraries;
    LaunchManagedObs launch;
    std::string_view manifest_text = runtime_manifest_text();
    InstallFault fault;
};

// The check, the manifest, the installation when needed, the connection
// settings, then the launch, after which OBS's settings files are narrowed
// to the owner again; answers the connection settings.
// Blocking; its caller holds the launcher lock.
Result<ManagedConnection> prepare_managed_obs(const std::filesystem::path& obs_resources,
                                              const std::filesystem::path& app_data_folder,
                                              const PrepareSeams& seams);

// Narrows the managed OBS's files under `app_data_folder` to the owner again
// (`narrow_managed_profile` on its runtime folder), after anything that may
// have made OBS save them. What cannot be narrowed is left as it is: the
// folders above the files are private all the same.
void narrow_managed_obs_files(const std::filesystem::path& app_data_folder);

// The command that makes the archive in a development tree.
inline constexpr std::string_view archive_build_command =
    "ninja -C build/release veltrano_obs_archive";

}  // namespace veltrano
