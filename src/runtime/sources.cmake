set(VANTARO_RUNTIME_SOURCES
  runtime/paths.cpp
)
