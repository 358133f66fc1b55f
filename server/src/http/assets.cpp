#include "http/assets.hpp"

#include <algorithm>
#include <string>

namespace veltrano {

namespace {

struct MediaType {
    std::string_view extension;  // lower case
    std::string_view type;
};

// The first type the common extension tables list for each extension.
constexpr std::array<MediaType, 22> media_types{{
    {"css", "text/css"},
    {"gif", "image/gif"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"mjs", "text/javascript"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
}};

}  // namespace

std::string_view media_type_for(std::string_view path) {
    constexpr std::string_view fallback = "application/octet-stream";
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    // No dot, a leading dot only (".hidden") and ".." have no extension.
    if (dot == std::string_view::npos || dot == 0 || name == "..")
        return fallback;
    std::string extension(name.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    });
    for (const auto& m : media_types) {
        if (m.extension == extension)
            return m.type;
    }
    return fallback;
}

Response serve_embedded_asset(std::span<const EmbeddedFile> table, std::string_view path) {
    std::string wanted(path);
    std::replace(wanted.begin(), wanted.end(), '\\', '/');
    const auto it = std::lower_bound(
        table.begin(), table.end(), wanted,
        [](const EmbeddedFile& file, const std::string& key) { return file.path < key; });
    if (it == table.end() || it->path != wanted) {
        return text_response(404, std::string(asset_not_found_text));
    }
    Response res{bhttp::status::ok, 11};
    res.set(bhttp::field::content_type, media_type_for(wanted));
    res.body().assign(reinterpret_cast<const char*>(it->data.data()), it->data.size());
    res.prepare_payload();
    return res;
}

}  // namespace veltrano
