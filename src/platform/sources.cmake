set(VANTARO_PLATFORM_SOURCES
  platform/posix/folders.cpp
  platform/posix/thread.cpp
  platform/posix/process.cpp
  platform/posix/autostart.cpp
  platform/posix/opener.cpp
  platform/posix/xdg_dirs.cpp
)
