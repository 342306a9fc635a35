# Cross-compiling for Windows (x86_64) with Debian's mingw-w64 toolchain.
set(MINGW_PROCESSOR x86_64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-toolchain.cmake)
