// Feeds arbitrary bytes to the JSON readers of the records the store keeps:
// the live snapshot, a saved session and a match. The first byte picks the
// reader. Whatever a reader accepts must write back to a text that reads to
// the same record and writes to the same text again.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/writer.hpp"
#include "match.hpp"
#include "store/records.hpp"

namespace {

template <class Read, class Write>
void round_trip(std::string_view text, Read read, Write write) {
    auto first = read(text);
    if (!first)
        return;
    const auto written = write(*first);
    auto second = read(written);
    if (!second || !(*second == *first) || write(*second) != written)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace veltrano;
    if (size == 0)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            round_trip(text, snapshot_from_json, snapshot_to_json);
            break;
        case 1:
            round_trip(text, saved_state_from_json, json::to_json<SavedState>);
            break;
        default:
            round_trip(text, match_from_json, match_to_json);
            break;
    }
    return 0;
}
