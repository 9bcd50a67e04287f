# Win32 build: the real plug-in DLL, the 32-bit harness and the tests run under Wine.
find_package(jsoncpp CONFIG REQUIRED)
if(TARGET jsoncpp_static)
  set(JSONCPP_TARGET jsoncpp_static)
else()
  set(JSONCPP_TARGET JsonCpp::JsonCpp)
endif()

# The same commit gives the same bytes wherever it is built: no build paths
# in the objects (debug information and __FILE__ name files relative to the
# tree) and no link time in the PE header.
add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=>
  $<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}=.>)
# The compiler names its working folder as the system gives it, with any link
# on the way resolved: that form too, when the tree was reached through one.
file(REAL_PATH ${CMAKE_SOURCE_DIR} VOIP1511_REAL_SOURCE_DIR)
file(REAL_PATH ${CMAKE_BINARY_DIR} VOIP1511_REAL_BINARY_DIR)
if(NOT VOIP1511_REAL_SOURCE_DIR STREQUAL CMAKE_SOURCE_DIR)
  add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${VOIP1511_REAL_SOURCE_DIR}/=>)
endif()
if(NOT VOIP1511_REAL_BINARY_DIR STREQUAL CMAKE_BINARY_DIR)
  add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${VOIP1511_REAL_BINARY_DIR}=.>)
endif()
add_link_options(-Wl,--no-insert-timestamp)

# The release build (./run package) keeps debug information, which the
# packaging splits off into the symbols archive; the code is the same.
option(VOIP1511_RELEASE "Build with debug information for the symbols archive" OFF)
if(VOIP1511_RELEASE)
  add_compile_options($<$<COMPILE_LANGUAGE:C,CXX>:-g>)
endif()

# windres hands its include folders to the preprocessor through the shell
# without quoting an apostrophe, so a tree in such a folder could not build:
# the C compiler preprocesses (CMake quotes its arguments), windres only
# compiles the result.
if(MINGW)
  set(CMAKE_RC_COMPILE_OBJECT
    "<CMAKE_C_COMPILER> -E -xc -DRC_INVOKED <DEFINES> <INCLUDES> -o <OBJECT>.i <SOURCE>"
    "<CMAKE_RC_COMPILER> --preprocessor=cat -O coff <OBJECT>.i <OBJECT>")
endif()

# The Windows API as every target of this tree compiles against it, linked
# into each target made from here on. mingw's C99 printf: vsnprintf returns
# the full length and always terminates.
add_library(voip1511_win32_api INTERFACE)
target_compile_definitions(voip1511_win32_api INTERFACE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601
  $<$<BOOL:${MINGW}>:__USE_MINGW_ANSI_STDIO=1>)
link_libraries(voip1511_win32_api)

include(cmake/layers.cmake)

