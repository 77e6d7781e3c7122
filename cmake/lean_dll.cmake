# Windows DLLs that carry their own code and the C runtime's DLL start-up,
# and nothing else: no C++ runtime, no unwinder, no thread library.

# Compiles the object targets of such a DLL without C++ exceptions and type
# information, whose runtime support is what would pull in the unwinder and
# with it the thread library. 64-bit Windows walks stacks through every
# function's unwind data, so that stays; 32-bit Windows needs none, and the
# tables there would only serve the C++ unwinder that the DLL leaves out.
function(corvane_compile_for_lean_dll)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE -fno-exceptions -fno-rtti)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      target_compile_options(${target} PRIVATE -fno-asynchronous-unwind-tables)
    endif()
  endforeach()
endfunction()

# Links the DLL `target` with the start files and the C runtime's libraries
# only, in place of the driver's default list, which adds the C++ runtime and
# the thread library: the start-up (mingw32), the compiler's helpers (gcc),
# the default DLL entry (mingwex), msvcrt and KERNEL32. Anything else the
# objects need fails the link instead of arriving unnoticed.
function(corvane_link_lean_dll target)
  target_link_options(${target} PRIVATE -nodefaultlibs)
  target_link_libraries(${target} PRIVATE mingw32 gcc mingwex msvcrt kernel32)
endfunction()

# A test `name` that reads the DLL file `dll` (as it ships: stripped) and
# fails when it is larger than `max_bytes` or when its imports differ from
# those that the file `allowed` lists for the DLL's machine, each with its
# reason.
function(corvane_add_dll_budget_test name dll allowed max_bytes)
  find_program(LLVM_READOBJ NAMES llvm-readobj llvm-readobj-14 REQUIRED)
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -DLLVM_READOBJ=${LLVM_READOBJ} -DDLL=${dll} -DALLOWED=${allowed}
                   -DMAX_BYTES=${max_bytes} -P ${PROJECT_SOURCE_DIR}/cmake/check_dll_budget.cmake)
endfunction()
