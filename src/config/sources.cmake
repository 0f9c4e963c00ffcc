# The main window's grant is embedded as text; editing it reconfigures the build.
file(READ ${PROJECT_SOURCE_DIR}/permissions/main.json VANTARO_MAIN_WINDOW_GRANT)
configure_file(${CMAKE_CURRENT_LIST_DIR}/window_grant.cpp.in ${CMAKE_CURRENT_BINARY_DIR}/config/window_grant.cpp @ONLY)

set(VANTARO_CONFIG_SOURCES
  config/app_config.cpp
  config/assets.cpp
  config/permissions.cpp
  config/permission_tables.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/config/window_grant.cpp
)
