// The front end's embedded build output. The build generates the table from
// the front end's built files (server/tools/embed_frontend.cpp); a build
// configured with VELTRANO_FRONTEND=OFF has an empty table and serves only
// the not-found text.

#include "http/page_files.hpp"

#ifdef VELTRANO_EMBEDDED_FRONTEND
#include VELTRANO_EMBEDDED_FRONTEND
#else

namespace veltrano {

std::span<const EmbeddedFile> embedded_files() {
    return {};
}

std::span<const PageFile> page_files() {
    return {};
}

std::span<const PageScriptDigests> page_script_digests() {
    return {};
}

}  // namespace veltrano

#endif
