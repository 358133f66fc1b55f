# Makes the managed OBS's shipped archive from the installed obs-studio
# package and writes the runtime manifest that pins it. Run with cmake -P and:
#   OBS_EXECUTABLE    the system's OBS executable (/usr/bin/obs)
#   PLACEHOLDER       the preview component file to ship
#   VERSION           the OBS version ("29.0.2")
#   PACKAGE           the Debian package and version it comes from
#   ARCHIVE_NAME      the archive's file name
#   STAGE_DIR         a scratch folder for the archive's tree
#   ARCHIVE           where the archive goes
#   MANIFEST_SOURCE   the C++ file holding the manifest text

set(_component "data/obs-plugins/win-dshow/obs-virtualcam-module32.dll")

file(REMOVE_RECURSE "${STAGE_DIR}")
file(MAKE_DIRECTORY "${STAGE_DIR}/bin/64bit")
get_filename_component(_component_dir "${STAGE_DIR}/${_component}" DIRECTORY)
file(MAKE_DIRECTORY "${_component_dir}")
file(COPY_FILE "${OBS_EXECUTABLE}" "${STAGE_DIR}/bin/64bit/obs64")
file(CHMOD "${STAGE_DIR}/bin/64bit/obs64" PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(COPY_FILE "${PLACEHOLDER}" "${STAGE_DIR}/${_component}")
file(CHMOD "${STAGE_DIR}/${_component}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

get_filename_component(_archive_dir "${ARCHIVE}" DIRECTORY)
file(MAKE_DIRECTORY "${_archive_dir}")
file(REMOVE "${ARCHIVE}")
# A fixed time stamp: the same package gives the same archive and digest.
execute_process(
    COMMAND "${CMAKE_COMMAND}" -E tar cf "${ARCHIVE}" --format=zip "--mtime=2000-01-01 00:00:00 UTC"
            -- bin data
    WORKING_DIRECTORY "${STAGE_DIR}"
    RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
    message(FATAL_ERROR "Could not make the OBS archive ${ARCHIVE}: ${_result}")
endif()
file(REMOVE_RECURSE "${STAGE_DIR}")

file(SHA256 "${ARCHIVE}" _archive_sha256)
file(SHA256 "${PLACEHOLDER}" _component_sha256)

set(_manifest "{
  \"version\": \"${VERSION}\",
  \"platform\": \"linux-x86_64\",
  \"previewComponentSha256\": \"${_component_sha256}\",
  \"archive\": \"${ARCHIVE_NAME}\",
  \"sha256\": \"${_archive_sha256}\",
  \"sourcePackage\": \"${PACKAGE}\"
}
")
set(_source "// Made by the build together with the OBS archive it pins.
#include \"managed_obs_manifest.hpp\"

namespace veltrano {

std::string_view runtime_manifest_text() {
    return R\"manifest(${_manifest})manifest\";
}

std::string_view managed_obs_version() {
    return \"${VERSION}\";
}

}  // namespace veltrano
")
# Rewritten only when it changes, so an unchanged package rebuilds nothing.
file(WRITE "${MANIFEST_SOURCE}.new" "${_source}")
file(COPY_FILE "${MANIFEST_SOURCE}.new" "${MANIFEST_SOURCE}" ONLY_IF_DIFFERENT)
file(REMOVE "${MANIFEST_SOURCE}.new")
