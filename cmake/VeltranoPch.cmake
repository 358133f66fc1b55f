# Shared precompiled headers.
#
# A precompiled header is built once by a "carrier" library and reused by
# every target that names it. GCC accepts a reused PCH only when the consumer
# is compiled with the same flags and definitions as the carrier, so a group
# of targets with flags of their own (the desktop's GTK and WebKitGTK flags,
# -pthread among them) gets a carrier of its own, linked with those same
# libraries:
#
#     veltrano_add_pch(veltrano_desktop_pch
#         HEADERS ${VELTRANO_BOOST_PCH_HEADERS} <gtk/gtk.h> <webkit2/webkit2.h>
#         LINK ${VELTRANO_BOOST_PCH_LIBRARIES} PkgConfig::GTK PkgConfig::WEBKIT)
#     veltrano_use_pch(veltrano_desktop veltrano_desktop_pch)
#     veltrano_use_pch(veltrano_desktop_tests veltrano_desktop_pch)
#
# Consumers must not add compile definitions or code-generation options the
# carrier lacks; one that must gets its own target_precompile_headers().
#
# The Boost carrier serves the HTTP server and the OBS control, where Asio,
# Beast and JSON dominate compile times:
#
#     veltrano_use_boost_pch(veltrano_http)
#
# Carriers are EXCLUDE_FROM_ALL: nothing is compiled unless a target uses one.

include_guard(GLOBAL)

set(VELTRANO_BOOST_PCH_HEADERS <boost/asio.hpp> <boost/beast.hpp> <boost/json.hpp>)
set(VELTRANO_BOOST_PCH_LIBRARIES
    Boost::headers Boost::json OpenSSL::SSL OpenSSL::Crypto Threads::Threads)

# veltrano_add_pch(NAME HEADERS <header>... [LINK <library>...])
# Adds the carrier library NAME that precompiles HEADERS with the usage
# requirements (include folders, definitions, options) of the LINK libraries.
function(veltrano_add_pch name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "HEADERS;LINK")
    if(NOT arg_HEADERS)
        message(FATAL_ERROR "veltrano_add_pch(${name}): HEADERS is required")
    endif()
    add_library(${name} STATIC EXCLUDE_FROM_ALL "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/pch_carrier.cpp")
    target_link_libraries(${name} PUBLIC ${arg_LINK})
    target_precompile_headers(${name} PRIVATE ${arg_HEADERS})
endfunction()

# veltrano_use_pch(TARGET CARRIER)
# TARGET reuses CARRIER's precompiled header and links what that header needs.
function(veltrano_use_pch target carrier)
    target_precompile_headers(${target} REUSE_FROM ${carrier})
    # Set the properties directly (same effect as PUBLIC linking) so that the
    # caller may use either the plain or the keyword target_link_libraries().
    set_property(TARGET ${target} APPEND PROPERTY LINK_LIBRARIES ${carrier})
    get_target_property(_type ${target} TYPE)
    if(NOT _type STREQUAL "EXECUTABLE")
        set_property(TARGET ${target} APPEND PROPERTY INTERFACE_LINK_LIBRARIES ${carrier})
    endif()
endfunction()

veltrano_add_pch(veltrano_boost_pch
    HEADERS ${VELTRANO_BOOST_PCH_HEADERS}
    LINK ${VELTRANO_BOOST_PCH_LIBRARIES})

function(veltrano_use_boost_pch target)
    veltrano_use_pch(${target} veltrano_boost_pch)
endfunction()
