#include "plugin/in_use.h"

#include <stdint.h>
#include <stdio.h>

#include "platform/atomic.h"
#include "platform/files.h"
#include "platform/named_object.h"
#include "plugin/settings.h"

namespace {

PlatformAtomic<void*> held{nullptr};

} // namespace

std::string InUseName(const std::string& modulePath)
{
    // The file itself, not its spelling: the host may have loaded it by its
    // short name or through a linked folder, and the check is given another.
    std::string identity;
    bool file = PlatformFileIdentity(modulePath.c_str(), &identity);
    const std::string& key = file ? identity : modulePath;
    // FNV-1a, 64 bits: a key of any length in a name of fixed length.
    uint64_t hash = 14695981039346656037ull;
    for (char c : key) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 'a' && byte <= 'z')
            byte = static_cast<unsigned char>(byte - 'a' + 'A');
        hash = (hash ^ byte) * 1099511628211ull;
    }
    char name[48];
    snprintf(name, sizeof name, "voip1511-in-use-%s%016llx", file ? "" : "path-",
             static_cast<unsigned long long>(hash));
    return name;
}

std::string ThisModuleInUseName()
{
    try {
        std::string path = GetModulePath();
        return path.empty() ? std::string() : InUseName(path);
    } catch (...) {
        return std::string(); // out of memory: the check cannot tell, the host loses nothing
    }
}

void MarkInUse(const std::string& name)
{
    if (name.empty() || held.load())
        return;
    try {
        void* object = PlatformNamedObjectCreate(name.c_str());
        void* none = nullptr;
        if (object && !held.compare_exchange_strong(none, object))
            PlatformNamedObjectClose(object); // another thread's Connect was first
    } catch (...) {
        // Out of memory: the check cannot tell, the host loses nothing.
    }
}

void UnmarkInUse()
{
    PlatformNamedObjectClose(held.exchange(nullptr));
}
