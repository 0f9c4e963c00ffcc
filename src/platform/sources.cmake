set(VANTARO_PLATFORM_SOURCES
  platform/posix/folders.cpp
  platform/posix/thread.cpp
  platform/posix/process.cpp
  platform/posix/automation_windows.cpp
)
