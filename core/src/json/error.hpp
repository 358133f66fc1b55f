#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "expected.hpp"

namespace veltrano::json {

// A refused JSON text. Syntax faults (not JSON at all) and shape faults (valid
// JSON that is not the record asked for) are told apart because the server
// answers them with different statuses.
struct JsonError {
    enum class Kind : std::uint8_t { syntax, shape };

    Kind kind = Kind::shape;
    std::string message;
    // 1-based place of the fault in the text; 0 when the value did not come
    // from text (a payload taken from an already-parsed command).
    std::uint32_t line = 0;
    std::uint32_t column = 0;

    bool is_syntax() const { return kind == Kind::syntax; }

    // "{message} at line {line} column {column}", or the bare message when
    // there is no place.
    std::string to_string() const;
};

}  // namespace veltrano::json
