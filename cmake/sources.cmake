# The portable logic, shared by both builds.
set(LOGIC_SOURCES
  plugin/callbacks.cpp
  plugin/log.cpp
  plugin/phone.cpp
  plugin/call_state.cpp
  plugin/settings.cpp
  handset/comm_thread.cpp
  handset/keys.cpp
  handset/display.cpp
  hid/hid_device.cpp
)
set(HANDSET_MODEL_SOURCES simhandset/handset_model.cpp)
