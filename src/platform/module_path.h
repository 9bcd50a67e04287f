// The file name of a loaded module.
#pragma once
#include <string>

// The full path, in UTF-8, of the module whose image holds `addressInModule`.
// False, with `path` empty, when it cannot be had whole: a cut path names
// another file. The caller passes an address of its own, so the answer is the
// plug-in's module and not the one this function lives in. Win32:
// VirtualQuery for the image's base, then GetModuleFileNameW. Two host threads
// may ask at once.
bool PlatformModuleFileName(const void* addressInModule, std::string* path);
