# Win32 build: the real plug-in DLL, the 32-bit harness and the tests run under Wine.
include(cmake/sources.cmake)

find_package(jsoncpp CONFIG REQUIRED)
if(TARGET jsoncpp_static)
  set(JSONCPP_TARGET jsoncpp_static)
else()
  set(JSONCPP_TARGET JsonCpp::JsonCpp)
endif()

set(WIN32_PLATFORM_SOURCES
  platform/win32/thread.cpp
  platform/win32/lock.cpp
  platform/win32/local_time.cpp
  platform/win32/module_path.cpp
  platform/win32/message_box.cpp
  platform/win32/hid.cpp
  platform/win32/files.cpp
  platform/win32/utf8.cpp
)

add_library(voip1511_logic STATIC ${LOGIC_SOURCES} ${WIN32_PLATFORM_SOURCES})
target_include_directories(voip1511_logic PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_definitions(voip1511_logic PUBLIC WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
if(MINGW)
  # C99 printf semantics (vsnprintf returns the full length and always terminates).
  target_compile_definitions(voip1511_logic PUBLIC __USE_MINGW_ANSI_STDIO=1)
endif()
target_link_libraries(voip1511_logic PUBLIC ${JSONCPP_TARGET} setupapi hid user32)

add_library(voip1511 SHARED plugin/phone.def plugin/phone.rc)
set_target_properties(voip1511 PROPERTIES PREFIX "" LINKER_LANGUAGE CXX)
target_link_libraries(voip1511 PRIVATE voip1511_logic)
if(MINGW)
  # Link the whole logic so the .def file finds every export, and the
  # compiler's runtime statically: the DLL must need only system DLLs.
  target_link_options(voip1511 PRIVATE -static-libgcc -static-libstdc++ -static
    -Wl,--enable-stdcall-fixup)
endif()

add_subdirectory(simhandset/driver)
add_subdirectory(tools/phone-host)
if(BUILD_TESTING)
  add_subdirectory(tests/win32)
  add_subdirectory(simhandset/win32)
endif()
