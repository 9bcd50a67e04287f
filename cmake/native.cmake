# Native build: the logic over the simulated platform, with GoogleTest.
include(cmake/sources.cmake)

find_package(Threads REQUIRED)
find_package(jsoncpp CONFIG REQUIRED)
if(TARGET JsonCpp::JsonCpp)
  set(JSONCPP_TARGET JsonCpp::JsonCpp)
else()
  set(JSONCPP_TARGET jsoncpp_lib)
endif()

# The simulated platform is one shared library, so that the plug-in module and
# the harness that loads it see the same simulated handset.
add_library(voip1511_sim SHARED
  platform/sim/sim_clock.cpp
  platform/sim/sim_thread.cpp
  platform/sim/sim_lock.cpp
  platform/sim/sim_system.cpp
  platform/sim/sim_hid.cpp
  platform/sim/sim_faults.cpp
  simhandset/sim_handset.cpp
  ${HANDSET_MODEL_SOURCES}
)
target_include_directories(voip1511_sim PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(voip1511_sim PUBLIC Threads::Threads ${CMAKE_DL_LIBS})

add_library(voip1511_logic STATIC ${LOGIC_SOURCES})
target_include_directories(voip1511_logic PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(voip1511_logic PUBLIC voip1511_sim ${JSONCPP_TARGET})

# The plug-in module, loadable by the harness.
add_library(voip1511 MODULE ${LOGIC_SOURCES})
set_target_properties(voip1511 PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden)
target_include_directories(voip1511 PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(voip1511 PRIVATE voip1511_sim ${JSONCPP_TARGET})

add_subdirectory(tools/phone-host)
if(BUILD_TESTING)
  add_subdirectory(tests)
endif()

# libFuzzer targets, built by the fuzz preset (clang) only.
option(VOIP1511_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
if(VOIP1511_FUZZ)
  add_subdirectory(tests/fuzz)
endif()

# The benchmark program, built by ./run bench in a Release tree of its own.
option(VOIP1511_BENCH "Build the benchmark program" OFF)
if(VOIP1511_BENCH)
  add_subdirectory(bench)
endif()
