// embed_frontend DIST OUTPUT: turns the front end's build output into C++
// source holding the file table the server serves (path, times, SHA-256,
// bytes, Brotli and gzip copies, sorted by path in byte order), the
// Brotli-compressed copies the desktop window's shell reads (the same bytes), and the digests of
// each HTML page's inline scripts for that window's content security policy.
//
// embed_frontend --scripts OUTPUT SCRIPT...: the desktop window's own page
// scripts, each with its text and the digest its page's policy lists.
//
// Runs at build time only. OUTPUT is rewritten only when its text changes,
// so an unchanged front end does not recompile the server.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <brotli/encode.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <zlib.h>

#include "expected.hpp"

namespace fs = std::filesystem;

using veltrano::Error;
using veltrano::Result;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Digest = std::array<std::uint8_t, SHA256_DIGEST_LENGTH>;

struct SourceFile {
    std::string path;  // relative, forward slashes
    std::optional<std::int64_t> created;
    std::optional<std::int64_t> last_modified;
    Digest hash{};
    Bytes data;
    Bytes brotli;
    Bytes gzip;
    std::vector<std::string> inline_script_digests;  // 'sha256-…' sources
};

Result<Bytes> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return Error{"cannot open " + path.string()};
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return Error{"cannot read " + path.string()};
    return bytes;
}

Digest sha256(std::string_view bytes) {
    Digest digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    return digest;
}

std::string base64(const Digest& digest) {
    // 32 bytes encode to 44 characters plus the terminator EVP writes.
    std::array<unsigned char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> out{};
    const int n = EVP_EncodeBlock(out.data(), digest.data(), static_cast<int>(digest.size()));
    return std::string(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
}

Result<Bytes> brotli_compress(const Bytes& data, const std::string& label) {
    Bytes out(BrotliEncoderMaxCompressedSize(data.size()) + 1024);
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               data.size(), data.data(), &size, out.data())) {
        return Error{"Brotli could not compress " + label};
    }
    out.resize(size);
    return out;
}

// The gzip form (RFC 1952) at the best level, with no name and no time in
// its header, so the same input always gives the same bytes.
Result<Bytes> gzip_compress(const Bytes& data, const std::string& label) {
    z_stream z{};
    constexpr int gzip_window = 15 + 16;  // the largest window, gzip framing
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, gzip_window, 9, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        return Error{"zlib could not start compressing " + label};
    }
    Bytes out(deflateBound(&z, data.size()) + 64);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (result != Z_STREAM_END)
        return Error{"zlib could not compress " + label};
    return out;
}

// The digests of the contents of every <script> element without a src
// attribute, as content-security-policy sources: the page's first recovery
// is inline, and the server and the window allow it by these.
std::vector<std::string> inline_script_digests(std::string_view html) {
    std::vector<std::string> digests;
    auto lower = [](std::string_view s) {
        std::string out(s);
        std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
            return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        });
        return out;
    };
    const std::string text = lower(html);
    std::size_t at = 0;
    while ((at = text.find("<script", at)) != std::string::npos) {
        const std::size_t tag_end = text.find('>', at);
        if (tag_end == std::string::npos)
            break;
        const std::string_view tag = std::string_view(text).substr(at, tag_end - at);
        const std::size_t close = text.find("</script", tag_end);
        if (close == std::string::npos)
            break;
        const bool external = tag.find(" src=") != std::string_view::npos ||
                              tag.find("\tsrc=") != std::string_view::npos ||
                              tag.find("\nsrc=") != std::string_view::npos;
        if (!external) {
            // Hash the original bytes, not the lower-cased copy.
            digests.push_back("'sha256-" +
                              base64(sha256(html.substr(tag_end + 1, close - tag_end - 1))) + "'");
        }
        at = close;
    }
    return digests;
}

// Birth time where the file system records it (statx), else none.
std::optional<std::int64_t> created_time(const fs::path& path) {
#ifdef STATX_BTIME
    struct statx info {};
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &info) == 0 &&
        (info.stx_mask & STATX_BTIME) != 0) {
        return static_cast<std::int64_t>(info.stx_btime.tv_sec);
    }
#else
    (void)path;
#endif
    return std::nullopt;
}

std::optional<std::int64_t> modified_time(const fs::path& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return static_cast<std::int64_t>(info.st_mtim.tv_sec);
}

