/*
 * Prepares the bundled OBS for launch. It first checks that the system's OBS shared libraries
 * match the bundled version, then installs the runtime once per manifest version. Installing means
 * hashing the archive against the manifest's SHA-256, unpacking it into a UUID-named staging
 * folder, writing a portable profile bound to a held loopback port, rewriting paths from staging
 * to the final folder, and renaming staging into place. `prepare_managed_obs` chains the library
 * check, manifest parse, install, connection read, launch and permission narrowing, stopping at
 * the first error. An optional `InstallFault` can force an error at each named install step.
 */
#include "managed_obs_install.hpp"

#include <array>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "expected.hpp"
#include "platform/archive.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/files.hpp"
#include "platform/loopback.hpp"
#include "platform/os_error.hpp"
#include "platform/shared_library.hpp"
#include "platform/uuid.hpp"

namespace veltrano {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view repair_libraries_message =
    "Broadcast controls need OBS's shared libraries. Run the latest Veltrano installer to install "
    "or repair them, or install the obs-studio and obs-plugins packages from "
    "https://packages.debian.org/bookworm/obs-studio. Restart the computer if prompted, then "
    "retry.";
constexpr std::string_view check_failed_message =
    "Could not check OBS's shared libraries. Restart the computer and retry, or repair the "
    "Veltrano installation.";
constexpr std::string_view checksum_message =
    "Bundled OBS checksum failed. Repair the installation.";
constexpr std::string_view unpack_message =
    "Could not unpack bundled OBS. Check free disk space and folder permissions, then retry.";

// The libraries the managed executable links first; libobs answers its version.
constexpr std::array<std::string_view, 2> obs_libraries{"libobs.so.0", "libobs-frontend-api.so.0"};

struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// An empty fault function means no step is made to fail.
std::optional<std::string> fault_at(const InstallFault& fault, InstallStep step) {
    return fault ? fault(step) : std::nullopt;
}

Result<void> fix_recordings_path(const fs::path& staging, const fs::path& runtime) {
    const fs::path profile = staging / profile_file_path;
    // The profile is a few hundred bytes plus a path.
    auto read = read_small_file(profile, 1 << 20);
    if (!read)
        return Error{read.error()};
    std::string text = std::move(*read);
    // The profile is written inside staging but used after the rename, so the staging path text is
    // swapped for the final one.
    const std::string from = profile_path_text(staging);
    const std::string to = profile_path_text(runtime);
    // The search resumes after the inserted text, so a replacement that contains the searched text
    // is not matched again.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return write_private_file(profile, text);
}

}  // namespace

// Compares the top byte as the major version and the next byte as the minor, ignoring the lower
// bits. For example, found 30.2 against wanted 30.1 passes, while 31.0 fails. A managed version
// that cannot be packed is never acceptable.
bool obs_libraries_acceptable(std::uint32_t found, std::string_view managed_version) {
    const auto wanted = packed_obs_version(managed_version);
    if (!wanted)
        return false;
    const std::uint32_t found_major = found >> 24;
    const std::uint32_t found_minor = (found >> 16) & 0xFF;
    return found_major == (*wanted >> 24) && found_minor >= ((*wanted >> 16) & 0xFF);
}

Result<ProbeResult> probe_obs_libraries() {
    // Any failure to load or query the libraries is reported as a repair, not as an error.
    auto version = platform::shared_library_version(obs_libraries, "obs_get_version");
    if (!version)
        return ProbeResult::repair_needed;
    return obs_libraries_acceptable(*version, managed_obs_version()) ? ProbeResult::ready
                                                                     : ProbeResult::repair_needed;
}

Result<void> check_obs_runtime(const RuntimeProbe& probe) {
    auto result = probe();
    if (!result)
        return Error{"Cannot check OBS's shared libraries: " + result.error()};
    // `ready` and `repair_needed` return directly; `failed` and any other value fall through to
    // the generic check message.
    switch (*result) {
        case ProbeResult::ready:
            return {};
        case ProbeResult::repair_needed:
            return Error{repair_libraries_message};
        case ProbeResult::failed:
            break;
    }
    return Error{check_failed_message};
}

