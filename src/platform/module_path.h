// The file name of a loaded module. README.md beside this file says what
// "blocks" means.
#pragma once
#include <string>

// True with the full path, in UTF-8, of the module whose image holds
// `addressInModule`; false, with `path` empty, when it cannot be had whole: a
// cut path names another file. The caller passes an address of its own
// (&customConf), so the answer is the plug-in's module and not the one this
// function lives in. May throw std::bad_alloc while it builds the string; the
// settings exports catch it. Blocks (briefly, on the loader). Caller: host
// threads in GetPhoneSettings and SavePhoneSettings, possibly two at once, and
// the comm thread.
// Win32: VirtualQuery for the image's allocation base (the module handle),
// then GetModuleFileNameW with a buffer doubled until the name fits (up to
// 32768 characters), then UTF-8. Natively: dladdr.
bool PlatformModuleFileName(const void* addressInModule, std::string* path);
