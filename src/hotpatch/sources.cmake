set(VANTARO_HOTPATCH_SOURCES
  hotpatch/versions.cpp
  hotpatch/manifest.cpp
  hotpatch/protocol.cpp
  hotpatch/webstate.cpp
  hotpatch/install.cpp
)
