# The SDK for point-of-sale developers on Windows: tavik-sdk-win32.zip (i686,
# the shipped build) or tavik-sdk-win64.zip (x86_64), made by the target sdk
# (part of the build):
#   tavik-sdk-<arch>/bin/Tavik.dll       the library
#   tavik-sdk-<arch>/bin/tavik.exe       its command line tool, when the build has it
#   tavik-sdk-<arch>/bin/Quorrel.exe     the printer-driver installer
#   tavik-sdk-<arch>/include/tavik.h
#   tavik-sdk-<arch>/lib/Tavik.lib       import library for Microsoft's linker
#   tavik-sdk-<arch>/lib/libTavik.dll.a  import library for mingw-w64
#   tavik-sdk-<arch>/lib/Tavik.def       what both are made from
#   tavik-sdk-<arch>/README.txt
#
# Both import libraries come from one module-definition file, derived from
# the one the DLL is linked with, so that a caller links with either by the
# names tavik.h declares:
#   - each export under the name a caller's compiler gives it (on i686 the
#     __stdcall name OpenUsb@0; the decorated C++ name for exports 33 to 41),
#     imported by the DLL's export name (OpenUsb: the @n is dropped,
#     dlltool -k) with the export's ordinal as hint;
#   - and exports 33 to 41 once more under the name tavik.h gives them (C
#     linkage: CompareData@12 on i686, CompareData on x86_64), imported by
#     ordinal (NONAME), as the DLL exports them under their decorated names
#     only.  A C++ caller that declares their prototypes itself keeps
#     reaching them by the decorated names.
# Tavik.lib is written by llvm-dlltool in the short import format of
# Microsoft's own import libraries; libTavik.dll.a by the target's GNU
# dlltool.
if(NOT TARGET tavik)
  return()
endif()

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(_sdk_arch win32)
  set(_llvm_machine i386)
else()
  set(_sdk_arch win64)
  set(_llvm_machine i386:x86-64)
endif()
# The module-definition file the DLL is linked with, one of its sources.
get_target_property(TAVIK_DLL_DEF tavik SOURCES)
list(FILTER TAVIK_DLL_DEF INCLUDE REGEX "\\.def$")
list(LENGTH TAVIK_DLL_DEF _defs)
if(NOT _defs EQUAL 1)
  message(FATAL_ERROR "the SDK needs the one module-definition file of tavik, not '${TAVIK_DLL_DEF}'")
