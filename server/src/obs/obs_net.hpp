#pragma once

// Short names for the libraries the OBS client is built on. OBS's answers are
// free-form JSON, so they are held as Boost.JSON values; the application's own
// records keep using the project's JSON reader and writer.

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <boost/json.hpp>

#include "expected.hpp"

namespace veltrano {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bjson = boost::json;
using tcp = boost::asio::ip::tcp;

}  // namespace veltrano
