#include "platform/network.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace veltrano::platform {
namespace {

// Every machine the tests run on has its loopback interface up, network
// namespaces of the live tests included.
TEST(Network, TheInterfacesIncludeLoopback) {
    const auto addresses = interface_ipv4_addresses();
    const std::array<std::uint8_t, 4> loopback{127, 0, 0, 1};
    EXPECT_NE(std::find(addresses.begin(), addresses.end(), loopback), addresses.end());
}

}  // namespace
}  // namespace veltrano::platform
