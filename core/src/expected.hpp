#pragma once

// The result type of every layer: a value, or why the operation was refused.
// The error is the user-facing English sentence unless the caller needs more
// than the sentence (a status to answer with, a place in a text): then it is
// a small error record, named as the second argument.

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

namespace veltrano {

template <class T, class E = std::string>
using Result = std::expected<T, E>;

// A refusal, returned from any function whose Result can hold it:
//
//     return Error{"Take scoring control first."};
//     return Error{HttpError{"Not found.", 404}};
//     return Error{std::move(opened.error())};
//
// Text of any kind becomes the sentence (a std::string); anything else is
// kept as it is, for the functions whose error is a record.
template <class E = std::string>
struct Error : std::unexpected<E> {
    using std::unexpected<E>::unexpected;
};

template <class E>
Error(E) -> Error<std::conditional_t<std::is_convertible_v<E, std::string_view>, std::string, E>>;

}  // namespace veltrano
