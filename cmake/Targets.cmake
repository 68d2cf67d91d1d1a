# Gives a target an include folder of its own in the build tree, holding only a link
# to its source folder under the same relative name. The source root itself is on no
# include path, so `#include "disc/verify.h"` compiles only in a target that links
# gravik_disc: a missing link fails the build instead of working by accident.
function(gravik_headers target scope folder)
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  cmake_path(GET folder PARENT_PATH parent)
  file(MAKE_DIRECTORY ${root}/${parent})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} ${scope} ${root})
endfunction()

# A program of ours: its sources, the libraries it links and the warning set.
function(gravik_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  gravik_warnings(${name})
endfunction()
