// The front end's embedded build output. Replaced by the generated table once
// the front end is built into the program; until then nothing is served.

#include "http/assets.hpp"

namespace veltrano {

std::span<const EmbeddedFile> embedded_files() {
    return {};
}

}  // namespace veltrano
