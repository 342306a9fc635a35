# Where a CUPS filter and its PPD are installed, asked of CUPS itself.
#
# CUPS names its server-bin folder (filters, backends) and its data folder
# (models among them) through its pkg-config file or, where it has none,
# through cups-config.  Both folders are turned into paths relative to the
# prefix CUPS was installed under (the deepest folder the two share), and that
# relative layout is what an install reproduces below its own prefix:
#
#   LUMBREL_FILTER_DIR  <server-bin>/filter   e.g. lib/cups/filter
#   LUMBREL_MODEL_DIR   <data>/model          e.g. share/cups/model
#
# So an install under any prefix gives the layout CUPS uses, and an install
# (or a package) whose prefix is CUPS's own puts the files where the running
# scheduler looks.  Like the CMAKE_INSTALL_<dir> variables, either may be set
# to an absolute folder instead, e.g. -DLUMBREL_FILTER_DIR=$(cups-config
# --serverbin)/filter for a filter in the system's CUPS beside a library in
# /usr/local.  LUMBREL_CUPS_PREFIX keeps the prefix that CUPS answered with.

function(_cups_ask_folder result pc_variable config_option)
  set(_value "")
  find_package(PkgConfig QUIET)
  if(PKG_CONFIG_FOUND)
    pkg_get_variable(_value cups ${pc_variable})
  endif()
  if(NOT _value)
    find_program(CUPS_CONFIG_EXECUTABLE cups-config)
    if(CUPS_CONFIG_EXECUTABLE)
      execute_process(COMMAND ${CUPS_CONFIG_EXECUTABLE} ${config_option}
        OUTPUT_VARIABLE _value OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE _rc)
      if(NOT _rc EQUAL 0)
        set(_value "")
      endif()
    endif()
  endif()
  if(NOT _value OR NOT IS_ABSOLUTE "${_value}")
    message(FATAL_ERROR "CUPS does not say where its ${config_option} folder is: "
      "neither 'pkg-config --variable=${pc_variable} cups' nor 'cups-config ${config_option}' answered")
  endif()
  cmake_path(NORMAL_PATH _value)
  string(REGEX REPLACE "(.)/$" "\\1" _value "${_value}")
  set(${result} "${_value}" PARENT_SCOPE)
endfunction()

function(cups_install_folders)
  _cups_ask_folder(_serverbin cups_serverbin --serverbin)
  _cups_ask_folder(_datadir cups_datadir --datadir)

  # CUPS's prefix: the deepest folder holding both.
  set(_prefix "${_serverbin}")
  while(NOT _prefix STREQUAL "/")
    cmake_path(IS_PREFIX _prefix "${_datadir}" NORMALIZE _holds)
    if(_holds)
      break()
    endif()
    cmake_path(GET _prefix PARENT_PATH _prefix)
  endwhile()
  file(RELATIVE_PATH _serverbin_rel "${_prefix}" "${_serverbin}")
  file(RELATIVE_PATH _datadir_rel "${_prefix}" "${_datadir}")

  set(LUMBREL_CUPS_PREFIX "${_prefix}" CACHE INTERNAL "prefix of the CUPS that the filter is built for")
  set(LUMBREL_FILTER_DIR "${_serverbin_rel}/filter" CACHE STRING
    "Install folder of the CUPS filter (relative to the install prefix, or absolute)")
  set(LUMBREL_MODEL_DIR "${_datadir_rel}/model" CACHE STRING
    "Install folder of the PPD (relative to the install prefix, or absolute)")
  message(STATUS "CUPS: server-bin ${_serverbin}, data ${_datadir}; "
    "filter to <prefix>/${LUMBREL_FILTER_DIR}, PPD to <prefix>/${LUMBREL_MODEL_DIR}")
endfunction()
