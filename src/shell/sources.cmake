set(VANTARO_SHELL_SOURCES
  shell/state.cpp
  shell/bridge.cpp
)
set(VANTARO_SHELL_GTK_SOURCES
  shell/gtk/application.cpp
)
