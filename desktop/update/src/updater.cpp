/*
 * Reads the updater's JSON settings into an Updater and then drives one update through three calls
 * that the caller makes in order. check asks the feed endpoints for a newer version. download
 * fetches that version's installer and checks its signature. install writes the installer into a
 * fresh private folder, starts it detached and calls the exit callback. compare_versions and
 * compare_pre_release order versions by semantic-version precedence. The Updater keeps only its
 * parsed configuration, key, running version and options. The install folder on disk is the state
 * shared between download, which clears earlier installer folders, and install, which makes a new
 * one.
 */
#include "updater.hpp"

#include <fmt/format.h>

#include "expected.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/process.hpp"
#include "semantic_version.hpp"

namespace veltrano::update {

// Writes the field names that the SettingsRecord reader below expects, so read_updater_config
// reads this output back. The windows object is built into its own string first and then appended
// as already-written JSON.
void write(std::string& out, const UpdaterSettings& settings) {
    std::string windows;
    json::ObjectWriter(windows).field("installMode", settings.windows_install_mode).end();
    out += '{';
    out += "\"endpoints\":";
    json::write(out, settings.endpoints);
    out += ",\"pubkey\":";
    json::write(out, settings.pubkey);
    out += ",\"requireSignedVersion\":";
    json::write(out, settings.require_signed_version);
    out += ",\"windows\":";
    out += windows;
    out += '}';
}
namespace {

struct InstallerSettings {
    // Used when the "installMode" field is absent; install_mode_argument maps it to "--passive".
    std::string install_mode = "passive";
};

Result<void, json::JsonError> read(json::Reader& r, InstallerSettings& settings) {
    return json::read_struct(r, "struct WindowsConfig",
                             json::defaulted("installMode", settings.install_mode));
}

struct SettingsRecord {
    std::vector<std::string> endpoints;
    std::string pubkey;
    // A configuration without "requireSignedVersion" reads as false here, so an absent field turns
    // the signed-version check off.
    bool require_signed_version = false;
    InstallerSettings windows;
};

Result<void, json::JsonError> read(json::Reader& r, SettingsRecord& settings) {
    // "endpoints" and "pubkey" must be present; the other two fields fall back to the defaults
    // above when absent.
    return json::read_struct(
        r, "struct UpdaterConfig", json::required("endpoints", settings.endpoints),
        json::required("pubkey", settings.pubkey),
        json::defaulted("requireSignedVersion", settings.require_signed_version),
        json::defaulted("windows", settings.windows));
}

// Semantic-version precedence of two pre-release texts, both non-empty.
int compare_pre_release(std::string_view a, std::string_view b) {
    // An identifier is numeric only when it is non-empty and all digits, so "rc1" and "-1" compare
    // as text.
    auto numeric = [](std::string_view id) {
        return !id.empty() && id.find_first_not_of("0123456789") == std::string_view::npos;
    };
    while (true) {
        // Takes the identifier up to the next dot, or the whole remainder when no dot is left.
        const std::string_view ia = a.substr(0, a.find('.'));
        const std::string_view ib = b.substr(0, b.find('.'));
        if (ia != ib) {
            const bool na = numeric(ia);
            const bool nb = numeric(ib);
            // Two numbers compare by value. "9" against "10" is decided by length, 1 < 2, and
            // equal lengths compare digit by digit, which for digits is numeric order.
            if (na && nb) {
                // Without leading zeros, the longer number is the larger.
                if (ia.size() != ib.size())
                    return ia.size() < ib.size() ? -1 : 1;
                return ia < ib ? -1 : 1;
            }
            // A numeric identifier ranks below an alphanumeric one, so "1" < "alpha".
            if (na != nb)
                return na ? -1 : 1;
            // When both are non-numeric, plain byte order decides, so "Beta" < "alpha" because
            // uppercase letters come first in ASCII.
            return ia < ib ? -1 : 1;
        }
        // Records whether a dot and more identifiers follow in each text.
        const bool more_a = ia.size() < a.size();
        const bool more_b = ib.size() < b.size();
        // When one text ends, the one with more identifiers ranks higher: "alpha" against
        // "alpha.1" returns -1. Two texts that end together are equal.
        if (!more_a || !more_b)
            return more_a == more_b ? 0 : (more_a ? 1 : -1);
        // When both texts continue, the identifier and its dot are skipped and the next pair is
        // compared. For "beta.2" against "beta.10", "beta" ties and then 2 < 10 gives -1.
        a.remove_prefix(ia.size() + 1);
        b.remove_prefix(ib.size() + 1);
    }
}

// Any mode other than "quiet" or "basicUi", including a misspelled one, starts the installer with
// "--passive".
std::string install_mode_argument(std::string_view mode) {
    if (mode == "quiet")
        return "--quiet";
    if (mode == "basicUi")
        return "--basic-ui";
    return "--passive";
}

// Writes `bytes` to the new file `path` (mode 0700), flushed to the disk.
Result<void> write_installer(const std::filesystem::path& path,
                             std::span<const std::uint8_t> bytes) {
    // ExistingFile::refuse makes creation fail if the path already exists, so a file placed there
    // first is never reused.
    auto file = platform::create_file(path, 0700, platform::ExistingFile::refuse);
    if (!file)
        return Error{fmt::format("Could not create {}: {}", path.string(), file.error().message())};
    // The umask may have narrowed it; the installer must be executable.
    if (auto error = platform::set_file_mode(*file, 0700))
        return Error{
            fmt::format("Could not set the mode of {}: {}", path.string(), error.message())};
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The steps run in order and stop at the first error. Flush and close are tried only after a
    // complete write, and that first error is the one reported.
    std::error_code error = platform::write_all(*file, text);
    if (!error)
        error = platform::flush_file(*file);
    // close reports failure as false, so the system's last error supplies the reason.
    if (!error && !file->close())
        error = platform::last_os_error();
    if (error)
        return Error{fmt::format("Could not write {}: {}", path.string(), error.message())};
    return {};
}

// Starts `program` with `argument` in a session of its own, in its folder,
// with this program's environment.
Result<void> spawn_detached(const std::filesystem::path& program, const std::string& argument) {
    // No file mode mask is set for the child, and the working folder is the installer's own
    // private folder.
    auto started = platform::spawn_detached({.executable = program,
                                             .arguments = {argument},
                                             .working_directory = program.parent_path(),
                                             .environment = platform::current_environment(),
                                             .file_mode_mask = std::nullopt});
    if (!started)
        return Error{fmt::format("Could not run {}: {}", program.string(), started.error())};
    return {};
}

}  // namespace

// "notes" and "pub_date" may be missing. A feed missing "version", "url" or "signature" fails to
// read.
Result<void, json::JsonError> read(json::Reader& r, Feed& feed) {
    return json::read_struct(
        r, "struct Feed", json::required("version", feed.version),
        json::optional("notes", feed.notes), json::optional("pub_date", feed.pub_date),
        json::required("url", feed.url), json::required("signature", feed.signature));
}

// Fails with the JSON reader's message wrapped in one sentence. On success, the record's strings
// are moved into the returned config.
Result<UpdaterConfig> read_updater_config(std::string_view json_text) {
    auto record = json::from_json<SettingsRecord>(json_text);
    if (!record)
        return Error{
            fmt::format("The updater settings are not valid: {}", record.error().to_string())};
    return UpdaterConfig{std::move(record->endpoints), std::move(record->pubkey),
                         record->require_signed_version, std::move(record->windows.install_mode)};
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
    // Identifiers are ASCII letters, digits and hyphens, none of them empty.
    auto identifiers_ok = [](std::string_view ids) {
        return ids.empty() ||
               (ids.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"
                                      "ABCDEFGHIJKLMNOPQRSTUVWXYZ-.") == std::string_view::npos &&
                ids.find("..") == std::string_view::npos && !ids.starts_with('.') &&
                !ids.ends_with('.'));
    };
    const auto va = parse_semantic_version(a);
    const auto vb = parse_semantic_version(b);
    if (!va || !vb || !identifiers_ok(va->pre_release) || !identifiers_ok(va->build) ||
        !identifiers_ok(vb->pre_release) || !identifiers_ok(vb->build))
        return std::nullopt;
    // Major, minor and patch decide first, numerically: "1.2.3" against "1.10.0" returns -1 at the
    // minor pair.
    for (auto [x, y] : {std::pair{va->major, vb->major}, std::pair{va->minor, vb->minor},
                        std::pair{va->patch, vb->patch}}) {
        if (x != y)
            return x < y ? -1 : 1;
    }
    // The build part is never compared, so "1.0.0+a" and "1.0.0+b" rank equal. A release against
    // its own pre-release, such as "0.1.7-beta.3" against "0.1.7", returns -1.
    if (va->pre_release.empty() || vb->pre_release.empty()) {
        if (va->pre_release.empty() == vb->pre_release.empty())
            return 0;
        // A release ranks above its own pre-releases.
        return va->pre_release.empty() ? 1 : -1;
    }
    return compare_pre_release(va->pre_release, vb->pre_release);
}

