#pragma once

// Short names for the networking libraries used throughout the HTTP server:
// the OBS client's, and Beast's HTTP.

#include <boost/beast/http.hpp>

#include "obs/obs_net.hpp"

namespace veltrano {

namespace bhttp = boost::beast::http;

}  // namespace veltrano
