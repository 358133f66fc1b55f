/*
 * Answers requests for the window's built-in page files. serve_page finds the file by path with
 * fallbacks, decompresses its Brotli data within a size limit and picks the media type from the
 * file's path. For HTML files only, it adds a policy whose script-src lists the shell's script
 * digests and the page's own. A missing file gives 404, and data that fails to decode or exceeds
 * the limit gives 500.
 */
#include "page_serving.hpp"

#include <algorithm>
#include <array>

#include <brotli/decode.h>

#include "http/assets.hpp"

namespace veltrano {

namespace {

// This is a binary search, so table.files must be sorted by path in the order of operator< on the
// paths; otherwise present files are missed.
const PageFile* exact(const PageFileTable& table, std::string_view path) {
    const auto found = std::lower_bound(
        table.files.begin(), table.files.end(), path,
        [](const PageFile& file, std::string_view wanted) { return file.path < wanted; });
    return found != table.files.end() && found->path == path ? &*found : nullptr;
}

}  // namespace

const PageFile* find_page_file(const PageFileTable& table, std::string_view path) {
    if (const PageFile* file = exact(table, path))
        return file;
    if (const PageFile* file = exact(table, std::string(path) + ".html"))
        return file;
    // For "/phone/", the exact path and "/phone/.html" are tried first. The trailing slashes are
    // then stripped to give "/phone/index.html", and "/index.html" comes last. An unknown path
    // therefore gets the root page, and null only when the root page itself is absent.
    std::string_view folder = path;
    while (folder.ends_with('/'))
        folder.remove_suffix(1);
    if (const PageFile* file = exact(table, std::string(folder) + "/index.html"))
        return file;
    return exact(table, "/index.html");
}

std::string page_policy(std::string_view policy, const PageFileTable& table,
                        std::string_view page) {
    std::string extra;
    for (const std::string& digest : table.global_script_digests)
        extra += ' ' + digest;
    if (const auto found = table.page_digests.find(page); found != table.page_digests.end()) {
        for (const std::string& digest : found->second)
            extra += ' ' + digest;
    }
    std::string out(policy);
    // The digests, each preceded by a space, are inserted right after the first "script-src
    // 'self'". A policy without that exact text is returned unchanged.
    constexpr std::string_view directive = "script-src 'self'";
    if (const auto at = out.find(directive); at != std::string::npos)
        out.insert(at + directive.size(), extra);
    return out;
}

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> data,
                                             std::size_t limit) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr)
        return std::nullopt;
    std::string out;
    std::size_t available_in = data.size();
    const std::uint8_t* next_in = data.data();
    std::array<std::uint8_t, std::size_t{64} * 1024> buffer{};
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // All input is handed over at once and drained through a 64 KiB buffer for as long as the
    // decoder asks for more output. Output that would pass `limit` is turned into an error. Only
    // SUCCESS yields a string, so truncated input that stops on NEEDS_MORE_INPUT also gives
    // nullopt.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::size_t available_out = buffer.size();
        std::uint8_t* next_out = buffer.data();
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                               &next_out, nullptr);
        const std::size_t produced = buffer.size() - available_out;
        if (out.size() + produced > limit) {
            result = BROTLI_DECODER_RESULT_ERROR;
            break;
        }
        out.append(reinterpret_cast<const char*>(buffer.data()), produced);
    }
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS)
        return std::nullopt;
    return out;
}

PageAnswer serve_page(const PageFileTable& table, std::string_view path, std::string_view policy) {
    const PageFile* file = find_page_file(table, path);
    if (file == nullptr)
        return {404, "text/plain; charset=utf-8", std::string(asset_not_found_text), std::nullopt};
    auto body = brotli_decompress(file->brotli);
    if (!body)
        return {500, "text/plain; charset=utf-8", "The page file could not be read.", std::nullopt};
    PageAnswer answer{200, std::string(media_type_for(file->path)), std::move(*body), std::nullopt};
    if (file->path.ends_with(".html"))
        answer.content_security_policy = page_policy(policy, table, file->path);
    return answer;
}

}  // namespace veltrano
