# The product's layers, one library each, compiled once per build. Each links
# only the layers below it:
#
#   voip1511_exports   plugin/phone.cpp: every export, on top of the rest
#   voip1511_handset   handset/: the comm thread, keys, display (hid + state)
#   voip1511_hid       hid/: HidDevice over the platform's HID service
#   voip1511_state     plugin/: callback slots, logger, call state, settings
#
# None of them links a platform: the Platform* symbols stay unresolved until
# the final artifact links one back end (the simulated platform, the Win32
# platform, the fuzzers' scripted HID, the benchmark's table platform).
# tests/layering_check.sh holds the includes to the same graph.

add_library(voip1511_state STATIC
  plugin/callbacks.cpp
  plugin/log.cpp
  plugin/call_state.cpp
  plugin/settings.cpp
)
target_link_libraries(voip1511_state PUBLIC ${JSONCPP_TARGET})

add_library(voip1511_hid STATIC hid/hid_device.cpp)

add_library(voip1511_handset STATIC
  handset/comm_thread.cpp
  handset/keys.cpp
  handset/display.cpp
)
target_link_libraries(voip1511_handset PUBLIC voip1511_hid voip1511_state)

# Objects rather than an archive: nothing below calls the exports, and each
# artifact that links them must get every one.
add_library(voip1511_exports OBJECT plugin/phone.cpp)
target_link_libraries(voip1511_exports PUBLIC voip1511_handset voip1511_state)

foreach(layer voip1511_state voip1511_hid voip1511_handset voip1511_exports)
  target_include_directories(${layer} PUBLIC ${CMAKE_SOURCE_DIR})
  if(NOT WIN32)
    # The modules that link the layers keep every symbol but the exports to
    # themselves (PHONE_EXPORT marks those); the DLL has its .def file.
    set_target_properties(${layer} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  endif()
endforeach()