// For example, the bytes 0x0F and 0xA0 give "0fa0".
std::string hex_lower(std::span<const unsigned char> bytes) {
    constexpr std::string_view digits = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

Result<std::string, DigestError> file_sha256(const fs::path& path) {
    auto file = platform::open_file_for_reading(path);
    // Only a failure to open the file sets the first `DigestError` field, which the caller treats
    // as a missing archive.
    if (!file)
        return Error{DigestError{true, platform::os_error_text(file.error())}};
    std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return Error{DigestError{false, "Cannot compute the archive's digest."}};
    // The archive is hashed in 64 KiB chunks rather than loaded whole; a zero-byte read ends the
    // loop.
    std::vector<char> buffer(65536);
    for (;;) {
        auto got = platform::read_some(*file, buffer);
        if (!got)
            return Error{DigestError{false, platform::os_error_text(got.error())}};
        if (*got == 0)
            break;
        EVP_DigestUpdate(context.get(), buffer.data(), *got);
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned length = 0;
    EVP_DigestFinal_ex(context.get(), digest.data(), &length);
    // `length` is set by the final call and is 32 for SHA-256.
    return hex_lower(std::span(digest.data(), length));
}

Result<fs::path> install_managed_runtime(const fs::path& obs_resources,
                                         const fs::path& app_data_folder, const Manifest& manifest,
                                         const InstallFault& fault) {
    const fs::path root = managed_runtime_root(app_data_folder);
    fs::path runtime = root / manifest.version;
    if (auto error = platform::create_folders(root, 0700))
        return Error{"Cannot create the managed OBS folder: " + platform::os_error_text(error)};
    // An existing runtime folder is used as it is, without another look at the archive.
    std::error_code ec;
    // An error while checking leaves `exists` false, so the install goes ahead.
    if (fs::exists(runtime, ec))
        return runtime;

    auto digest = file_sha256(obs_resources / manifest.archive);
    if (!digest && digest.error().missing)
        return Error{"The bundled OBS archive is missing. In development run " +
                     std::string(archive_build_command) +
                     "; for an installed app, repair its installation."};
    if (!digest)
        return Error{digest.error().text};
    if (*digest != manifest.sha256)
        return Error{checksum_message};

    auto uuid = platform::random_uuid();
    if (!uuid)
        return Error{platform::os_error_text(uuid.error())};
    // A new UUID per attempt keeps this staging folder apart from any left by an earlier attempt.
    const fs::path staging = root / ("staging-" + *uuid);
    if (auto error = platform::create_folders(staging, 0700))
        return Error{platform::os_error_text(error)};
    if (auto failed = fault_at(fault, InstallStep::unpack))
        return Error{unpack_message};
    if (!platform::extract_archive(obs_resources / manifest.archive, staging))
        return Error{unpack_message};

    if (auto failed = fault_at(fault, InstallStep::port))
        return Error{*failed};
    // Held until the profile names it and the folder is in place.
    auto port = platform::LoopbackPort::hold(0);
    if (!port)
        return Error{platform::os_error_text(port.error())};

    if (auto failed = fault_at(fault, InstallStep::profile))
        return Error{*failed};
    if (auto written = write_portable_profile(staging, port->port()); !written)
        return Error{written.error()};
    if (auto added = add_obs29_compatibility(staging); !added)
        return Error{added.error()};

    if (auto failed = fault_at(fault, InstallStep::recordings))
        return Error{*failed};
    if (auto fixed = fix_recordings_path(staging, runtime); !fixed)
        return Error{fixed.error()};

    if (auto failed = fault_at(fault, InstallStep::rename))
        return Error{*failed};
    // The runtime folder appears only through this rename, after everything is written, so the
    // existence check above only sees finished folders.
    if (std::error_code renamed; fs::rename(staging, runtime, renamed), renamed)
        return Error{platform::os_error_text(renamed)};
    port->release();
    return runtime;
}

void narrow_managed_obs_files(const fs::path& app_data_folder) {
    // Any error from narrowing is ignored.
    if (auto runtime = managed_runtime_dir(app_data_folder))
        (void)narrow_managed_profile(*runtime);
}

Result<ManagedConnection> prepare_managed_obs(const fs::path& obs_resources,
                                              const fs::path& app_data_folder,
                                              const PrepareSeams& seams) {
    // The library check runs before anything is written to disk.
    if (auto checked = check_obs_runtime(seams.probe); !checked)
        return Error{checked.error()};
    auto manifest = parse_manifest(seams.manifest_text);
    if (!manifest)
        return Error{manifest.error()};
    auto runtime = install_managed_runtime(obs_resources, app_data_folder, *manifest, seams.fault);
    if (!runtime)
        return Error{runtime.error()};
    auto connection = read_managed_connection(*runtime);
    if (!connection)
        return Error{connection.error()};
    // A launcher is required to start OBS, so an empty one is an error rather than a skipped step.
    if (!seams.launch)
        return Error{"Cannot start bundled OBS: no launcher was given."};
    if (auto launched = seams.launch(*runtime, connection->port); !launched)
        return Error{launched.error()};
    // OBS has (re)written its settings by now. The folders above them are
    // private all the same, so a failure here does not stop the connect.
    (void)narrow_managed_profile(*runtime);
    return connection;
}

}  // namespace veltrano
