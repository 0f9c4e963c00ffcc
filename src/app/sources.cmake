set(VANTARO_APP_SOURCES
  app/run.cpp
  app/setup.cpp
  app/dispatcher.cpp
  app/history.cpp
  app/cli_runs.cpp
  app/login.cpp
)
