set(VANTARO_HOTPATCH_SOURCES
  hotpatch/protocol.cpp
  hotpatch/commands_stub.cpp
)
