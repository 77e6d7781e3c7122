# Builds 64-bit Windows programs on Linux with MinGW-w64:
#   cmake -S . -B build --toolchain path/to/corvane-sdk/toolchains/mingw-x64.cmake
set(MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