Result<Updater> Updater::create(std::string_view settings_json, std::string current_version,
                                UpdaterOptions options) {
    // The checks run in this order, and the first failure is the one reported: settings, at least
    // one endpoint, an HTTPS prefix on every endpoint, the public key, then the running version.
    auto config = read_updater_config(settings_json);
    if (!config)
        return Error{config.error()};
    if (config->endpoints.empty())
        return Error{"The updater has no update endpoint."};
    for (const std::string& endpoint : config->endpoints) {
        if (!endpoint.starts_with("https://"))
            return Error{fmt::format("The update endpoint {} does not use HTTPS.", endpoint)};
    }
    auto key = parse_public_key(config->pubkey);
    if (!key)
        return Error{key.error()};
    // The running version must parse here, because check compares every feed version against it.
    if (!parse_semantic_version(current_version))
        return Error{
            fmt::format("The running version {} is not a semantic version.", current_version)};
    return Updater(std::move(*config), *key, std::move(current_version), std::move(options));
}

Result<std::optional<Update>> Updater::check(std::chrono::milliseconds request_timeout,
                                             const std::atomic<bool>* stop) const {
    std::string last_error;
    // Endpoints are tried in order, and a failed one only moves on to the next. The first usable
    // answer ends the loop, whether it offers an update or not.
    for (const std::string& endpoint : config_.endpoints) {
        // The feed body is capped at max_feed_bytes (1 MiB by default), and the request can be cut
        // short through stop.
        auto answer =
            http_get(endpoint, "application/json", {request_timeout, options_.max_feed_bytes, stop},
                     options_.transport);
        if (!answer) {
            last_error = answer.error();
            continue;
        }
        // 204: the feed has nothing for this version.
        if (answer->status == 204)
            return std::nullopt;
        // Any other status than 200, including a 3xx answer, counts as a failure of this endpoint.
        if (answer->status != 200) {
            last_error = fmt::format("The update feed answered with status {}.", answer->status);
            continue;
        }
        const std::string_view text(reinterpret_cast<const char*>(answer->body.data()),
                                    answer->body.size());
        auto feed = json::from_json<Feed>(text);
        if (!feed) {
            last_error = fmt::format("The update feed is not valid: {}", feed.error().to_string());
            continue;
        }
        // An announced version that does not parse moves on to the next endpoint like any other
        // bad answer.
        const auto order = compare_versions(feed->version, current_version_);
        if (!order) {
            last_error =
                fmt::format("The update feed announces an invalid version {}.", feed->version);
            continue;
        }
        // An equal or older version, including a pre-release of the running version, means no
        // update.
        if (*order <= 0)
            return std::nullopt;
        // The download timeout is set to default_download_timeout (1800 s), not to the request
        // timeout.
        return Update{feed->version, feed->notes, feed->url, feed->signature,
                      default_download_timeout};
    }
    // Reached only when every endpoint failed, and the message is the last endpoint's reason.
    // create refuses an empty endpoint list, so there is always a reason.
    return Error{last_error};
}

