#include "http/assets.hpp"

#include <algorithm>
#include <cctype>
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

constexpr bool is_space(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_space(s.back()))
        s.remove_suffix(1);
    return s;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(
        a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

// A weight in thousandths: "0" or "1", optionally with up to three decimals
// ("1" allows only zeros). None when the text is not a weight.
std::optional<int> read_qvalue(std::string_view text) {
    if (text.empty() || (text[0] != '0' && text[0] != '1'))
        return std::nullopt;
    int value = (text[0] - '0') * 1000;
    if (text.size() == 1)
        return value;
    if (text[1] != '.' || text.size() > 5)
        return std::nullopt;
    int scale = 100;
    for (const char c : text.substr(2)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value += (c - '0') * scale;
        scale /= 10;
    }
    return value <= 1000 ? std::optional(value) : std::nullopt;
}

// The weight each coding of interest was given; none when it was not named.
struct CodingWeights {
    std::optional<int> br, gzip, identity, any;
};

CodingWeights read_accept_encoding(std::string_view value) {
    CodingWeights weights;
    while (!value.empty()) {
        const auto comma = value.find(',');
        const std::string_view element = value.substr(0, comma);
        value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
        const auto semicolon = element.find(';');
        const std::string_view coding = trimmed(element.substr(0, semicolon));
        if (coding.empty())
            continue;
        std::optional<int> weight = 1000;
        std::string_view params = semicolon == std::string_view::npos
                                      ? std::string_view{}
                                      : element.substr(semicolon + 1);
        while (!params.empty()) {
            const auto next = params.find(';');
            const std::string_view param = trimmed(params.substr(0, next));
            params = next == std::string_view::npos ? std::string_view{} : params.substr(next + 1);
            const auto equals = param.find('=');
            if (equals != std::string_view::npos &&
                same_ignoring_case(trimmed(param.substr(0, equals)), "q")) {
                weight = read_qvalue(trimmed(param.substr(equals + 1)));
            }
        }
        if (!weight)
            continue;  // a malformed weight: the element says nothing
        if (same_ignoring_case(coding, "br")) {
            weights.br = weight;
        } else if (same_ignoring_case(coding, "gzip") || same_ignoring_case(coding, "x-gzip")) {
            weights.gzip = weight;
        } else if (same_ignoring_case(coding, "identity")) {
            weights.identity = weight;
        } else if (coding == "*") {
            weights.any = weight;
        }
    }
    return weights;
}

}  // namespace

ContentCoding choose_coding(std::optional<std::string_view> accept_encoding, bool brotli_held,
                            bool gzip_held) {
    // Without the field a client may take any coding, but one that sends
    // none is most likely a tool that would not decode it.
    if (!accept_encoding)
        return ContentCoding::identity;
    const CodingWeights w = read_accept_encoding(*accept_encoding);
    const int br = brotli_held ? w.br.value_or(w.any.value_or(0)) : 0;
    const int gzip = gzip_held ? w.gzip.value_or(w.any.value_or(0)) : 0;
    // The bytes as they are stay acceptable unless refused by name or by
    // "*", but a client that names only codings prefers any of them.
    const int identity = w.identity.value_or(w.any.value_or(1));
    if (br > 0 && br >= gzip && br >= identity)
        return ContentCoding::br;
    if (gzip > 0 && gzip >= identity)
        return ContentCoding::gzip;
    // Also when even the plain bytes were refused: a 406 would leave the
    // page blank, and every client can read them.
    return ContentCoding::identity;
}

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

Response serve_embedded_asset(std::span<const EmbeddedFile> table, std::string_view path,
                              std::optional<std::string_view> accept_encoding) {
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
    std::span<const std::uint8_t> bytes = it->data;
    switch (choose_coding(accept_encoding, !it->brotli.empty(), !it->gzip.empty())) {
        case ContentCoding::br:
            bytes = it->brotli;
            res.set(bhttp::field::content_encoding, "br");
            break;
        case ContentCoding::gzip:
            bytes = it->gzip;
            res.set(bhttp::field::content_encoding, "gzip");
            break;
        case ContentCoding::identity:
            break;
    }
    // The answer differs by the request's codings, whichever it was.
    res.set(bhttp::field::vary, "Accept-Encoding");
    // The table lives as long as the program: its bytes are sent, not copied.
    res.body().share_static({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    res.prepare_payload();
    return res;
}

}  // namespace veltrano
