# Shared precompiled header for the Boost-heavy modules (HTTP/WebSocket server,
# OBS control). Asio, Beast and JSON dominate their compile times; compiling
# these headers once and reusing the result saves several seconds per file.
#
# Usage, in a component's CMakeLists.txt:
#
#     add_library(veltrano_server ...)
#     veltrano_use_boost_pch(veltrano_server)
#
# The target then reuses the precompiled header built by veltrano_boost_pch
# and links the libraries that header needs. GCC only accepts a reused PCH
# when the consumer is compiled with the same flags and definitions, so a
# consumer must not add its own compile definitions or options that change
# code generation; if it needs them, give it its own
# target_precompile_headers() instead.
#
# veltrano_boost_pch is EXCLUDE_FROM_ALL: nothing is compiled unless some
# target calls veltrano_use_boost_pch().

include_guard(GLOBAL)

add_library(veltrano_boost_pch STATIC EXCLUDE_FROM_ALL
    "${CMAKE_CURRENT_LIST_DIR}/boost_pch.cpp")
target_link_libraries(veltrano_boost_pch
    PUBLIC
        Boost::headers
        Boost::json
        OpenSSL::SSL
        OpenSSL::Crypto
        Threads::Threads)
target_precompile_headers(veltrano_boost_pch
    PRIVATE
        <boost/asio.hpp>
        <boost/beast.hpp>
        <boost/json.hpp>)

function(veltrano_use_boost_pch target)
    target_precompile_headers(${target} REUSE_FROM veltrano_boost_pch)
    # Set the properties directly (same effect as PUBLIC linking) so that the
    # caller may use either the plain or the keyword target_link_libraries().
    set_property(TARGET ${target} APPEND PROPERTY LINK_LIBRARIES veltrano_boost_pch)
    get_target_property(_type ${target} TYPE)
    if(NOT _type STREQUAL "EXECUTABLE")
        set_property(TARGET ${target} APPEND PROPERTY INTERFACE_LINK_LIBRARIES veltrano_boost_pch)
    endif()
endfunction()
