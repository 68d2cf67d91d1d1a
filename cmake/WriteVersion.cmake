# Run at every build: writes the launcher's version text, adding the commit when the
# sources are a git checkout, and touches the file only when the text changed (so a
# build without a new commit recompiles nothing).
# Inputs: SOURCE_DIR, OUTPUT, PROJECT_VERSION.
set(text "${PROJECT_VERSION}")
find_program(GIT_PROGRAM git)
if(GIT_PROGRAM AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT_PROGRAM}" -C "${SOURCE_DIR}" rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE commit_status ERROR_QUIET)
  if(commit_status EQUAL 0 AND commit MATCHES "^[0-9a-f]+$")
    execute_process(COMMAND "${GIT_PROGRAM}" -C "${SOURCE_DIR}" diff --quiet HEAD --
                    RESULT_VARIABLE dirty_status ERROR_QUIET)
    if(NOT dirty_status EQUAL 0)
      set(commit "${commit}, modified")
    endif()
    set(text "${text} (commit ${commit})")
  endif()
endif()
set(content "// Written by cmake/WriteVersion.cmake at build time.\n#pragma once\n#define GRAVIK_VERSION_TEXT \"${text}\"\n")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
else()
  set(old "")
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
