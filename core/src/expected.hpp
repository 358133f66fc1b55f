#pragma once

// The result type of every layer: a value, or why the operation was refused.
// The error is the user-facing English sentence unless the caller needs more
// than the sentence (a status to answer with, a place in a text): then it is
// a small error record, named as the second argument.

#include <expected>
#include <string>

namespace veltrano {

template <class T, class E = std::string>
using Result = std::expected<T, E>;

}  // namespace veltrano
