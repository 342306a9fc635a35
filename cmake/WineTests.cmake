# Tests that run this Windows build under wine (their scripts source
# scripts/wine-env.sh), once for each kind of Windows the build is for:
#   x86_64  a 64-bit Windows: test NAME
#   i686    a 32-bit Windows: test NAME; and a 64-bit Windows, where the
#           32-bit program runs under WoW64: test WOW64_NAME (NAME_wow64
#           unless given)
# The script learns the kind from WINE_WINDOWS (win32 or win64) and makes
# its prefix of that kind.  Exit status 77 is a skip (the script says why).
#
#   add_wine_test(NAME name [WOW64_NAME name] [TIMEOUT seconds]
#                 COMMAND command... [ENVIRONMENT VAR=value...])
include_guard(GLOBAL)

function(add_wine_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;WOW64_NAME;TIMEOUT" "COMMAND;ENVIRONMENT")
  if(NOT arg_NAME OR NOT arg_COMMAND)
    message(FATAL_ERROR "add_wine_test needs NAME and COMMAND")
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    if(NOT arg_WOW64_NAME)
      set(arg_WOW64_NAME ${arg_NAME}_wow64)
    endif()
    set(_tests ${arg_NAME} ${arg_WOW64_NAME})
    set(_kinds win32 win64)
  else()
    set(_tests ${arg_NAME})
    set(_kinds win64)
  endif()
  foreach(_test _kind IN ZIP_LISTS _tests _kinds)
    add_test(NAME ${_test} COMMAND ${arg_COMMAND})
    set_tests_properties(${_test} PROPERTIES TIMEOUT ${arg_TIMEOUT} SKIP_RETURN_CODE 77
      ENVIRONMENT "WINE_WINDOWS=${_kind};${arg_ENVIRONMENT}")
  endforeach()
endfunction()
