// Loading the plug-in module and finding its exports: dlopen natively,
// LoadLibraryA on Windows.
#pragma once
#include <string>

typedef void* ModuleHandle;

// Null on failure, with the system's reason in error.
ModuleHandle LoadModule(const std::string& path, std::string& error);

// The address of an export by its plain name, null when there is none.
void* FindExport(ModuleHandle module, const char* name);

void UnloadModule(ModuleHandle module);
