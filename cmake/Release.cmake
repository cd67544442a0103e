# What a release ships and nothing else (included from the top level in the
# Windows tree): `cmake --build build/windows --target mirovela_release`
# builds the program, the package's icon and the third-party notices, and
# none of the tests, so that scripts/release.sh builds only those.
#
# The notices come from the licences of what the program carries: the
# WebView2 SDK's LICENSE.txt for the loader inside it, Debian's copyright
# files for the static libraries the linker's map names and for
# nlohmann/json.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(MIROVELA_NOTICES "${CMAKE_BINARY_DIR}/THIRD-PARTY-NOTICES.txt" CACHE INTERNAL
    "The Windows program's third-party notices")
set(_notices_loader)
if(NOT MIROVELA_LOADER_IMAGE)
  # Only the SDK's own loader is known to be under the SDK's licence.
  set(_notices_loader --loader "${MIROVELA_WEBVIEW2_SDK_DIR}")
endif()
add_custom_command(OUTPUT "${MIROVELA_NOTICES}"
  COMMAND Python3::Interpreter "${CMAKE_SOURCE_DIR}/packaging/third_party_notices.py" "${MIROVELA_NOTICES}"
          ${_notices_loader} --link-map "$<TARGET_FILE_DIR:mirovela>/mirovela.map" --json
  DEPENDS mirovela "${CMAKE_SOURCE_DIR}/packaging/third_party_notices.py"
  COMMENT "Writing the third-party notices of the Windows program")
add_custom_target(mirovela_notices ALL DEPENDS "${MIROVELA_NOTICES}")
add_custom_target(mirovela_release DEPENDS mirovela mirovela_package_icon mirovela_notices)
