#pragma once

// The window's page files as the app scheme answers them: the lookup with its
// fallbacks, Brotli decompression and the policy header of HTML pages.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "configuration.hpp"

namespace veltrano {

// The file a request for `path` is answered with: the path itself, else with
// ".html", else with "/index.html" appended, else "/index.html"; null when
// even that is missing.
const PageFile* find_page_file(const PageFileTable& table, std::string_view path);

// `policy` with the shell's script digests and the page's own added to its
// script-src directive.
std::string page_policy(std::string_view policy, const PageFileTable& table, std::string_view page);

struct PageAnswer {
    int status = 200;
    std::string content_type;
    std::string body;
    std::optional<std::string> content_security_policy;  // HTML pages only
};

PageAnswer serve_page(const PageFileTable& table, std::string_view path, std::string_view policy);

// Decompresses a Brotli stream of at most `limit` bytes once decoded.
std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> data,
                                             std::size_t limit = 64u << 20);

}  // namespace veltrano
