# The Wine prefixes in which a Windows tree serves the simulated cards: from
# the driver of the tree's bitness, and in the 32-bit tree also from the
# 64-bit driver, as a 32-bit application meets it on 64-bit Windows.
set(SIMCARD_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(SIMCARD_X64_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix-x64-driver)
endif()

# Registers a GoogleTest program with CTest. On the host each test case is
# its own CTest test; under Wine a process start costs seconds, so a Windows
# program runs whole, as one test, in the prefix where the simulated cards
# 0, 1 and 9 are served. Those cards are shared by every Windows test, so the
# tests that use them take turns.
function(corvane_add_gtest target)
  if(WIN32)
    add_test(NAME ${target} COMMAND ${target})
    corvane_use_simulated_cards(${target})
  else()
    target_link_libraries(${target} PRIVATE card_lock_folder)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST)
  endif()
endfunction()

# Other tests of the host tree that run a recording program lock their
# cards in a folder of the build tree of their own, as test programs do (see
# tests/support/card_lock_folder.cpp).
function(corvane_private_card_locks)
  foreach(test IN LISTS ARGN)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "CORVANE_LOCK_DIR=${CMAKE_BINARY_DIR}/card-locks/${test}")
  endforeach()
endfunction()

# Windows tests that drive the served cards: they run in that prefix, need
# the service, and take turns. Appends, so a test keeps fixtures of its own.
function(corvane_use_simulated_cards)
  set_property(TEST ${ARGN} APPEND PROPERTY FIXTURES_REQUIRED simcard_service)
  set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT "WINEPREFIX=${SIMCARD_WINEPREFIX}" "WINEDEBUG=-all")
  set_tests_properties(${ARGN} PROPERTIES RESOURCE_LOCK simcard_cards)
endfunction()

# Windows tests that run the simulation DLL: in a prefix of their own where
# no card's driver is loaded, started and stopped by the fixture of sim/.
set(CORVANE_NO_DRIVER_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix-no-driver)
# Their cards are each process's own, but a recording program locks a card
# in the prefix's namespace (see card_lock.h), so they take turns too.
function(corvane_use_simulation_dll)
  set_property(TEST ${ARGN} APPEND PROPERTY FIXTURES_REQUIRED no_driver_prefix)
  set_property(TEST ${ARGN} APPEND PROPERTY ENVIRONMENT "WINEPREFIX=${CORVANE_NO_DRIVER_WINEPREFIX}" "WINEDEBUG=-all")
  set_property(TEST ${ARGN} APPEND PROPERTY RESOURCE_LOCK simulation_dll_cards)
endfunction()

# Finds `program` for the tests that need it, into `var`; further arguments
# go to find_program. Without it, the configure says which tests it leaves out.
function(corvane_find_test_program var program tests)
  find_program(${var} NAMES ${program} ${ARGN})
  if(NOT ${var})
    message(STATUS "No ${program} found: leaving out ${tests}")
  endif()
endfunction()
