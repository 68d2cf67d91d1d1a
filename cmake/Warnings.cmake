# One place for the warning set, so every target is held to the same bar.
function(gravik_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wformat=2 -Wimplicit-fallthrough -Wmissing-declarations
    -Wnon-virtual-dtor -Wsuggest-override -Wshadow)
  if(GRAVIK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
