# The Linux program: GTK 3 and WebKitGTK 4.1 (included from src/).
find_package(PkgConfig REQUIRED)
pkg_check_modules(MIROVELA_WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
# Where the engine keeps its helper programs, which the host checks for
# before it starts the engine.
pkg_get_variable(_webkit_libdir webkit2gtk-4.1 libdir)

file(GLOB MIROVELA_GTK_SOURCES CONFIGURE_DEPENDS base/*_gtk.cpp host/*_gtk.cpp main/*_gtk.cpp gtk/*.cpp)
add_executable(mirovela ${MIROVELA_GTK_SOURCES} main/main.cpp)
target_link_libraries(mirovela PRIVATE mirovela_portable mirovela_icon_images PkgConfig::MIROVELA_WEBKIT)
target_compile_definitions(mirovela PRIVATE
  MIROVELA_WEBKIT_EXEC_DIR="${_webkit_libdir}/webkit2gtk-4.1")
target_compile_options(mirovela PRIVATE -Wall -Wextra)
install(TARGETS mirovela RUNTIME DESTINATION bin)
