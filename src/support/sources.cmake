set(VANTARO_SUPPORT_SOURCES
  support/json.cpp
  support/utf8.cpp
  support/fs.cpp
  support/tasks.cpp
  support/brotli.cpp
)
