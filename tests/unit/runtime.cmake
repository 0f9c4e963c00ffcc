vantaro_unit_test(runtime_settings_test runtime_settings_test.cpp)
vantaro_unit_test(runtime_resources_test runtime_resources_test.cpp)
vantaro_unit_test(runtime_cli_env_test runtime_cli_env_test.cpp child_helpers.cpp)

# --- provisioning -------------------------------------------------------------------------
add_library(vantaro_test_provision STATIC runtime_provision_test_util.cpp)
target_link_libraries(vantaro_test_provision PUBLIC vantaro_test_support vantaro_test_loopback
  PRIVATE PkgConfig::ARCHIVE vantaro_warnings)
vantaro_unit_test(runtime_provision_status_test runtime_provision_status_test.cpp)
vantaro_unit_test(runtime_provision_bun_test runtime_provision_bun_test.cpp LIBS vantaro_test_provision)
vantaro_unit_test(runtime_provision_cli_test runtime_provision_cli_test.cpp LIBS vantaro_test_provision)
vantaro_unit_test(runtime_provision_run_test runtime_provision_run_test.cpp child_helpers.cpp LIBS vantaro_test_provision)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
target_compile_definitions(runtime_provision_cli_test PRIVATE VANTARO_PYTHON="${Python3_EXECUTABLE}")

# The real Bun builds, fetched once with `npm pack` into the cache the tests read.
set(VANTARO_BUN_CACHE "$ENV{VANTARO_BUN_CACHE}" CACHE PATH "Folder of the real Bun tarballs (empty: build/bun-cache)")
if(VANTARO_BUN_CACHE)
  set(bun_cache ${VANTARO_BUN_CACHE})
else()
  set(bun_cache ${CMAKE_BINARY_DIR}/bun-cache)
endif()
add_test(NAME runtime_provision_fetch_bun COMMAND sh ${PROJECT_SOURCE_DIR}/tests/fixtures/registry/fetch_bun.sh ${bun_cache} 1.3.14)
set_tests_properties(runtime_provision_fetch_bun PROPERTIES FIXTURES_SETUP bun_cache TIMEOUT 900)
add_executable(runtime_provision_real_test runtime_provision_real_test.cpp)
target_link_libraries(runtime_provision_real_test PRIVATE vantaro_test_provision GTest::gtest_main vantaro_warnings)
target_compile_definitions(runtime_provision_real_test PRIVATE VANTARO_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
  VANTARO_BINARY_DIR="${CMAKE_BINARY_DIR}" VANTARO_PYTHON="${Python3_EXECUTABLE}")
add_test(NAME runtime_provision_real_test COMMAND runtime_provision_real_test)
set_tests_properties(runtime_provision_real_test PROPERTIES FIXTURES_REQUIRED bun_cache TIMEOUT 900
  ENVIRONMENT VANTARO_BUN_CACHE=${bun_cache})
# --- end of provisioning ------------------------------------------------------------------
vantaro_unit_test(runtime_written_files_test runtime_written_files_test.cpp)
