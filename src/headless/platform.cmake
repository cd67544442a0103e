# The headless platform (included from src/): an engine in memory that
# plays a page, so that the claim that a platform is one folder is checked
# on every native test run. Nothing outside this folder names it; its
# tests are declared here too.
if(WIN32)
  return()
endif()

file(GLOB _headless_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/*.cpp")
add_executable(mirovela_headless ${_headless_sources} ${MIROVELA_HOST_CORE_SOURCES}
               "${CMAKE_CURRENT_SOURCE_DIR}/main/main.cpp")
target_link_libraries(mirovela_headless PRIVATE mirovela_portable)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(mirovela_headless PRIVATE -Wall -Wextra)
endif()

set(_headless_profile "${CMAKE_BINARY_DIR}/headless-profile")
# The shell on the engine in memory: the page's calls and their replies.
add_test(NAME headless.page COMMAND mirovela_headless)
# Each row of the failure table, and the crash loop's, in a process of its
# own: the log line, the notice and the exit status of the end primitive.
add_test(NAME headless.rows COMMAND mirovela_headless rows)
set_tests_properties(headless.page headless.rows PROPERTIES TIMEOUT 120
  ENVIRONMENT "MIROVELA_HEADLESS_PROFILE=${_headless_profile}")
# No shared file names this folder: without it the tree still configures
# and builds.
find_program(MIROVELA_BASH bash REQUIRED)
add_test(NAME headless.one_folder
  COMMAND ${MIROVELA_BASH} "${CMAKE_CURRENT_LIST_DIR}/one_folder_test.sh" "${PROJECT_SOURCE_DIR}"
          headless)
set_tests_properties(headless.one_folder PROPERTIES TIMEOUT 900)
