# mirovela_add_program(<name> LOADER_IMAGE <dll or empty> [OUTPUT_DIRECTORY dir]
#                       [DEPENDS targets])
#
# Links one build of the Windows program: the shell, the icon resources,
# and the WebView2 loader image it carries (none when the path is empty).
# The tests build further variants of the same program around test images.

# mingw-w64's gcc links a default application manifest into every program
# through its specs; the program must carry none, so link with specs that
# leave it out.
set(MIROVELA_SPECS "${CMAKE_BINARY_DIR}/no-default-manifest.specs")
if(NOT EXISTS "${MIROVELA_SPECS}")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpspecs OUTPUT_VARIABLE _specs)
  string(REPLACE "%{!shared:%:if-exists(default-manifest.o%s)}" "" _specs "${_specs}")
  file(WRITE "${MIROVELA_SPECS}" "${_specs}")
endif()

# Size over speed: the program's time goes to the browser and the system,
# not to its own code, so every Windows binary is built for size (-Os comes
# after the build type's -O3 and wins) but for the bridge's message path
# (bridge/bridge.cpp: the record's reader, the lookup, the reply script),
# which each call from the page goes through and which keeps -O2. The
# bound functions' argument errors and value writer stay at -Os.
add_compile_options("$<$<AND:$<CONFIG:Release>,$<COMPILE_LANGUAGE:C,CXX>>:-Os>")
#
# The programs are also optimised across files at link time, which takes
# out what no path of the program reaches and inlines what is called once.
# The program's own libraries therefore carry both GCC's intermediate form
# and machine code (fat objects): the programs link the first, every other
# binary (the tests' own programs) links the second, without the linker
# plugin, as if there were none. GCC 12 for mingw-w64 stops with an
# internal error when it splits the program's link into partitions, so it
# is done as one; each function keeps the optimisation level it was
# compiled with.
function(_mirovela_tune_program_code)
  set_source_files_properties("${CMAKE_SOURCE_DIR}/src/bridge/bridge.cpp"
                              DIRECTORY "${CMAKE_SOURCE_DIR}/src"
                              PROPERTIES COMPILE_OPTIONS "$<$<CONFIG:Release>:-O2>")
  foreach(library mirovela_portable mirovela_win)
    target_compile_options(${library} PRIVATE "$<$<CONFIG:Release>:-flto;-ffat-lto-objects>")
  endforeach()
endfunction()
# Once src/ is known: source properties belong to the folder of the targets.
cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _mirovela_tune_program_code)
add_link_options(-fno-use-linker-plugin)
set(MIROVELA_PROGRAM_LTO "$<$<CONFIG:Release>:-fuse-linker-plugin;-flto;-flto-partition=none>")

# --tsaware: the program draws for a Terminal Server session as it is, so
# Remote Desktop gives it the session's own folders and no compatibility
# shims.
set(MIROVELA_PROGRAM_LINK_OPTIONS
    -mwindows -static -static-libgcc -static-libstdc++ "-specs=${MIROVELA_SPECS}"
    -Wl,--gc-sections -Wl,--tsaware -s)

enable_language(ASM)

# mirovela_loader_image_sources(<out-var> <name> <dll or empty> [DEPENDS targets])
#
# Sources that put a loader image into a Windows binary, between the
# symbols mirovela_loader_image and mirovela_loader_image_end (the same
# address when the path is empty). A non-empty image is checked first: an
# x64 DLL exporting the loader's entry point.
function(mirovela_loader_image_sources out name image)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  set(asm "${CMAKE_CURRENT_BINARY_DIR}/${name}_loader_image.S")
  set(checked "${CMAKE_CURRENT_BINARY_DIR}/${name}_loader_image.checked")
  if(image)
    add_custom_command(
      OUTPUT "${checked}"
      COMMAND ${CMAKE_COMMAND} -DIMAGE=${image} -DSTAMP=${checked}
              -DOBJDUMP=${CMAKE_OBJDUMP} -P ${CMAKE_SOURCE_DIR}/cmake/CheckLoaderImage.cmake
      DEPENDS "${image}" ${ARG_DEPENDS} ${CMAKE_SOURCE_DIR}/cmake/CheckLoaderImage.cmake
      COMMENT "Checking the WebView2 loader image for ${name}")
    file(WRITE "${asm}.in"
      "    .section .rdata,\"dr\"\n"
      "    .balign 16\n"
      "    .globl mirovela_loader_image\nmirovela_loader_image:\n"
      "    .incbin \"${image}\"\n"
      "    .globl mirovela_loader_image_end\nmirovela_loader_image_end:\n")
    set_source_files_properties("${asm}" PROPERTIES OBJECT_DEPENDS "${checked};${image}")
  else()
    file(WRITE "${asm}.in"
      "    .section .rdata,\"dr\"\n"
      "    .globl mirovela_loader_image\nmirovela_loader_image:\n"
      "    .globl mirovela_loader_image_end\nmirovela_loader_image_end:\n")
    file(WRITE "${checked}" "")
  endif()
  configure_file("${asm}.in" "${asm}" COPYONLY)
  # The C compiler's driver assembles it, through the preprocessor.
  set_source_files_properties("${asm}" PROPERTIES LANGUAGE C COMPILE_OPTIONS "-x;assembler-with-cpp")
  set(${out} "${asm}" "${checked}" PARENT_SCOPE)
endfunction()

function(mirovela_add_program name)
  cmake_parse_arguments(ARG "" "LOADER_IMAGE;OUTPUT_DIRECTORY" "DEPENDS" ${ARGN})
  mirovela_loader_image_sources(image_sources ${name} "${ARG_LOADER_IMAGE}" DEPENDS ${ARG_DEPENDS})
  add_executable(${name} WIN32 ${image_sources})
  target_link_libraries(${name} PRIVATE -Wl,--whole-archive mirovela_win -Wl,--no-whole-archive
                        mirovela_resources)
  target_link_options(${name} PRIVATE ${MIROVELA_PROGRAM_LINK_OPTIONS} "${MIROVELA_PROGRAM_LTO}")
  # The linker's map, beside the program: which static libraries went into
  # it, for the third-party notices (cmake/Release.cmake).
  target_link_options(${name} PRIVATE "LINKER:-Map=$<TARGET_FILE_DIR:${name}>/${name}.map")
  if(ARG_OUTPUT_DIRECTORY)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${ARG_OUTPUT_DIRECTORY}")
  endif()
endfunction()
