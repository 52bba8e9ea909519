# Warnings as errors for our own targets only; third-party code keeps its defaults.
function(tarnly_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /WX)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                             -Wsign-conversion -Wnon-virtual-dtor -Werror
                                             # designated initialisers leave defaulted members out on purpose
                                             -Wno-missing-field-initializers)
  endif()
endfunction()
