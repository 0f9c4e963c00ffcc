# Page commands with large data, answered as the shell answers (needs the test support of
# VANTARO_BUILD_TESTS for its application handle and child stand-ins).
if(TARGET vantaro_test_support)
  pkg_check_modules(BENCH_JSC REQUIRED IMPORTED_TARGET javascriptcoregtk-4.1)
  pkg_check_modules(BENCH_GIO REQUIRED IMPORTED_TARGET gio-2.0)
  add_executable(commands_bench commands_bench.cpp ${PROJECT_SOURCE_DIR}/tests/unit/child_helpers.cpp)
  target_link_libraries(commands_bench PRIVATE vantaro_test_support PkgConfig::BENCH_JSC PkgConfig::BENCH_GIO vantaro_warnings)
  set_target_properties(commands_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
else()
  message(STATUS "commands_bench needs VANTARO_BUILD_TESTS=ON")
endif()
