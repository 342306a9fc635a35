# The host tools, each an executable made from its source file beside what
# it serves.
#
#   add_host_tool(NAME)
#       adds the tool NAME as an executable target of the current directory.
function(add_host_tool name)
  cmake_path(SET top NORMALIZE ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../..)
  if(name STREQUAL "quorrel_make_art")
    # Writes logo.bmp and quorrel.ico for the installer's resources.
    add_executable(${name} ${top}/installer/ui/art/make_art.cpp
                           ${top}/installer/ui/art/art.cpp)
    target_include_directories(${name} PRIVATE ${top}/installer/ui/art)
  elseif(name STREQUAL "quorrel_check_exe")
    # Reads Quorrel.exe (i686) and checks its headers, imports and resources.
    add_executable(${name} ${top}/installer/ui/tests/check_exe.cpp)
  elseif(name STREQUAL "tavik_pty_printer")
    # A serial or parallel printer on a pseudo-terminal.
    add_executable(${name} ${top}/portlib/tests/wine/pty_printer.c)
    target_link_libraries(${name} PRIVATE util)
  elseif(name STREQUAL "tavik_cli_net_printer")
    # A network printer on a loopback socket.
    add_executable(${name} ${top}/portlib/cli/tests/wine/net_printer.c)
  else()
    message(FATAL_ERROR "There is no host tool ${name}")
  endif()
endfunction()
