# Installs a program that links the project's shared libraries so that it
# runs from wherever it is installed, without LD_LIBRARY_PATH:
#
#   install_program_with_run_path(TARGET COMPONENT)
#
# The installed program carries a run path relative to its own folder
# ($ORIGIN/../lib for the GNU layout), so that an install under any prefix,
# even one moved elsewhere afterwards, finds its libraries beside it.  When
# the libraries land in a folder that the dynamic loader searches by itself
# (/usr/lib: the Debian packages, made with the prefix /usr), the run path is
# taken off again at install time, as Debian's policy wants.  The build tree's
# own copy keeps CMake's absolute run path into the build.
#
# Windows programs find their DLLs beside them; there the program is
# installed as it is.
function(install_program_with_run_path target component)
  if(WIN32 OR APPLE)
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})
    return()
  endif()
  # Relative when both folders are relative to the prefix, which is only
  # known at install time; otherwise the library folder as configured.
  if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(_run_path "${CMAKE_INSTALL_FULL_LIBDIR}")
  else()
    file(RELATIVE_PATH _to_lib /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
    set(_run_path "$ORIGIN/${_to_lib}")
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${_run_path}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component})

  if(IS_ABSOLUTE "${CMAKE_INSTALL_BINDIR}")
    set(_program "${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>")
  else()
    set(_program "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>")
  endif()
  # The folders the loader searches by itself: the platform's library
  # folders and, on a multiarch system, their folders of this architecture.
  set(_loader_dirs ${CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES})
  if(CMAKE_LIBRARY_ARCHITECTURE)
    list(APPEND _loader_dirs /lib/${CMAKE_LIBRARY_ARCHITECTURE} /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
  endif()
  install(CODE "
    set(_loader_dirs \"${_loader_dirs}\")
    set(_libdir \"${CMAKE_INSTALL_LIBDIR}\")
    if(NOT IS_ABSOLUTE \"\${_libdir}\")
      set(_libdir \"\${CMAKE_INSTALL_PREFIX}/\${_libdir}\")
    endif()
    cmake_path(NORMAL_PATH _libdir)
    string(REGEX REPLACE \"(.)/+$\" \"\\\\1\" _libdir \"\${_libdir}\")
    list(FIND _loader_dirs \"\${_libdir}\" _found)
    if(_found GREATER -1)
      file(RPATH_REMOVE FILE \"\$ENV{DESTDIR}${_program}\")
    endif()" COMPONENT ${component})
endfunction()
