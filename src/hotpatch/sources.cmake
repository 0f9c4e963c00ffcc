set(VANTARO_HOTPATCH_SOURCES
  hotpatch/protocol.cpp
)
