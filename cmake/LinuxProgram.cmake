# The Linux program: GTK 3 and WebKitGTK 4.1 (included from src/).

# The desktop's name for the program (AppStream id, desktop entry, icons):
# the reversed home domain and the product's name, fr.mirovela.Mirovela.
string(REPLACE "." ";" _labels "${MIROVELA_HOME_DOMAIN}")
list(REVERSE _labels)
list(JOIN _labels "." _reversed)
string(REGEX REPLACE "[^A-Za-z0-9_]" "_" _product "${MIROVELA_APP_NAME}")
set(MIROVELA_APP_ID "${_reversed}.${_product}" CACHE INTERNAL "The program's desktop and AppStream id")
find_package(PkgConfig REQUIRED)
pkg_check_modules(MIROVELA_WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
# Where the engine keeps its helper programs, which the host checks for
# before it starts the engine.
pkg_get_variable(_webkit_libdir webkit2gtk-4.1 libdir)

file(GLOB MIROVELA_GTK_SOURCES CONFIGURE_DEPENDS base/*_gtk.cpp host/*_gtk.cpp main/*_gtk.cpp)
add_executable(mirovela ${MIROVELA_GTK_SOURCES} main/main.cpp)
target_link_libraries(mirovela PRIVATE mirovela_portable mirovela_icon_images PkgConfig::MIROVELA_WEBKIT)
target_compile_definitions(mirovela PRIVATE
  MIROVELA_WEBKIT_EXEC_DIR="${_webkit_libdir}/webkit2gtk-4.1")
target_compile_options(mirovela PRIVATE -Wall -Wextra)

# Debian's hardening, as dpkg-buildflags gives it with every feature on
# (stack protector, fortified functions, format checks, full RELRO with
# BIND_NOW) and a position-independent program, for the program and the
# portable code inside it. Only these flags are taken:
# optimisation and debug information stay the build type's.
find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
set(_hardening_compile)
set(_hardening_link)
foreach(_kind CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          ${DPKG_BUILDFLAGS} --get ${_kind}
                  OUTPUT_VARIABLE _flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(_flags UNIX_COMMAND "${_flags}")
  foreach(_flag IN LISTS _flags)
    if(_flag MATCHES "^-Wl,")
      list(APPEND _hardening_link "${_flag}")
    elseif(_flag MATCHES "^(-D_FORTIFY_SOURCE|-fstack-protector|-fstack-clash-protection|-fcf-protection|-Wformat|-Werror=format-security)")
      list(APPEND _hardening_compile "${_flag}")
    endif()
  endforeach()
endforeach()
foreach(_needed -D_FORTIFY_SOURCE -fstack-protector -Wl,-z,relro -Wl,-z,now)
  if(NOT "${_hardening_compile};${_hardening_link}" MATCHES "(^|;)${_needed}")
    message(FATAL_ERROR "dpkg-buildflags gave no ${_needed}: ${_hardening_compile} ${_hardening_link}")
  endif()
endforeach()
# The portable library is part of the program too (the unit tests that
# share it lose nothing by it).
target_compile_options(mirovela PRIVATE ${_hardening_compile})
target_compile_options(mirovela_portable PRIVATE ${_hardening_compile})
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
set_target_properties(mirovela mirovela_portable PROPERTIES POSITION_INDEPENDENT_CODE ON)
# Only the libraries whose symbols the program uses are recorded as needed,
# so that the package depends on them alone.
target_link_options(mirovela PRIVATE LINKER:--as-needed ${_hardening_link})
install(TARGETS mirovela RUNTIME DESTINATION bin)
