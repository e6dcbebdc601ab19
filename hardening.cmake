# The hardening Debian's dpkg-buildflags gives, set by the project itself
# so that a plain configure and `cpack -G DEB` give hardened packages.
# Immediate binding is left out: lazy binding binds only the one library
# function a command calls, which keeps start-up at the floor.
include(CheckCCompilerFlag)

add_compile_options(-fstack-protector-strong -Werror=format-security)
# Newer Debian releases add these where the compiler has them.
foreach(flag -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "PT_HAS${flag}" found)
  check_c_compiler_flag(${flag} ${found})
  if(${found})
    add_compile_options(${flag})
  endif()
endforeach()
add_link_options(-Wl,-z,relro)

# _FORTIFY_SOURCE needs optimisation (glibc warns without it, and the
# warning is an error here), and is left to flags that set it already.
# A sanitizer checks the same accesses itself.
function(pt_fortified_configs out lang)
  set(configs ${CMAKE_CONFIGURATION_TYPES} ${CMAKE_BUILD_TYPE})
  set(fortified "")
  foreach(config IN LISTS configs)
    string(TOUPPER "${config}" upper)
    set(flags " ${CMAKE_${lang}_FLAGS} ${CMAKE_${lang}_FLAGS_${upper}} ")
    string(REGEX MATCHALL " -O[^ ]*" levels "${flags}")
    list(POP_BACK levels level)
    if(flags MATCHES "_FORTIFY_SOURCE" OR NOT level OR level STREQUAL " -O0")
      continue()
    endif()
    list(APPEND fortified ${config})
  endforeach()
  set(${out} "${fortified}" PARENT_SCOPE)
endfunction()

if(NOT PT_SANITIZE)
  foreach(lang C CXX)
    pt_fortified_configs(configs ${lang})
    if(configs)
      string(REPLACE ";" "," configs "${configs}")
      add_compile_options("$<$<AND:$<COMPILE_LANGUAGE:${lang}>,$<CONFIG:${configs}>>:-D_FORTIFY_SOURCE=2>")
    endif()
  endforeach()
endif()
