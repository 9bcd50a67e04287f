// The plug-in's file looked at before Windows is asked to load it, so that a
// wrong file gets a sentence a user understands rather than a loader error.
#pragma once
#include <string>

// The plain names a host calls, every one of which the plug-in exports.
extern const char* const kPluginExports[];
extern const unsigned kPluginExportCount;

// True when the file is a 32-bit x86 DLL that exports them all; otherwise
// false with the sentence that says what is wrong with it.
bool LooksLikeThePlugin(const std::wstring& path, std::string& problem);
