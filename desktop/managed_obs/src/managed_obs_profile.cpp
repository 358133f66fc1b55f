/*
 * Builds the managed OBS's portable profile inside a runtime folder and reads its obs-websocket
 * connection back out. `write_portable_profile` creates private folders (0700) and files (0600),
 * including the websocket settings with a fresh random password and the given port.
 * `add_obs29_compatibility` then reads that config.json and copies the same settings into
 * global.ini, so it must run after the profile is written. `read_managed_connection` reads
 * config.json or global.ini, as the OBS version decides, and accepts only an enabled server that
 * requires authentication with a password of at least 32 characters.
 */
#include "managed_obs_profile.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

#include "expected.hpp"
#include "json/document.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "managed_obs_manifest.hpp"
#include "platform/file_descriptor.hpp"
#include "platform/files.hpp"
#include "platform/os_error.hpp"
#include "platform/uuid.hpp"
#include "text.hpp"

namespace veltrano {

namespace fs = std::filesystem;

namespace {

constexpr platform::FileMode folder_mode = 0700;
constexpr platform::FileMode file_mode = 0600;
// config.json is a few hundred bytes; anything far larger is not OBS's.
constexpr std::size_t max_connection_file = 1 << 20;

// Names the profile and scene collection the files below are written under, and keeps OBS in its
// tray without prompts around streams.
constexpr std::string_view user_ini =
    "[General]\n"
    "FirstRun=true\n"
    "Language=en-US\n"
    "[Basic]\n"
    "Profile=Veltrano\n"
    "ProfileDir=Zivar\n"
    "SceneCollection=Veltrano\n"
    "SceneCollectionFile=Zivar\n"
    "[BasicWindow]\n"
    "SysTrayEnabled=true\n"
    "SysTrayWhenStarted=true\n"
    "WarnBeforeStartingStream=false\n"
    "WarnBeforeStoppingStream=false\n";

constexpr std::string_view service_json =
    R"({"settings":{"key":"","server":"","use_auth":false},"type":"rtmp_custom"})";

// The microphone is PulseAudio's input capture, the kind Linux's OBS has for
// what the default capture device is on other systems.
constexpr std::string_view scene_collection_json =
    R"({"AuxAudioDevice1":{"id":"pulse_input_capture","muted":true,"name":"Microphone",)"
    R"("settings":{"device_id":"default"}},"current_program_scene":"Zivar",)"
    R"("current_scene":"Zivar","name":"Veltrano","scene_order":[{"name":"Zivar"}],)"
    R"("sources":[{"id":"scene","name":"Zivar","settings":{"items":[]}}]})";

constexpr std::string_view disabled_message =
    "Managed OBS authentication or its server was disabled. Restore its managed configuration "
    "before reconnecting.";

Result<void> create_folder(const fs::path& folder) {
    if (auto error = platform::create_folders(folder, folder_mode))
        return Error{platform::os_error_text(error)};
    return {};
}

Result<std::string> make_password() {
    // Two random UUIDs with their hyphens removed, joined into one text; a failure of either draw
    // fails the whole password.
    std::string password;
    for (int i = 0; i < 2; ++i) {
        auto uuid = platform::random_uuid();
        if (!uuid)
            return Error{platform::os_error_text(uuid.error())};
        std::erase(*uuid, '-');
        password += *uuid;
    }
    return password;
}

std::string global_ini() {
    // An unparsable embedded version writes LastVersion=0; "29.0.2" writes LastVersion=486539266.
    const auto packed = packed_obs_version(managed_obs_version());
    return "[General]\nLastVersion=" + std::to_string(packed.value_or(0)) +
           "\nEnableAutoUpdates=false\n";
}

std::string basic_ini(std::string_view recordings) {
    std::string text =
        "[General]\n"
        "Name=Veltrano\n"
        "[Video]\n"
        "BaseCX=1280\n"
        "BaseCY=720\n"
        "OutputCX=1280\n"
        "OutputCY=720\n"
        "FPSType=0\n"
        "FPSCommon=30\n"
        "[Output]\n"
        "Mode=Simple\n"
        "[SimpleOutput]\n"
        "StreamEncoder=x264\n"
        "VBitrate=2500\n"
        "ABitrate=160\n"
        "Preset=veryfast\n"
        "RecQuality=Small\n"
        "RecEncoder=x264\n"
        "RecFormat2=mkv\n"
        "FilePath=";
    // The path goes in as it stands; `profile_path_text` has already made it valid UTF-8.
    text += recordings;
    text +=
        "\n[Audio]\n"
        "SampleRate=48000\n"
        "ChannelSetup=Stereo\n";
    return text;
}

std::string websocket_json(std::string_view password, std::uint16_t port) {
    std::string out =
        R"({"alerts_enabled":false,"auth_required":true,"first_load":false,"server_enabled":true,)"
        R"("server_password":)";
    // The password is written as an escaped JSON string and the port as a bare number, so
    // config.json parses back through `connection_from_config_json`.
    json::write_string(out, password);
    out += R"(,"server_port":)";
    json::write(out, port);
    out += '}';
    return out;
}

}  // namespace

Result<std::string> read_small_file(const fs::path& path, std::size_t limit) {
    auto bytes = platform::read_file(path, limit);
    // An oversized file gets its own sentence; every other failure carries the system's text.
    if (!bytes && bytes.error() == std::errc::file_too_large)
        return Error{"File too large"};
    if (!bytes)
        return Error{platform::os_error_text(bytes.error())};
    return std::move(*bytes);
}

Result<void> write_private_file(const fs::path& path, std::string_view bytes) {
    // The file is opened with truncation, so a shorter new text leaves none of the old bytes
    // behind.
    auto file = platform::create_file(path, file_mode, platform::ExistingFile::truncate);
    if (!file)
        return Error{platform::os_error_text(file.error())};
    // A file that was already there keeps its mode through open.
    if (auto error = platform::set_file_mode(*file, file_mode))
        return Error{platform::os_error_text(error)};
    if (auto error = platform::write_all(*file, bytes))
        return Error{platform::os_error_text(error)};
    // Close is checked because a write error can first surface there.
    if (!file->close())
        return Error{platform::last_os_error_text()};
    return {};
}

std::string profile_path_text(const fs::path& path) {
    const std::string& raw = path.native();
    std::string text;
    text.reserve(raw.size());
    std::string_view rest = raw;
    while (!rest.empty()) {
        // Each valid UTF-8 scalar is copied whole. Each byte that starts none becomes U+FFFD, and
        // reading resumes at the next byte, so the bytes "a\xFFb" become "a\xEF\xBF\xBDb".
        if (auto scalar = text::decode_scalar(rest)) {
            text.append(rest.substr(0, scalar->length));
            rest.remove_prefix(scalar->length);
        } else {
            text += "\xEF\xBF\xBD";
            rest.remove_prefix(1);
        }
    }
    return text;
}

Result<void> write_portable_profile(const fs::path& root, std::uint16_t port) {
    const fs::path config = root / "config/obs-studio";
    const fs::path profile = config / "basic/profiles/Zivar";
    // Created before any file is written, because the files below are created directly inside
    // these folders.
    for (const fs::path& folder : {profile, config / "basic/scenes",
                                   config / "plugin_config/obs-websocket", root / "recordings"}) {
        if (auto created = create_folder(folder); !created)
            return created;
    }
    // Drawn only after the folders exist, so a failure in either step leaves no config.json.
    auto password = make_password();
    if (!password)
        return Error{password.error()};

    const std::string recordings = profile_path_text(root / "recordings");
    const std::array<std::pair<fs::path, std::string>, 7> files{{
        {config / "plugin_config/obs-websocket/config.json", websocket_json(*password, port)},
        {root / "portable_mode.txt", ""},
        {config / "global.ini", global_ini()},
        {config / "user.ini", std::string(user_ini)},
        {profile / "basic.ini", basic_ini(recordings)},
        {profile / "service.json", std::string(service_json)},
        {config / "basic/scenes/Zivar.json", std::string(scene_collection_json)},
    }};
    // Writing stops at the first failure, leaving the files written before it in place.
    for (const auto& [path, bytes] : files) {
        if (auto written = write_private_file(path, bytes); !written)
            return written;
    }
    return {};
}

Result<void> add_obs29_compatibility(const fs::path& root) {
    // Reads config.json explicitly, whatever the version rule picks, so it needs
    // `write_portable_profile` to have run first.
    auto connection = read_managed_connection(root, WebsocketSettingsFile::config_json);
    if (!connection)
        return Error{connection.error()};
    const fs::path global = root / global_ini_path;
    auto text = read_small_file(global, max_connection_file);
    if (!text)
        return Error{text.error()};
    // global.ini ends in its [General] section, so the first two lines join it.
    *text +=
        "FirstRun=true\n"
        "Language=en-US\n"
        "[OBSWebSocket]\n"
        "FirstLoad=false\n"
        "ServerEnabled=true\n"
        "ServerPort=" +
        std::to_string(connection->port) +
        "\n"
        "AlertsEnabled=false\n"
        "AuthRequired=true\n"
        "ServerPassword=" +
        connection->password + "\n";
    // user.ini's [Basic] and [BasicWindow] sections, as they stand.
    *text += std::string(user_ini.substr(user_ini.find("[Basic]")));
    return write_private_file(global, *text);
}

Result<void> narrow_managed_profile(const fs::path& runtime_folder) {
    // What is missing, or a link put in place of a folder, is left as it is.
    const auto failed = [](const std::error_code& error) {
        // Only a real failure counts. A path that is absent, or that passes through something
        // other than a folder, is skipped.
        return error && error != std::errc::no_such_file_or_directory &&
               error != std::errc::not_a_directory;
    };
    for (const fs::path& folder : {runtime_folder, runtime_folder / "recordings"}) {
        std::error_code ec;
        // Uses `symlink_status`, so a link is not followed and gets no mode change.
        if (!fs::is_directory(fs::symlink_status(folder, ec)))
            continue;
        if (auto error = platform::set_path_mode(folder, folder_mode); failed(error))
            return Error{platform::os_error_text(error)};
    }
    // Narrows the config tree, folders to 0700 and files to 0600, including what OBS itself saved
    // there.
    if (auto error = platform::narrow_tree(runtime_folder / "config", folder_mode, file_mode);
        failed(error))
        return Error{platform::os_error_text(error)};
    return {};
}

namespace {

std::string_view without_blanks(std::string_view s) {
    // Trims only spaces and tabs; a text made only of blanks becomes empty.
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// One value of an INI text as OBS's config files read it: sections and names
// compared without regard to ASCII case, the first entry of that name
// counting, blanks around names and values dropped, an entry with an empty
// value left out, lines starting "#" skipped, and \n, \r and \\ in values
// unescaped. Nothing is rejected: text OBS cannot make sense of is passed
// over, as OBS passes it over.
std::optional<std::string> obs_ini_value(std::string_view text, std::string_view section,
                                         std::string_view name) {
    // Skips a leading UTF-8 byte order mark.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.remove_prefix(3);
    bool in_section = false;
    while (!text.empty()) {
        // Splits on either "\r" or "\n". The empty line between "\r" and "\n" in a CRLF file is
        // then skipped as blank.
        const auto end = text.find_first_of("\r\n");
        std::string_view line = without_blanks(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.starts_with('[')) {
            const auto close = line.find(']');
            // Without "]" the rest of the line is taken as the header's name.
            const std::string_view header = without_blanks(line.substr(1, close - 1));
            // OBS stops reading at a header without a name.
            if (header.empty())
                return std::nullopt;
            in_section = text::equal_ignoring_ascii_case(header, section);
            // What follows the closing bracket is read as the section's first line.
            line = close == std::string_view::npos ? std::string_view{}
                                                   : without_blanks(line.substr(close + 1));
        }
        if (!in_section || line.empty() || line.starts_with('#'))
            continue;
        const auto equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view key = without_blanks(line.substr(0, equals));
        const std::string_view value = without_blanks(line.substr(equals + 1));
        if (value.empty() || !text::equal_ignoring_ascii_case(key, name))
            continue;
        std::string unescaped;
        for (std::size_t i = 0; i < value.size(); ++i) {
            char c = value[i];
            // Only "\\\\", "\\r" and "\\n" are unescaped; any other backslash, and one at the end,
            // stays as written. For example, "a\\nb" becomes "a", a newline and "b".
            if (c == '\\' && i + 1 < value.size()) {
                const char next = value[i + 1];
                if (next == '\\' || next == 'r' || next == 'n') {
                    c = next == 'r' ? '\r' : next == 'n' ? '\n' : '\\';
                    ++i;
                }
            }
            unescaped += c;
        }
        return unescaped;
    }
    return std::nullopt;
}

// OBS's reading of a setting as a truth value: "true" in any case, or a
// number (decimal, or hexadecimal after "0x") whose leading digits are not
// all zero; anything else is false.
bool obs_ini_bool(std::string_view value) {
    if (text::equal_ignoring_ascii_case(value, "true"))
        return true;
    std::string_view digits = "0123456789";
    // Only a lower-case "0x" switches to hexadecimal digits. For example, "0x1F" and "-2" are
    // true, while "000", "0x" and "yes" are false.
    if (value.starts_with("0x")) {
        value.remove_prefix(2);
        digits = "0123456789abcdefABCDEF";
    }
    if (value.starts_with('+') || value.starts_with('-'))
        value.remove_prefix(1);
    const std::string_view run = value.substr(0, value.find_first_not_of(digits));
    return run.find_first_not_of('0') != std::string_view::npos;
}

std::optional<std::uint16_t> port_number(std::string_view text) {
    unsigned value = 0;
    // The whole text must be decimal digits, with no sign or blanks, and the port must be 1 to
    // 65535; "0", "65536" and "80a" are refused.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

Result<ManagedConnection> connection_from_config_json(std::string_view bytes) {
    auto doc = json::parse(bytes);
    if (!doc)
        return Error{"Managed OBS connection settings are invalid."};

    ManagedConnection connection;
    // Members are looked up on token 0, the document's root.
    const auto port = json::member(*doc, 0, "server_port");
    // The port must be an unsigned JSON integer; a quoted "4455" or a negative number is refused.
    if (!port || doc->at(*port).kind != json::Tok::uint || doc->at(*port).value() < 1 ||
        doc->at(*port).value() > 65535)
        return Error{"Invalid managed OBS port."};
    connection.port = static_cast<std::uint16_t>(doc->at(*port).value());

    const auto password = json::member(*doc, 0, "server_password");
    if (!password || doc->at(*password).kind != json::Tok::string ||
        doc->text(doc->at(*password)).size() < 32)
        return Error{"Invalid managed OBS credentials."};
    connection.password = std::string(doc->text(doc->at(*password)));

    // Each flag must be the literal true; a missing flag, false, or 1 is treated as disabled.
    for (const std::string_view flag : {"auth_required", "server_enabled"}) {
        const auto value = json::member(*doc, 0, flag);
        if (!value || doc->at(*value).kind != json::Tok::true_)
            return Error{disabled_message};
    }
    return connection;
}

// obs-websocket's own defaults stand in for a setting global.ini lacks: the
// server off, port 4455, authentication on, no password.
Result<ManagedConnection> connection_from_global_ini(std::string_view bytes) {
    // Checked before parsing, so every value taken from the text is valid UTF-8.
    if (!text::is_valid_utf8(bytes))
        return Error{"Managed OBS connection settings are invalid."};
    const auto setting = [&](std::string_view name) {
        return obs_ini_value(bytes, "OBSWebSocket", name);
    };

    ManagedConnection connection;
    const auto port_text = setting("ServerPort");
    // A missing port falls back to 4455, but a present one that does not parse is an error.
    const auto port = port_text ? port_number(*port_text) : std::optional<std::uint16_t>(4455);
    if (!port)
        return Error{"Invalid managed OBS port."};
    connection.port = *port;

    // A missing password becomes empty and so fails the length check.
    connection.password = setting("ServerPassword").value_or("");
    if (connection.password.size() < 32)
        return Error{"Invalid managed OBS credentials."};

    const auto auth = setting("AuthRequired");
    const auto enabled = setting("ServerEnabled");
    // A missing AuthRequired counts as on, but a missing ServerEnabled counts as off.
    if ((auth && !obs_ini_bool(*auth)) || !enabled || !obs_ini_bool(*enabled))
        return Error{disabled_message};
    return connection;
}

}  // namespace

WebsocketSettingsFile websocket_settings_file(std::string_view obs_version) {
    const auto packed = packed_obs_version(obs_version);
    // For example, "29.0.2" and "30.1.0" read global.ini, "31.0.0" reads config.json, and an
    // unparsable version falls to config.json.
    return packed && (*packed >> 24) <= 30 ? WebsocketSettingsFile::global_ini
                                           : WebsocketSettingsFile::config_json;
}

Result<ManagedConnection> read_managed_connection(const fs::path& runtime_folder) {
    // Chooses the file from the embedded manifest's version.
    return read_managed_connection(runtime_folder, websocket_settings_file(managed_obs_version()));
}

Result<ManagedConnection> read_managed_connection(const fs::path& runtime_folder,
                                                  WebsocketSettingsFile file) {
    const bool ini = file == WebsocketSettingsFile::global_ini;
    auto bytes = read_small_file(runtime_folder / (ini ? global_ini_path : websocket_config_path),
                                 max_connection_file);
    // Every read failure, including an oversized file, becomes this one sentence, so the system's
    // text is not shown.
    if (!bytes)
        return Error{"Cannot read the managed OBS connection settings."};
    return ini ? connection_from_global_ini(*bytes) : connection_from_config_json(*bytes);
}

}  // namespace veltrano
