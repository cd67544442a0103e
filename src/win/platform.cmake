# The Win32/WebView2 platform and the Windows program (included from src/).
# Its files that call Windows end in _win.cpp; any other file here is
# portable and joins mirovela_portable, so the unit tests build it too.
file(GLOB _portable CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/*.cpp")
list(FILTER _portable EXCLUDE REGEX "_win\\.cpp$")
if(_portable)
  target_sources(mirovela_portable PRIVATE ${_portable})
endif()

if(NOT WIN32)
  return()
endif()

# Every folder's Windows pieces (base/'s, the image mapper's) and this one's.
file(GLOB MIROVELA_WIN_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*/*_win.cpp")
# The log file's operations are Windows code beneath portable code: they go
# with the portable library, which every Windows target links last.
file(GLOB _log_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/base/log*_win.cpp")
list(REMOVE_ITEM MIROVELA_WIN_SOURCES ${_log_sources})
target_sources(mirovela_portable PRIVATE ${_log_sources})
add_library(mirovela_win STATIC ${MIROVELA_WIN_SOURCES} ${MIROVELA_HOST_CORE_SOURCES}
            "${CMAKE_CURRENT_SOURCE_DIR}/main/main.cpp")
target_link_libraries(mirovela_win PUBLIC mirovela_portable mirovela_webview2 ole32 shell32 user32 kernel32)
target_compile_definitions(mirovela_win PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
target_compile_options(mirovela_win PRIVATE -Wall -Wextra)

# The program users get: Microsoft's loader from the SDK (or the image given
# at configure time) inside it, and the icon.
set(loader_image "${MIROVELA_LOADER_IMAGE}")
if(NOT loader_image)
  set(loader_image "${MIROVELA_WEBVIEW2_LOADER}")
endif()
mirovela_add_program(mirovela LOADER_IMAGE "${loader_image}")
