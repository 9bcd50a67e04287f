// The file name of a loaded module.
#pragma once
#include <stddef.h>

// Writes the full path of the module whose image holds `addressInModule`, in
// the system's 8-bit character set, into buffer (at most size - 1 bytes; longer
// paths are cut) and always terminates it. An empty text when it cannot be found.
// The caller passes an address of its own, so the answer is the plug-in's
// module and not the one this function lives in.
void QueryModuleFileName(const void* addressInModule, char* buffer, size_t size);