Result<std::shared_ptr<const std::vector<std::uint8_t>>> Updater::download(
    const Update& update, const ChunkReport& on_chunk, const std::atomic<bool>* stop) const {
    // Runs before the request, so the folders of earlier attempts, each possibly as large as the
    // cap, are gone before new bytes arrive.
    remove_earlier_installers();
    auto answer = http_get(update.download_url, "application/octet-stream",
                           {update.download_timeout, options_.max_installer_bytes, stop},
                           options_.transport, on_chunk);
    if (!answer)
        return Error{answer.error()};
    // Only 2xx answers are accepted; a 301 or 302 fails with its status.
    if (answer->status < 200 || answer->status >= 300)
        return Error{fmt::format("Download request failed with status: {}", answer->status)};
    // The body is verified before it is handed out, so callers only receive bytes that passed
    // verify_update.
    auto verified = verify_update(answer->body, update.signature, key_, update.version,
                                  config_.require_signed_version);
    if (!verified)
        return Error{verified.error()};
    // Moving the body avoids a copy, and the const vector can be shared by several owners without
    // any of them changing it.
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(answer->body));
}

void Updater::remove_earlier_installers() const {
    // Without an install folder there is nothing to clear.
    if (options_.install_folder.empty())
        return;
    // Only the private folders that install() makes, never what a link
    // points at; what cannot be removed now goes with a later download.
    std::error_code ec;
    // Any error while opening or stepping through the listing ends the loop quietly, including a
    // folder that does not exist yet.
    for (auto entry = std::filesystem::directory_iterator(options_.install_folder, ec);
         !ec && entry != std::filesystem::directory_iterator(); entry.increment(ec)) {
        const std::string name = entry->path().filename().string();
        // Matches only names of exactly prefix + 6 characters, 13 in all, that start with the
        // prefix; "notes.txt" fails on length.
        if (name.size() != installer_folder_prefix.size() + 6 ||
            !name.starts_with(installer_folder_prefix))
            continue;
        std::error_code type_error;
        // symlink_status does not follow links, so a link named like an installer folder reports
        // as a symlink and is skipped, and its target is left alone.
        if (entry->symlink_status(type_error).type() != std::filesystem::file_type::directory)
            continue;
        std::error_code remove_error;
        // Removal errors are ignored; whatever remains is tried again on the next download.
        std::filesystem::remove_all(entry->path(), remove_error);
    }
}

