/*
 * Reads the manifest's JSON, turns an OBS version text into OBS's packed number, and derives the
 * runtime folder as "obs-runtime/<manifest version>" below the application data folder.
 */
#include "managed_obs_manifest.hpp"

#include <charconv>

#include "expected.hpp"
#include "json/reader.hpp"

namespace veltrano {

// All three keys must be present; the reader reports the first one that is missing or not a
// string.
Result<void, json::JsonError> read(json::Reader& r, Manifest& manifest) {
    return json::read_struct(r, "struct Manifest", json::required("version", manifest.version),
                             json::required("archive", manifest.archive),
                             json::required("sha256", manifest.sha256));
}

Result<Manifest> parse_manifest(std::string_view text) {
    // The reader's error is flattened into its message text, so callers see only a sentence.
    auto manifest = json::from_json<Manifest>(text);
    if (!manifest)
        return Error{manifest.error().to_string()};
    return std::move(*manifest);
}

std::optional<std::uint32_t> packed_obs_version(std::string_view version) {
    std::uint32_t parts[3]{};
    const char* at = version.data();
    const char* end = version.data() + version.size();
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (at == end || *at != '.')
                return std::nullopt;
            ++at;
        }
        auto [next, ec] = std::from_chars(at, end, parts[i]);
        if (ec != std::errc() || next == at)
            return std::nullopt;
        at = next;
    }
    // The limits keep each part inside its field, so no part spills into the one above; "29.0.2"
    // gives 29 << 24 | 2 = 486539266.
    if (at != end || parts[0] > 255 || parts[1] > 255 || parts[2] > 65535)
        return std::nullopt;
    return parts[0] << 24 | parts[1] << 16 | parts[2];
}

std::filesystem::path managed_runtime_root(const std::filesystem::path& app_data_folder) {
    return app_data_folder / "obs-runtime";
}

Result<std::filesystem::path> managed_runtime_dir(const std::filesystem::path& app_data_folder) {
    // The embedded manifest is parsed again on each call.
    auto manifest = parse_manifest(runtime_manifest_text());
    if (!manifest)
        return Error{manifest.error()};
    return managed_runtime_root(app_data_folder) / manifest->version;
}

}  // namespace veltrano
