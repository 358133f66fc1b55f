#pragma once

// Short names for the networking libraries used throughout the HTTP server.

#include <boost/asio.hpp>
#include <boost/beast.hpp>

namespace veltrano {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = boost::asio::ip::tcp;

}  // namespace veltrano
