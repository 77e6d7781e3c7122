# Registers a GoogleTest program with CTest. On the host each test case is
# its own CTest test; under Wine a process start costs seconds, so a Windows
# program runs whole, as one test, in the prefix where the simulated cards
# 0 and 1 are served. Those cards are shared by every Windows test, so the
# tests that use them take turns.
function(corvane_add_gtest target)
  if(WIN32)
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES FIXTURES_REQUIRED simcard_service RESOURCE_LOCK simcard_cards
                         ENVIRONMENT "WINEPREFIX=${SIMCARD_WINEPREFIX};WINEDEBUG=-all")
  else()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST)
  endif()
endfunction()
