#pragma once

// What a header needs to declare the readers of its records
// (`Result<void, json::JsonError> read(json::Reader&, Record&)`) without the reader itself, so
// that a change to the reader rebuilds only the files that read JSON.

#include "json/error.hpp"

namespace veltrano::json {

class Reader;

}  // namespace veltrano::json
