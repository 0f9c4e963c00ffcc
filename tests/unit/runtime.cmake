# --- provisioning -------------------------------------------------------------------------
add_library(vantaro_test_provision STATIC runtime_provision_test_util.cpp)
target_link_libraries(vantaro_test_provision PUBLIC vantaro_test_support vantaro_test_loopback
  PRIVATE PkgConfig::ARCHIVE vantaro_warnings)
vantaro_unit_test(runtime_provision_status_test runtime_provision_status_test.cpp)
vantaro_unit_test(runtime_provision_bun_test runtime_provision_bun_test.cpp LIBS vantaro_test_provision)
vantaro_unit_test(runtime_provision_cli_test runtime_provision_cli_test.cpp LIBS vantaro_test_provision)
vantaro_unit_test(runtime_provision_run_test runtime_provision_run_test.cpp LIBS vantaro_test_provision)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
target_compile_definitions(runtime_provision_cli_test PRIVATE VANTARO_PYTHON="${Python3_EXECUTABLE}")
# --- end of provisioning ------------------------------------------------------------------
