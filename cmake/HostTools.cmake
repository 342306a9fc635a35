# Programs that the build runs on the build machine: the host tools of
# host-tools/tools.cmake.
#
#   host_tool(NAME)
#       makes the host tool NAME a target of this build under that name: use
#       it in a COMMAND, in DEPENDS or as $<TARGET_FILE:NAME>.  Only the tools
#       asked for are built.
#
# In a native build the build machine's compiler is this build's compiler:
# the tool is an ordinary target of the directory that asks for it.  A cross
# build configures and builds host-tools/ as a project of its own
# (ExternalProject, no toolchain file, the same generator), once, at the end
# of the top-level directory when every tool has been asked for; each tool is
# an imported executable that depends on that project.
include_guard(GLOBAL)
include(ExternalProject)
include(${CMAKE_CURRENT_LIST_DIR}/host-tools/tools.cmake)

set(HOST_TOOLS_SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}/host-tools)
set(HOST_TOOLS_BINARY_DIR ${CMAKE_BINARY_DIR}/host-tools)

function(host_tool name)
  get_property(tools GLOBAL PROPERTY HOST_TOOLS)
  if(name IN_LIST tools)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY HOST_TOOLS ${name})
  if(NOT CMAKE_CROSSCOMPILING)
    add_host_tool(${name})
    return()
  endif()
  add_executable(${name} IMPORTED GLOBAL)
  set_target_properties(${name} PROPERTIES
    IMPORTED_LOCATION ${HOST_TOOLS_BINARY_DIR}/${name}${CMAKE_HOST_EXECUTABLE_SUFFIX})
  add_dependencies(${name} host_tools)
endfunction()

function(_host_tools_project)
  get_property(tools GLOBAL PROPERTY HOST_TOOLS)
  if(NOT tools OR NOT CMAKE_CROSSCOMPILING)
    return()
  endif()
  set(byproducts)
  foreach(tool IN LISTS tools)
    list(APPEND byproducts ${HOST_TOOLS_BINARY_DIR}/${tool}${CMAKE_HOST_EXECUTABLE_SUFFIX})
  endforeach()
  # BUILD_ALWAYS: the host project's own build decides what is out of date,
  # so a change to a tool's source rebuilds the tool, and then what it makes.
  ExternalProject_Add(host_tools
    SOURCE_DIR ${HOST_TOOLS_SOURCE_DIR}
    BINARY_DIR ${HOST_TOOLS_BINARY_DIR}
    PREFIX ${CMAKE_BINARY_DIR}/host-tools-project
    CMAKE_CACHE_ARGS
      -DCMAKE_BUILD_TYPE:STRING=Release
      -DHOST_TOOLS:STRING=${tools}
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${byproducts}
    INSTALL_COMMAND "")
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _host_tools_project)
