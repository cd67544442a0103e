# Debian's way of building the Linux program (included from src/gtk/ once
# the program's target exists).
#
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
