# Native build: the layers over the simulated platform, with GoogleTest; or,
# with VOIP1511_FUZZ, the layers and the libFuzzer targets alone.
find_package(Threads REQUIRED)
find_package(jsoncpp CONFIG REQUIRED)
if(TARGET JsonCpp::JsonCpp)
  set(JSONCPP_TARGET JsonCpp::JsonCpp)
else()
  set(JSONCPP_TARGET jsoncpp_lib)
endif()

include(cmake/layers.cmake)
# The protocol's atomics as switch points of the schedule explorer
# (src/platform/atomic.h); the Win32 build has std::atomic itself.
foreach(layer voip1511_state voip1511_hid voip1511_handset voip1511_exports)
  target_compile_definitions(${layer} PUBLIC VOIP1511_ATOMIC_SWITCH_POINTS=1)
endforeach()

# libFuzzer targets, built by the fuzz preset (clang) only, over a back end
# of their own.
option(VOIP1511_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
option(VOIP1511_SANITIZED "A sanitizer build: the lints and the model checks run in the plain build only" OFF)
if(VOIP1511_FUZZ)
  add_subdirectory(tests/fuzz)
  return()
endif()

# The simulated platform is one shared library, so that the plug-in module and
# the harness that loads it see the same simulated handset.
add_library(voip1511_sim SHARED
  testbed/sim/sim_clock.cpp
  testbed/sim/sim_thread.cpp
  testbed/sim/sim_explore.cpp
  testbed/sim/sim_lock.cpp
  testbed/sim/sim_system.cpp
  testbed/sim/sim_hid.cpp
  testbed/sim/sim_faults.cpp
  testbed/handset/sim_handset.cpp
  testbed/handset/handset_model.cpp
)
target_include_directories(voip1511_sim PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(voip1511_sim PUBLIC Threads::Threads ${CMAKE_DL_LIBS})

# The plug-in module, loadable by the harness: every export, and what they
# need of the layers below.
add_library(voip1511 MODULE)
set_target_properties(voip1511 PROPERTIES PREFIX "" LINKER_LANGUAGE CXX)
target_link_libraries(voip1511 PRIVATE voip1511_exports voip1511_sim)

add_subdirectory(testbed/phone-host)
add_subdirectory(testbed/usb)
if(BUILD_TESTING)
  add_subdirectory(tests)
  if(NOT VOIP1511_SANITIZED)
    add_test(NAME lint_layering COMMAND ${CMAKE_SOURCE_DIR}/tests/lint/layering.sh ${CMAKE_SOURCE_DIR})
    add_test(NAME lint_docs COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/lint/docs.py ${CMAKE_SOURCE_DIR})
    add_test(NAME lint_exit_codes COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/lint/exit_codes.py ${CMAKE_SOURCE_DIR})
    add_test(NAME lint_transitions COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/lint/transitions.py ${CMAKE_SOURCE_DIR})
    add_test(NAME lint_transitions_faults COMMAND ${CMAKE_SOURCE_DIR}/tests/lint/transitions_faults.sh ${CMAKE_SOURCE_DIR})
  endif()
endif()

# The benchmark program, built by the bench preset in a Release tree of its own.
option(VOIP1511_BENCH "Build the benchmark program" OFF)
if(VOIP1511_BENCH)
  add_subdirectory(bench)
endif()
