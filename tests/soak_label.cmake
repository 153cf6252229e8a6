# Read by ctest after the whole-program tests are listed (tests/CMakeLists.txt):
# gtest_discover_tests cannot give one test a second label, as it passes a list-valued property on
# as separate words.
foreach(test IN LISTS brenvik_e2e_tests_TESTS)
    if(test MATCHES "^AudioRestart\\.")
        set_tests_properties("${test}" PROPERTIES LABELS "e2e;soak")
    endif()
endforeach()
