set(VANTARO_PLATFORM_SOURCES
  platform/posix/folders.cpp
  platform/posix/thread.cpp
  platform/posix/process.cpp
  platform/posix/launch.cpp
  platform/posix/child_registry.cpp
  platform/posix/process_tree.cpp
  platform/posix/pipe_drain.cpp
  platform/posix/signals.cpp
  platform/posix/process_identity.cpp
  platform/posix/executables.cpp
  platform/posix/automation_windows.cpp
  platform/posix/autostart.cpp
  platform/posix/xdg_dirs.cpp
  platform/posix/gpu.cpp
)
# The run-time loader is a target of its own: support/ loads libcurl and libarchive through
# it, and support/ sits below the rest of platform/.
set(VANTARO_PLATFORM_LOADER_SOURCES
  platform/posix/shared_library.cpp
)
