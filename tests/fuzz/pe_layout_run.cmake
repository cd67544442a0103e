# Runs pe_layout_fuzz for a bounded time on seeds that the Windows tree
# builds: the mapper's test images, crafted variants of one, and
# Microsoft's WebView2Loader.dll as the SDK restore left it. None is kept
# in the source tree (Microsoft's DLL is not ours to commit). A missing seed
# fails the run: the fuzzer would otherwise start from nothing and prove
# little.
#
#   cmake -DFUZZER=... -DCRAFT=... -DWINDOWS_TREE=... -DCORPUS=... -DSECONDS=... -P pe_layout_run.cmake
set(tests "${WINDOWS_TREE}/wintests")
set(seeds "${CORPUS}/seeds")
file(REMOVE_RECURSE "${seeds}")
file(MAKE_DIRECTORY "${seeds}" "${CORPUS}/found")
foreach(name mapper_image.dll mapper_image_refusing.dll mapper_image_no_entry.dll
             mapper_tls_image.dll mapper_ordinal.dll mapper_delayed.dll)
  if(NOT EXISTS "${tests}/${name}")
    message(FATAL_ERROR "pe_layout_fuzz: seed ${tests}/${name} is missing; "
                        "build the Windows tree first (cmake --build build/windows)")
  endif()
  file(COPY "${tests}/${name}" DESTINATION "${seeds}")
endforeach()
file(GLOB microsoft "${WINDOWS_TREE}/webview2-sdk/packages/microsoft.web.webview2/*/build/native/x64/WebView2Loader.dll")
if(NOT microsoft)
  message(FATAL_ERROR "pe_layout_fuzz: Microsoft's x64 WebView2Loader.dll is missing under "
                      "${WINDOWS_TREE}/webview2-sdk; configure the Windows tree first (cmake --preset windows)")
endif()
set(i 0)
foreach(dll IN LISTS microsoft)
  configure_file("${dll}" "${seeds}/microsoft-${i}-WebView2Loader.dll" COPYONLY)
  math(EXPR i "${i} + 1")
endforeach()
execute_process(COMMAND "${CRAFT}" "${seeds}/mapper_image.dll" "${seeds}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pe_layout_fuzz: crafting the seeds failed")
endif()
execute_process(
  COMMAND "${FUZZER}" -max_total_time=${SECONDS} -rss_limit_mb=2048 -timeout=10 -max_len=1048576
          "${CORPUS}/found" "${seeds}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pe_layout_fuzz failed (${rc})")
endif()
