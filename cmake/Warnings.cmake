# Every project target calls brevona_warnings() so that the flags stay in one place.
function(brevona_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
  if(BREVONA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
