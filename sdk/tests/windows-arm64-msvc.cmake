# Windows on ARM64 as an MSVC-like compiler targets it, with the processor
# left unsaid, as a Visual Studio generator's -A ARM64 does. Nothing is
# linked: the package must refuse before that.
set(CMAKE_SYSTEM_NAME Windows)
find_program(CLANG_CL NAMES clang-cl clang-cl-14 REQUIRED)
find_program(LLVM_LIB NAMES llvm-lib llvm-lib-14 REQUIRED)
set(CMAKE_C_COMPILER ${CLANG_CL})
set(CMAKE_C_COMPILER_TARGET arm64-pc-windows-msvc)
set(CMAKE_AR ${LLVM_LIB})
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
