# The product's layers, one library each, compiled once per build. Each links
# only the layers below it:
#
#   voip1511_exports   src/plugin/exports/: every export, on top of the rest
#   voip1511_handset   src/handset/: the comm thread, keys, display (hid + state)
#   voip1511_hid       src/hid/: HidDevice over the platform's HID service
#   voip1511_state     src/plugin/: callback slots, logger, call state, settings
#
# None of them links a platform: the Platform* symbols stay unresolved until
# the final artifact links one back end (the simulated platform, the Win32
# platform, the fuzzers' scripted HID, the benchmark's table platform).
# tests/lint/layering.sh holds the includes to the same graph.

add_library(voip1511_state STATIC
  src/plugin/callbacks.cpp
  src/plugin/log.cpp
  src/plugin/call_state.cpp
  src/plugin/settings.cpp
  src/plugin/in_use.cpp
)
target_link_libraries(voip1511_state PUBLIC ${JSONCPP_TARGET})

add_library(voip1511_hid STATIC src/hid/hid_device.cpp)

add_library(voip1511_handset STATIC
  src/handset/comm_thread.cpp
  src/handset/keys.cpp
  src/handset/display.cpp
)
target_link_libraries(voip1511_handset PUBLIC voip1511_hid voip1511_state)

# Objects rather than an archive: nothing below calls the exports, and each
# artifact that links them must get every one.
add_library(voip1511_exports OBJECT src/plugin/exports/phone.cpp)
target_link_libraries(voip1511_exports PUBLIC voip1511_handset voip1511_state)

foreach(layer voip1511_state voip1511_hid voip1511_handset voip1511_exports)
  target_include_directories(${layer} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  if(NOT WIN32)
    # The modules that link the layers keep every symbol but the exports to
    # themselves (PHONE_EXPORT marks those); the DLL has its .def file.
    set_target_properties(${layer} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  endif()
endforeach()