Result<std::vector<SourceFile>> collect(const fs::path& root) {
    std::error_code ec;
    if (!fs::is_regular_file(root / "index.html", ec)) {
        return Error{"The front end's built files are missing: " + (root / "index.html").string() +
                     " does not exist. Build the front end (npm run build in frontend/)."};
    }
    std::vector<SourceFile> files;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec))
            continue;
        SourceFile file;
        file.path = fs::relative(it->path(), root, ec).generic_string();
        auto data = read_file(it->path());
        if (!data)
            return Error{data.error()};
        file.data = std::move(*data);
        const std::string_view text(reinterpret_cast<const char*>(file.data.data()),
                                    file.data.size());
        file.hash = sha256(text);
        file.created = created_time(it->path());
        file.last_modified = modified_time(it->path());
        auto compressed = brotli_compress(file.data, file.path);
        if (!compressed)
            return Error{compressed.error()};
        file.brotli = std::move(*compressed);
        auto gzipped = gzip_compress(file.data, file.path);
        if (!gzipped)
            return Error{gzipped.error()};
        file.gzip = std::move(*gzipped);
        if (file.path.ends_with(".html"))
            file.inline_script_digests = inline_script_digests(text);
        files.push_back(std::move(file));
    }
    if (ec)
        return Error{"cannot list " + root.string() + ": " + ec.message()};
    // Byte order, as the lookup's binary search expects.
    std::sort(files.begin(), files.end(),
              [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
    return files;
}

// Bytes as adjacent string literals: far quicker for the compiler than an
// initializer list of numbers. Octal escapes have at most three digits, so
// they never swallow the character after them.
void write_literal(std::ostream& out, const Bytes& bytes) {
    constexpr std::size_t line_bytes = 96;
    if (bytes.empty()) {
        out << "\"\"";
        return;
    }
    for (std::size_t i = 0; i < bytes.size(); i += line_bytes) {
        out << "\n    \"";
        const std::size_t end = std::min(bytes.size(), i + line_bytes);
        for (std::size_t j = i; j < end; ++j) {
            const unsigned c = bytes[j];
            if (c == '"' || c == '\\') {
                out << '\\' << static_cast<char>(c);
            } else if (c >= 0x20 && c < 0x7f && c != '?') {
                out << static_cast<char>(c);
            } else {
                char buf[5];
                std::snprintf(buf, sizeof buf, "\\%03o", c);
                out << buf;
            }
        }
        out << '"';
    }
}

std::string optional_time(const std::optional<std::int64_t>& t) {
    return t ? std::to_string(*t) : "std::nullopt";
}

// A C++ string literal of `text`. (Named apart from std::quoted, which the
// arguments' namespace would otherwise pick for std::string arguments.)
std::string string_literal(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string generate(const std::vector<SourceFile>& files) {
    std::ostringstream out;
    out << "// Generated by embed_frontend from the front end's build output. Do not edit.\n\n"
           "#include \"http/page_files.hpp\"\n\n"
           "namespace veltrano {\n\nnamespace {\n\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        out << "// " << files[i].path << "\nconstexpr char file_" << i << "[] =";
        write_literal(out, files[i].data);
        out << ";\nconstexpr char brotli_" << i << "[] =";
        write_literal(out, files[i].brotli);
        out << ";\nconstexpr char gzip_" << i << "[] =";
        write_literal(out, files[i].gzip);
        out << ";\n\n";
    }
    out << "template <std::size_t N>\n"
           "std::span<const std::uint8_t> bytes_of(const char (&text)[N]) {\n"
           "    // The literal's terminating NUL is not part of the file.\n"
           "    return {reinterpret_cast<const std::uint8_t*>(text), N - 1};\n"
           "}\n\n"
           "}  // namespace\n\n"
           "std::span<const EmbeddedFile> embedded_files() {\n"
           "    static const EmbeddedFile table[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& f = files[i];
        out << "        {" << string_literal(f.path) << ", " << optional_time(f.created) << ", "
            << optional_time(f.last_modified) << ", {";
        for (std::size_t j = 0; j < f.hash.size(); ++j)
            out << (j ? "," : "") << static_cast<unsigned>(f.hash[j]);
        out << "}, bytes_of(file_" << i << "), bytes_of(brotli_" << i << "), bytes_of(gzip_" << i
            << ")},\n";
    }
    out << "    };\n    return table;\n}\n\n"
           "std::span<const PageFile> page_files() {\n"
           "    static const PageFile table[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        out << "        {" << string_literal("/" + files[i].path) << ", bytes_of(brotli_" << i
            << ")},\n";
    }
    out << "    };\n    return table;\n}\n\n";
    std::size_t pages = 0;
    for (const auto& f : files) {
        if (!f.path.ends_with(".html"))
            continue;
        out << "constexpr std::string_view digests_" << pages << "[] = {";
        for (const auto& d : f.inline_script_digests)
            out << string_literal(d) << ", ";
        // An empty array is not allowed; the sentinel is cut off below.
        out << "\"\"};\n";
        ++pages;
    }
    out << "\nstd::span<const PageScriptDigests> page_script_digests() {\n"
           "    static const PageScriptDigests table[] = {\n";
    pages = 0;
    for (const auto& f : files) {
        if (!f.path.ends_with(".html"))
            continue;
        out << "        {" << string_literal("/" + f.path) << ", std::span(digests_" << pages
            << ").first(" << f.inline_script_digests.size() << ")},\n";
        ++pages;
    }
    out << "    };\n    return table;\n}\n\n}  // namespace veltrano\n";
    return out.str();
}

// The shell scripts in the order given, as a table of name, source and the
// 'sha256-…' source of their text.
Result<std::string> generate_scripts(std::span<char*> paths) {
    std::ostringstream out;
    out << "// Generated by embed_frontend from the window's page scripts. Do not edit.\n\n"
           "#include \"shell_scripts.hpp\"\n\n"
           "namespace veltrano {\n\nnamespace {\n\n";
    std::vector<std::pair<std::string, std::string>> rows;  // name, digest
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const fs::path path = paths[i];
        auto data = read_file(path);
        if (!data)
            return Error{data.error()};
        const std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
        out << "// " << path.filename().string() << "\nconstexpr char script_" << i << "[] =";
        write_literal(out, *data);
        out << ";\n\n";
        rows.emplace_back(path.stem().string(), "'sha256-" + base64(sha256(text)) + "'");
    }
    out << "}  // namespace\n\nstd::span<const ShellScript> shell_scripts() {\n"
           "    static const ShellScript table[] = {\n";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        out << "        {" << string_literal(rows[i].first) << ", {script_" << i
            << ", sizeof script_" << i << " - 1}, " << string_literal(rows[i].second) << "},\n";
    }
    out << "    };\n    return table;\n}\n\n}  // namespace veltrano\n";
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    std::string text;
    std::string summary;
    fs::path output;
    if (argc >= 3 && std::string_view(argv[1]) == "--scripts") {
        output = argv[2];
        auto generated = generate_scripts(std::span(argv + 3, static_cast<std::size_t>(argc - 3)));
        if (!generated) {
            std::fprintf(stderr, "embed_frontend: %s\n", generated.error().c_str());
            return 1;
        }
        text = std::move(*generated);
        summary = std::to_string(argc - 3) + " page scripts";
    } else if (argc == 3) {
        const fs::path dist = argv[1];
        output = argv[2];
        auto files = collect(dist);
        if (!files) {
            std::fprintf(stderr, "embed_frontend: %s\n", files.error().c_str());
            return 1;
        }
        text = generate(*files);
        summary = std::to_string(files->size()) + " files from " + dist.string();
    } else {
        std::fprintf(stderr, "usage: embed_frontend DIST OUTPUT | --scripts OUTPUT SCRIPT...\n");
        return 2;
    }
    if (auto old = read_file(output);
        old && std::string_view(reinterpret_cast<const char*>(old->data()), old->size()) == text) {
        return 0;
    }
    const fs::path temporary = output.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) {
            std::fprintf(stderr, "embed_frontend: cannot write %s\n", temporary.c_str());
            return 1;
        }
    }
    std::error_code ec;
    fs::rename(temporary, output, ec);
    if (ec) {
        std::fprintf(stderr, "embed_frontend: cannot replace %s: %s\n", output.c_str(),
                     ec.message().c_str());
        return 1;
    }
    std::printf("embed_frontend: %s\n", summary.c_str());
    return 0;
}