Result<InstallOutcome> Updater::install(const Update& update,
                                        std::span<const std::uint8_t> bytes) const {
    // install requires install_folder, while download only skips its cleanup when the folder is
    // not set.
    if (options_.install_folder.empty())
        return Error{"No folder is set for the installer."};
    if (const std::error_code ec = platform::create_folders(options_.install_folder, 0700))
        return Error{
            fmt::format("Could not create {}: {}", options_.install_folder.string(), ec.message())};
    // A fresh folder only this user can enter (made 0700), so
    // nothing can swap the file between the write and the start.
    auto folder = platform::create_private_folder(options_.install_folder, installer_folder_prefix);
    if (!folder)
        return Error{fmt::format("Could not create a folder in {}: {}",
                                 options_.install_folder.string(), folder.error().message())};
    // The version passed the semantic-version check, so it is a plain name.
    const std::filesystem::path installer =
        *folder / fmt::format("Veltrano_{}_x64-setup.exe", update.version);
    // An installer that was not written whole, or did not start, goes with
    // its folder at once: it can be as large as the download cap.
    const auto discard = [&folder](std::string error) {
        std::error_code ignored;
        std::filesystem::remove_all(*folder, ignored);
        return Error{std::move(error)};
    };
    // A failed write and a failed start both remove the whole private folder, and the caller gets
    // the original reason.
    if (auto written = write_installer(installer, bytes); !written)
        return discard(written.error());
    // The configured install mode becomes the installer's only argument.
    if (auto started = spawn_detached(installer, install_mode_argument(config_.install_mode));
        !started)
        return discard(started.error());
    // With no exit callback the installer still runs, and InstallOutcome::returned tells the
    // caller that the process goes on.
    if (!options_.exit)
        return InstallOutcome::returned;
    // exit is called with 0; if the callback returns, install still reports exiting.
    options_.exit(0);
    return InstallOutcome::exiting;
}

}  // namespace veltrano::update
