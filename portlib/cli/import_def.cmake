# Turns the module-definition file of Tavik.dll into one for the import
# library of tavik.h callers: each export under the symbol such a caller
# refers to (the library's own name of the function, "Name@n" on 32-bit x86).
# Plain exports are imported by name (dlltool -k drops the "@n"); the nine
# with Microsoft-decorated names by their fixed ordinals.
#   cmake -DIN=tavik-<arch>.def -DOUT=import.def -P import_def.cmake
file(STRINGS ${IN} _lines)
set(_out "LIBRARY Tavik.dll\nEXPORTS\n")
foreach(_line IN LISTS _lines)
  if(_line MATCHES "^[ \t]*([^ \t;=]+)[ \t]*=[ \t]*([^ \t]+)[ \t]+@([0-9]+)")
    set(_exported ${CMAKE_MATCH_1})
    set(_import "  ${CMAKE_MATCH_2} @${CMAKE_MATCH_3}")
    if(_exported MATCHES "^\\?")
      string(APPEND _import " NONAME")
    endif()
    string(APPEND _out "${_import}\n")
  elseif(_line MATCHES "^[ \t]*([^ \t;=]+)[ \t]+@([0-9]+)")
    string(APPEND _out "  ${CMAKE_MATCH_1} @${CMAKE_MATCH_2}\n")
  endif()
endforeach()
file(WRITE ${OUT} "${_out}")
