# Builds 32-bit Windows programs on Linux with MinGW-w64:
#   cmake -S . -B build --toolchain path/to/corvane-sdk/toolchains/mingw-x86.cmake
set(MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