endif()
# Tavik.def and the readme are derived from it while configuring: an edit
# configures again, so that the import libraries follow the DLL.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TAVIK_DLL_DEF})
find_program(LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
if(NOT CMAKE_DLLTOOL)
  message(FATAL_ERROR "the SDK needs the target's dlltool (CMAKE_DLLTOOL)")
endif()

set(_sdk_name tavik-sdk-${_sdk_arch})
set(_sdk_work ${CMAKE_CURRENT_BINARY_DIR}/sdk)
set(_sdk_stage ${_sdk_work}/${_sdk_name})
set(TAVIK_SDK_ZIP ${CMAKE_BINARY_DIR}/${_sdk_name}.zip)

# The import definition: "EXT = INTERNAL @N" becomes "CALLER-NAME @N", where
# the caller's name is the decorated C++ name when the export has one, else
# the name the DLL was linked from (OpenUsb@0 on i686, OpenUsb on x86_64);
# a decorated export adds "INTERNAL @N NONAME", its tavik.h name by ordinal.
set(_def_text
"; Tavik.dll's exports under the names a caller's compiler gives them, with
; the DLL's ordinals.  Import libraries are made from it with -k, which
; imports each name without its @n (the DLL's export name), e.g.
;   llvm-dlltool -m ${_llvm_machine} -k -d Tavik.def -l Tavik.lib
; The nine exports with decorated names are listed twice: by that name, for
; C++ callers that declare them so, and by the name tavik.h declares (C
; linkage), imported by ordinal (NONAME) as the DLL has no such name.
LIBRARY Tavik.dll
EXPORTS
")
file(STRINGS ${TAVIK_DLL_DEF} _dll_def)
set(_exports 0)
foreach(_line IN LISTS _dll_def)
  string(STRIP "${_line}" _line)
  if(_line MATCHES "^([^ =;]+)( *= *([^ ]+))? +(@[0-9]+)$")
    set(_name "${CMAKE_MATCH_1}")
    set(_internal "${CMAKE_MATCH_3}")
    set(_ordinal "${CMAKE_MATCH_4}")
    if(_internal AND NOT _name MATCHES "^\\?")
      set(_name "${_internal}")
    endif()
    string(APPEND _def_text "  ${_name} ${_ordinal}\n")
    if(_name MATCHES "^\\?")
      string(APPEND _def_text "  ${_internal} ${_ordinal} NONAME\n")
    endif()
    math(EXPR _exports "${_exports} + 1")
  endif()
endforeach()
if(NOT _exports EQUAL 41)
  message(FATAL_ERROR "${TAVIK_DLL_DEF}: ${_exports} exports read, 41 expected")
endif()
# Written through a copy, so that an unchanged file keeps its time stamp.
file(WRITE ${_sdk_work}/Tavik.def.new "${_def_text}")
configure_file(${_sdk_work}/Tavik.def.new ${_sdk_work}/Tavik.def COPYONLY)

add_custom_command(OUTPUT ${_sdk_work}/Tavik.lib
  COMMAND ${LLVM_DLLTOOL} -m ${_llvm_machine} -k -d ${_sdk_work}/Tavik.def -l ${_sdk_work}/Tavik.lib
  DEPENDS ${_sdk_work}/Tavik.def
  COMMENT "Import library Tavik.lib (Microsoft's format)"
  VERBATIM)
add_custom_command(OUTPUT ${_sdk_work}/libTavik.dll.a
  COMMAND ${CMAKE_DLLTOOL} -k -d ${_sdk_work}/Tavik.def -l ${_sdk_work}/libTavik.dll.a
  DEPENDS ${_sdk_work}/Tavik.def
  COMMENT "Import library libTavik.dll.a (mingw-w64)"
  VERBATIM)

# The tavik command that ships in bin/ beside the DLL is linked as the
# readme tells a caller to link: with the SDK's mingw-w64 import library.
if(TARGET tavik_cli)
  add_custom_target(tavik_sdk_import_library DEPENDS ${_sdk_work}/libTavik.dll.a)
  add_dependencies(tavik_cli tavik_sdk_import_library)
  target_link_libraries(tavik_cli PRIVATE ${_sdk_work}/libTavik.dll.a)
  set_property(TARGET tavik_cli APPEND PROPERTY LINK_DEPENDS ${_sdk_work}/libTavik.dll.a)
endif()

# One decorated name as the readme's example, as this build's .def spells it.
file(STRINGS ${TAVIK_DLL_DEF} _sdk_example REGEX "^ *\\?OpenCOM@")
string(REGEX REPLACE "^ *([^ ]+).*" "\\1" _sdk_example "${_sdk_example}")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/sdk/README.txt.in ${_sdk_work}/README.txt @ONLY)

# The archive's files, below its top folder.
set(TAVIK_SDK_FILES
  bin/Tavik.dll include/tavik.h lib/Tavik.lib lib/libTavik.dll.a lib/Tavik.def README.txt)
set(_copies
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tavik> ${_sdk_stage}/bin/Tavik.dll
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/portlib/include/tavik.h ${_sdk_stage}/include/
  COMMAND ${CMAKE_COMMAND} -E copy ${_sdk_work}/Tavik.lib ${_sdk_work}/libTavik.dll.a
          ${_sdk_work}/Tavik.def ${_sdk_stage}/lib/
  COMMAND ${CMAKE_COMMAND} -E copy ${_sdk_work}/README.txt ${_sdk_stage}/)
set(_depends tavik ${PROJECT_SOURCE_DIR}/portlib/include/tavik.h ${_sdk_work}/Tavik.lib
  ${_sdk_work}/libTavik.dll.a ${_sdk_work}/Tavik.def ${_sdk_work}/README.txt)
foreach(_program tavik_cli Quorrel)
  if(TARGET ${_program})
    get_target_property(_out ${_program} OUTPUT_NAME)
    if(NOT _out)
      set(_out ${_program})
    endif()
    list(APPEND TAVIK_SDK_FILES bin/${_out}.exe)
    list(APPEND _copies
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${_program}> ${_sdk_stage}/bin/${_out}.exe)
    list(APPEND _depends ${_program})
  endif()
endforeach()

add_custom_command(OUTPUT ${TAVIK_SDK_ZIP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_sdk_stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_sdk_stage}/bin ${_sdk_stage}/include ${_sdk_stage}/lib
  ${_copies}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${TAVIK_SDK_ZIP}
  COMMAND ${CMAKE_COMMAND} -E chdir ${_sdk_work}
          ${CMAKE_COMMAND} -E tar cf ${TAVIK_SDK_ZIP} --format=zip ${_sdk_name}
  DEPENDS ${_depends}
  COMMENT "SDK archive ${_sdk_name}.zip"
  VERBATIM)
add_custom_target(sdk ALL DEPENDS ${TAVIK_SDK_ZIP})
