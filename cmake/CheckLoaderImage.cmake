# Refuses a loader image that is not an x64 DLL exporting
# CreateCoreWebView2EnvironmentWithOptions. Run with -DIMAGE -DSTAMP -DOBJDUMP.
execute_process(COMMAND ${OBJDUMP} -p "${IMAGE}" OUTPUT_VARIABLE dump RESULT_VARIABLE rc ERROR_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${IMAGE}: not a PE image")
endif()
if(NOT dump MATCHES "file format pei-x86-64")
  message(FATAL_ERROR "${IMAGE}: not an x64 image")
endif()
# The file header's flags come first in the dump, one per line after
# "Characteristics"; DLL is among them.
if(NOT dump MATCHES "\n\nCharacteristics [^\n]*\n(\t[^\n]*\n)*\tDLL\n")
  message(FATAL_ERROR "${IMAGE}: not a DLL")
endif()
if(NOT dump MATCHES "\\] CreateCoreWebView2EnvironmentWithOptions\n")
  message(FATAL_ERROR "${IMAGE}: does not export CreateCoreWebView2EnvironmentWithOptions")
endif()
file(WRITE "${STAMP}" "${IMAGE}\n")
