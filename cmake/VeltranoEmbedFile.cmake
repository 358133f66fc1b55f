# Writes OUTPUT, a C++ file defining `std::string_view NAMESPACE::SYMBOL()`
# that returns the bytes of INPUT. Run with cmake -P at build time.
file(READ "${INPUT}" _bytes HEX)
string(LENGTH "${_bytes}" _hex_length)
math(EXPR _size "${_hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _chars "${_bytes}")
string(REGEX REPLACE "(([^,]*,){16})" "\\1\n    " _chars "${_chars}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}; do not edit.
#include <string_view>

namespace ${NAMESPACE} {

namespace {
constexpr char bytes[${_size} + 1] = {
    ${_chars}'\\0'};
}  // namespace

std::string_view ${SYMBOL}() { return {bytes, ${_size}}; }

}  // namespace ${NAMESPACE}
")
