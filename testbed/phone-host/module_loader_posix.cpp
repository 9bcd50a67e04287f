/*
 * Loads the plug-in and finds its exports through the dlopen family of calls.
 */
#include "module_loader.h"

#include <dlfcn.h>

ModuleHandle LoadModule(const std::string& path, std::string& error)
{
    // RTLD_NOW makes unresolved functions fail here, not in the middle of a later call.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* reason = dlerror();
        error = reason ? reason : "dlopen failed";
    }
    return module;
}

void* FindExport(ModuleHandle module, const char* name)
{
    return dlsym(module, name);
}

void UnloadModule(ModuleHandle module)
{
    if (module)
        dlclose(module);
}
