# Every test program parses GoogleTest, fmt, nlohmann-json and much of the standard library
# before its own lines; one precompiled header, made once and reused by all of them, spares
# that. GCC takes it only where it was made with the same options and the same definitions of
# the macros it reads (else it quietly parses the headers again, with -Winvalid-pch saying so),
# so the owner is compiled as a test is: position-independent executable code, the core's and
# GoogleTest's definitions, and -pthread (_REENTRANT), which some tests' libraries bring and
# every test is given for it. spdlog stays out: its macros differ between the tests.
# CMAKE_DISABLE_PRECOMPILE_HEADERS=ON turns it off, e.g. to see a missing include.
function(pallwick_test_pch)
  add_library(pallwick_test_pch OBJECT ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/test_pch.cpp)
  target_link_libraries(pallwick_test_pch PRIVATE pallwick_core GTest::gtest)
  set_target_properties(pallwick_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(pallwick_test_pch PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE} -pthread)
  target_precompile_headers(pallwick_test_pch PRIVATE
    <gtest/gtest.h> <fmt/format.h> <nlohmann/json.hpp>
    <algorithm> <array> <atomic> <chrono> <cstdint> <expected> <filesystem> <functional>
    <map> <memory> <mutex> <optional> <set> <span> <string> <string_view> <thread> <utility>
    <variant> <vector>)
  foreach(test ${ARGN})
    set_target_properties(${test} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM pallwick_test_pch)
    target_compile_options(${test} PRIVATE -pthread)
  endforeach()
endfunction()
