# ringbound_build_info: the version and the commit every program prints for --version and
# shows operators in its *_build_info metric. The commit is read again on every build (a commit
# made without a new configure still shows); the file is rewritten only when it changed.
if(CMAKE_SCRIPT_MODE_FILE)
  set(commit "unknown")
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                    OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE rc)
    if(rc EQUAL 0 AND head)
      set(commit "${head}")
      execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
                      OUTPUT_VARIABLE dirty OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(dirty)
        string(APPEND commit "-dirty")
      endif()
    endif()
  endif()
  set(text "// Made by cmake/BuildInfo.cmake at build time.\n#include \"platform/core/build_info.h\"\n\nnamespace ringbound {\nconst char* build_version() { return \"${VERSION}\"; }\nconst char* build_commit() { return \"${commit}\"; }\n}  // namespace ringbound\n")
  set(old "")
  if(EXISTS "${OUT}")
    file(READ "${OUT}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${OUT}" "${text}")
  endif()
  return()
endif()

set(_rb_build_info_cpp "${CMAKE_BINARY_DIR}/generated/build_info.cpp")
add_custom_target(ringbound_build_info_file
  BYPRODUCTS "${_rb_build_info_cpp}"
  COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DVERSION=${PROJECT_VERSION}
          -DOUT=${_rb_build_info_cpp} -P "${CMAKE_CURRENT_LIST_DIR}/BuildInfo.cmake"
  COMMENT "" VERBATIM)
add_library(ringbound_build_info STATIC "${_rb_build_info_cpp}")
add_dependencies(ringbound_build_info ringbound_build_info_file)
target_include_directories(ringbound_build_info PUBLIC "${CMAKE_SOURCE_DIR}")
