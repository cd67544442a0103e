# The GTK 3/WebKitGTK 4.1 platform and the Linux program (included from src/).
# Its files that call GTK end in _gtk.cpp; any other file here is portable
# (the engine's notice) and joins mirovela_portable, so the unit tests
# build it too.
file(GLOB _portable CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/*.cpp")
list(FILTER _portable EXCLUDE REGEX "_gtk\\.cpp$")
if(_portable)
  target_sources(mirovela_portable PRIVATE ${_portable})
endif()

if(WIN32 OR NOT MIROVELA_GTK)
  return()
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(MIROVELA_WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
# Where the engine keeps its helper programs, which the host checks for
# before it starts the engine.
pkg_get_variable(_webkit_libdir webkit2gtk-4.1 libdir)

file(GLOB MIROVELA_GTK_SOURCES CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*/*_gtk.cpp")
add_executable(mirovela ${MIROVELA_GTK_SOURCES} ${MIROVELA_HOST_CORE_SOURCES}
               "${CMAKE_CURRENT_SOURCE_DIR}/main/main.cpp")
target_link_libraries(mirovela PRIVATE mirovela_portable mirovela_icon_images PkgConfig::MIROVELA_WEBKIT)
target_compile_definitions(mirovela PRIVATE
  MIROVELA_WEBKIT_EXEC_DIR="${_webkit_libdir}/webkit2gtk-4.1")
target_compile_options(mirovela PRIVATE -Wall -Wextra)
include("${PROJECT_SOURCE_DIR}/cmake/LinuxHardening.cmake")
install(TARGETS mirovela RUNTIME DESTINATION bin)
