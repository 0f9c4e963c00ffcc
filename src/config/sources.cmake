set(VANTARO_CONFIG_SOURCES
  config/app_config.cpp
  config/assets.cpp
  config/permissions.cpp
)
