# The minimal GTK3 + WebKitGTK program that bench/startup.py runs beside the real one.
pkg_check_modules(BENCH_WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
add_executable(minimal_webkit minimal_webkit.cpp)
target_link_libraries(minimal_webkit PRIVATE vantaro_core PkgConfig::BENCH_WEBKIT vantaro_warnings)
set_target_properties(minimal_webkit PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
