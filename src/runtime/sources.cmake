set(VANTARO_RUNTIME_SOURCES
  runtime/paths.cpp
  runtime/cli_env.cpp
  runtime/settings.cpp
  runtime/resources.cpp
  runtime/provision_stub.cpp
)
