#pragma once

// The front end as the desktop window's shell packages it: the same files as
// the served table, Brotli-compressed, keyed by their path from the page's
// root, and the digests of each HTML page's inline scripts, which the shell
// adds to the page's content security policy.

#include <cstdint>
#include <span>
#include <string_view>

#include "http/assets.hpp"

namespace veltrano {

struct PageFile {
    std::string_view path;                 // "/index.html", "/assets/…"
    std::span<const std::uint8_t> brotli;  // the file compressed with Brotli
};

struct PageScriptDigests {
    std::string_view page;                      // "/index.html"
    std::span<const std::string_view> digests;  // "'sha256-…'", one per inline script
};

// Sorted by path like embedded_files(); empty when the program was built
// without the front end.
std::span<const PageFile> page_files();
std::span<const PageScriptDigests> page_script_digests();

}  // namespace veltrano