# The Win32 back end of every platform service. Objects, not an archive, so
# that whichever layer needs a service finds it, in whatever order they link.
add_library(voip1511_platform_win32 OBJECT
  src/platform/win32/thread.cpp
  src/platform/win32/clock.cpp
  src/platform/win32/lock.cpp
  src/platform/win32/local_time.cpp
  src/platform/win32/module_path.cpp
  src/platform/win32/message_box.cpp
  src/platform/win32/named_object.cpp
  src/platform/win32/hid.cpp
  src/platform/win32/files.cpp
  src/platform/win32/utf8.cpp
)
target_include_directories(voip1511_platform_win32 PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(voip1511_platform_win32 PUBLIC setupapi hid user32)

# The clock alone, for the test equipment that times with it but links no
# other platform service.
add_library(voip1511_clock_win32 OBJECT src/platform/win32/clock.cpp)
target_include_directories(voip1511_clock_win32 PUBLIC ${CMAKE_SOURCE_DIR}/src)

# The DLL: every export from the .def file, the version resource, and the
# compiler's runtime linked statically, so that it needs only system DLLs.
add_library(voip1511 SHARED src/plugin/exports/phone.def src/plugin/exports/phone.rc)
set_target_properties(voip1511 PROPERTIES PREFIX "" LINKER_LANGUAGE CXX)
target_include_directories(voip1511 PRIVATE ${VOIP1511_VERSION_INCLUDE_DIR})
target_link_libraries(voip1511 PRIVATE voip1511_exports voip1511_platform_win32)
if(MINGW)
  target_link_options(voip1511 PRIVATE -static-libgcc -static-libstdc++ -static -Wl,--enable-stdcall-fixup)
endif()

# The user's program, voip1511-check.exe: the handset check and the ring-tone
# chooser, over the plug-in's exports, the product's own HidDevice and the
# platform's HID service. Of the back end only the HID service, the clock and
# the UTF-8 pair: the rest would bring user32 for nothing.
# Its parts are a library, so that a test rig can run them beside its
# emulated handset.
add_library(voip1511_check_parts STATIC
  src/check/dll_file.cpp
  src/check/handset_check.cpp
  src/check/hid_list.cpp
  src/check/key_names.cpp
  src/check/loaded_dll.cpp
  src/check/ring_tone.cpp
  src/check/settings_place.cpp
  src/check/settings_read.cpp
  src/check/softphones.cpp
  src/check/text_out.cpp
)
target_include_directories(voip1511_check_parts PUBLIC ${CMAKE_SOURCE_DIR}/src ${VOIP1511_VERSION_INCLUDE_DIR})
# The plug-in's state layer for the settings file's name and text and the
# in-use name: one rule, the plug-in's own.
target_link_libraries(voip1511_check_parts PUBLIC voip1511_hid voip1511_state)
# Objects, linked by each program itself, after the layers that call them.
add_library(voip1511_check_platform OBJECT
  src/platform/win32/hid.cpp
  src/platform/win32/clock.cpp
  src/platform/win32/named_object.cpp
  src/platform/win32/lock.cpp
  src/platform/win32/files.cpp
  src/platform/win32/module_path.cpp
  src/platform/win32/utf8.cpp
)
target_include_directories(voip1511_check_platform PUBLIC ${CMAKE_SOURCE_DIR}/src)
# Each program that links these brings hid.dll and setupapi.dll itself: the
# user's program delay-loaded (below), a test rig imported as usual.

# hid.dll and setupapi.dll are not among the system's known DLLs: imported
# as usual, Windows would take them from the program's folder first (a
# Downloads folder), before the program could say where from. Delay-loaded,
# they come once it has said: the system folder only (main.cpp). Their
# delay-load import libraries, from every function of the usual ones.
set(VOIP1511_DELAY_LIBS)
foreach(system_dll hid setupapi)
  set(delay_lib ${CMAKE_BINARY_DIR}/delayload/lib${system_dll}_delay.a)
  add_custom_command(OUTPUT ${delay_lib} ${delay_lib}.undefined
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DDLLTOOL=${CMAKE_DLLTOOL} -DDLL=${system_dll}
      -DIMPORT_LIB=${CMAKE_FIND_ROOT_PATH}/lib/lib${system_dll}.a -DOUT=${delay_lib}
      -P ${CMAKE_SOURCE_DIR}/cmake/delay_import.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/delay_import.cmake
    COMMENT "Delay-load import library of ${system_dll}.dll"
    VERBATIM)
  list(APPEND VOIP1511_DELAY_LIBS ${delay_lib})
  list(APPEND VOIP1511_DELAY_OPTIONS -Wl,@${delay_lib}.undefined)
endforeach()
add_custom_target(voip1511_delay_libs DEPENDS ${VOIP1511_DELAY_LIBS})
add_executable(voip1511-check src/check/main.cpp src/check/voip1511-check.rc)
set_source_files_properties(src/check/voip1511-check.rc PROPERTIES
  COMPILE_DEFINITIONS VOIP1511_CHECK_MANIFEST="${CMAKE_SOURCE_DIR}/src/check/voip1511-check.manifest"
  OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/src/check/voip1511-check.manifest)
add_dependencies(voip1511-check voip1511_delay_libs)
target_link_libraries(voip1511-check PRIVATE voip1511_check_parts voip1511_check_platform ${VOIP1511_DELAY_LIBS}
  delayimp)
target_link_options(voip1511-check PRIVATE ${VOIP1511_DELAY_OPTIONS})
if(MINGW)
  # wmain: the arguments as the system's UTF-16, folders of any script.
  target_link_options(voip1511-check PRIVATE -municode -static-libgcc -static-libstdc++ -static)
endif()

# What the release ships: tests/lint/ship.py holds each to src/, over the
# CMake file API's view of this tree.
set(VOIP1511_SHIPPED voip1511 voip1511-check)
# The release build keeps each one's linker map: the packaging reads from it
# which runtime parts the binary carries, for the third-party notices.
if(VOIP1511_RELEASE)
  foreach(shipped ${VOIP1511_SHIPPED})
    target_link_options(${shipped} PRIVATE -Wl,-Map=${CMAKE_BINARY_DIR}/${shipped}.map)
  endforeach()
endif()
file(WRITE ${CMAKE_BINARY_DIR}/.cmake/api/v1/query/codemodel-v2 "")

add_subdirectory(testbed/driver)
add_subdirectory(testbed/phone-host)
if(BUILD_TESTING)
  # One Wine session for every test of the tree (ctest --preset win32 on its
  # own, or ./run test): the X display, the prefix build/wineprefix with one
  # persistent wineserver and the virtual handset driver, started before the
  # first test that needs them and stopped after the last.
  add_test(NAME wine_session_start COMMAND ${CMAKE_SOURCE_DIR}/tools/wine-session start $<TARGET_FILE:handset-driver>)
  set_tests_properties(wine_session_start PROPERTIES FIXTURES_SETUP wine_session TIMEOUT 300 RESOURCE_LOCK wine)
  add_test(NAME wine_session_stop COMMAND ${CMAKE_SOURCE_DIR}/tools/wine-session stop)
  set_tests_properties(wine_session_stop PROPERTIES FIXTURES_CLEANUP wine_session TIMEOUT 60 RESOURCE_LOCK wine)
  # Called at the end of each folder of Win32 tests: every test there runs
  # inside the session.
  function(voip1511_tests_need_wine_session)
    get_property(tests DIRECTORY PROPERTY TESTS)
    if(tests)
      set_tests_properties(${tests} PROPERTIES FIXTURES_REQUIRED wine_session)
    endif()
  endfunction()

  add_test(NAME lint_ship COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/lint/ship.py
    ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${VOIP1511_SHIPPED})

  add_subdirectory(tests/win32)
  add_subdirectory(tests/usb)
  add_subdirectory(testbed/pipe)
endif()
