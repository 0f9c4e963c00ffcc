# UI-package install from a loopback server; needs the test build's loopback server and
# test support (VANTARO_BUILD_TESTS).
if(TARGET vantaro_hotpatch_test_support)
  add_executable(hotpatch_install_bench hotpatch_install_bench.cpp)
  target_link_libraries(hotpatch_install_bench PRIVATE vantaro_hotpatch_test_support benchmark::benchmark vantaro_warnings)
  set_target_properties(hotpatch_install_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
else()
  message(STATUS "hotpatch_install_bench needs VANTARO_BUILD_TESTS=ON")
endif()
