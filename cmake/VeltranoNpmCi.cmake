# cmake -DFRONTEND_DIR=... -DNPM=... -DSTAMP=... -P VeltranoNpmCi.cmake
# Runs `npm ci` in the front end only when node_modules is missing or was
# installed from another package-lock.json. The checksum stamp in
# node_modules is shared with scripts/test, so neither installs twice.
file(SHA256 "${FRONTEND_DIR}/package-lock.json" _lock_sum)
set(_installed "${FRONTEND_DIR}/node_modules/.veltrano-lock.sha256")
set(_current "")
if(EXISTS "${_installed}")
    file(READ "${_installed}" _current)
    string(STRIP "${_current}" _current)
endif()
if(NOT _current STREQUAL _lock_sum)
    message(STATUS "npm ci in ${FRONTEND_DIR}")
    execute_process(
        COMMAND "${CMAKE_COMMAND}" -E env PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1
                "${NPM}" ci --no-audit --no-fund
        WORKING_DIRECTORY "${FRONTEND_DIR}"
        RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "npm ci failed (${_rc}); the front end cannot be built.")
    endif()
    file(WRITE "${_installed}" "${_lock_sum}\n")
endif()
file(TOUCH "${STAMP}")
