#pragma once

// The result types of every layer: a value, or the user-facing English
// sentence that says why the operation was refused.

#include <expected>
#include <string>

namespace veltrano {

template <class T>
using Expected = std::expected<T, std::string>;
using Outcome = Expected<void>;

}  // namespace veltrano
