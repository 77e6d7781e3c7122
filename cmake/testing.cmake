# Registers a GoogleTest program with CTest. On the host each test case is
# its own CTest test; under Wine a process start costs seconds, so a Windows
# program runs whole, as one test.
function(corvane_add_gtest target)
  if(WIN32)
    add_test(NAME ${target} COMMAND ${target})
  else()
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST)
  endif()
endfunction()
