# Turns the module-definition file of Tavik.dll into one for an import
# library: "Exported = Internal @N" becomes "Internal == Exported @N" (the
# symbol a caller uses, then the name it is imported by); "Name @N" stays.
#   cmake -DIN=tavik-<arch>.def -DOUT=import.def -P import_def.cmake
file(STRINGS ${IN} _lines)
set(_out "LIBRARY Tavik.dll\nEXPORTS\n")
foreach(_line IN LISTS _lines)
  if(_line MATCHES "^[ \t]*([^ \t;=]+)[ \t]*=[ \t]*([^ \t]+)[ \t]+@([0-9]+)")
    string(APPEND _out "  ${CMAKE_MATCH_2} == ${CMAKE_MATCH_1} @${CMAKE_MATCH_3}\n")
  elseif(_line MATCHES "^[ \t]*([^ \t;=]+)[ \t]+@([0-9]+)")
    string(APPEND _out "  ${CMAKE_MATCH_1} @${CMAKE_MATCH_2}\n")
  endif()
endforeach()
file(WRITE ${OUT} "${_out}")
