# Microsoft's WebView2 SDK (NuGet package Microsoft.Web.WebView2): its header
# for the program and the test runtime, and its x64 WebView2Loader.dll, which
# the program carries inside itself.
#
# Either -DMIROVELA_WEBVIEW2_SDK=DIR names an extracted package folder (the
# one that holds build/native/include/WebView2.h), or the package is
# restored into the build tree by the .NET SDK's own client, at the version
# and content hash that deps/webview2 pins. Defines:
#   MIROVELA_WEBVIEW2_SDK_DIR      the package folder in use
#   MIROVELA_WEBVIEW2_SDK_VERSION  its version
#   MIROVELA_WEBVIEW2_LOADER       its x64 WebView2Loader.dll
#   mirovela_webview2              an interface target: the header, and the
#                                  one shim mingw-w64 needs to compile it

set(MIROVELA_WEBVIEW2_SDK "" CACHE PATH
    "An extracted Microsoft.Web.WebView2 package folder; empty: restore it with dotnet")

set(_wv2_project_dir "${CMAKE_SOURCE_DIR}/deps/webview2")
file(READ "${_wv2_project_dir}/webview2.csproj" _wv2_project)
if(NOT _wv2_project MATCHES "Include=\"Microsoft\\.Web\\.WebView2\" Version=\"\\[([0-9.]+)\\]\"")
  message(FATAL_ERROR "deps/webview2/webview2.csproj does not pin one Microsoft.Web.WebView2 version")
endif()
set(_wv2_pinned "${CMAKE_MATCH_1}")

if(MIROVELA_WEBVIEW2_SDK)
  set(_wv2_dir "${MIROVELA_WEBVIEW2_SDK}")
  set(_wv2_version "")
  file(GLOB _wv2_nuspec "${_wv2_dir}/*.nuspec")
  if(_wv2_nuspec)
    file(READ "${_wv2_nuspec}" _wv2_spec)
    if(_wv2_spec MATCHES "<version>([^<]+)</version>")
      set(_wv2_version "${CMAKE_MATCH_1}")
    endif()
  endif()
else()
  find_program(MIROVELA_DOTNET dotnet)
  if(NOT MIROVELA_DOTNET)
    message(FATAL_ERROR
      "The WebView2 SDK (NuGet package Microsoft.Web.WebView2 ${_wv2_pinned}) is needed, "
      "and there are two ways to give it:\n"
      "  - install the .NET SDK, so that `dotnet` is on PATH: the build restores the "
      "package itself, from the package sources that dotnet is configured with; or\n"
      "  - configure with -DMIROVELA_WEBVIEW2_SDK=DIR, DIR being the folder of the "
      "extracted package (the .nupkg is a zip file; DIR holds build/native/include/WebView2.h).")
  endif()
  # Restored into the build tree, from a copy of the project, so that the
  # source tree gets no obj/ folder. Locked mode refuses a package whose
  # content hash is not the one recorded.
  set(_wv2_work "${CMAKE_BINARY_DIR}/webview2-sdk")
  set(_wv2_dir "${_wv2_work}/packages/microsoft.web.webview2/${_wv2_pinned}")
  if(NOT EXISTS "${_wv2_dir}/.nupkg.metadata"
     OR "${_wv2_project_dir}/packages.lock.json" IS_NEWER_THAN "${_wv2_dir}/.nupkg.metadata")
    file(MAKE_DIRECTORY "${_wv2_work}")
    configure_file("${_wv2_project_dir}/webview2.csproj" "${_wv2_work}/webview2.csproj" COPYONLY)
    configure_file("${_wv2_project_dir}/packages.lock.json" "${_wv2_work}/packages.lock.json" COPYONLY)
    message(STATUS "Restoring Microsoft.Web.WebView2 ${_wv2_pinned} with dotnet")
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DOTNET_NOLOGO=1 DOTNET_CLI_TELEMETRY_OPTOUT=1
              DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
              "${MIROVELA_DOTNET}" restore "${_wv2_work}/webview2.csproj" --locked-mode
              --packages "${_wv2_work}/packages" --verbosity quiet
      RESULT_VARIABLE _wv2_rc OUTPUT_VARIABLE _wv2_out ERROR_VARIABLE _wv2_out)
    if(NOT _wv2_rc EQUAL 0)
      message(FATAL_ERROR
        "dotnet could not restore Microsoft.Web.WebView2 ${_wv2_pinned}:\n${_wv2_out}\n"
        "Without it, configure with -DMIROVELA_WEBVIEW2_SDK=DIR, DIR being the folder "
        "of the extracted package.")
    endif()
  endif()
  set(_wv2_version "${_wv2_pinned}")
endif()

if(NOT EXISTS "${_wv2_dir}/build/native/include/WebView2.h"
   OR NOT EXISTS "${_wv2_dir}/build/native/x64/WebView2Loader.dll")
  message(FATAL_ERROR "${_wv2_dir} is not a Microsoft.Web.WebView2 package folder: "
                      "it lacks build/native/include/WebView2.h or build/native/x64/WebView2Loader.dll")
endif()

set(MIROVELA_WEBVIEW2_SDK_DIR "${_wv2_dir}")
set(MIROVELA_WEBVIEW2_SDK_VERSION "${_wv2_version}")
set(MIROVELA_WEBVIEW2_LOADER "${_wv2_dir}/build/native/x64/WebView2Loader.dll")
message(STATUS "WebView2 SDK ${_wv2_version}: ${_wv2_dir}")

add_library(mirovela_webview2 INTERFACE)
target_include_directories(mirovela_webview2 SYSTEM INTERFACE
  "${CMAKE_SOURCE_DIR}/src/win/webview2_shim" "${_wv2_dir}/build/native/include")
