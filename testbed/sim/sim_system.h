// The rest of the simulated platform: local time, module path, message boxes,
// named objects.
#pragma once
#include <string>
#include <vector>

namespace sim {

// Pin the local time that PlatformLocalTimeNow gives, or make it give none.
void SetLocalTime(int hour, int minute, int second);
void SetLocalTimeMissing();
void UseRealLocalTime();

// Pin the module path that PlatformModuleFileName gives (empty: the real one),
// or make it give none, as for a path that cannot be had whole.
void SetModulePath(const std::string& path);
void SetModulePathMissing();

struct MessageBoxCall {
    void* owner;
    std::string text;
    std::string caption;
};
std::vector<MessageBoxCall> MessageBoxCalls();
void ClearMessageBoxCalls();

// Handles of PlatformNamedObjectCreate not yet closed.
int NamedObjectHandleCount();

// Files opened by PlatformFileOpen and not yet closed by PlatformFileClose.
int OpenFileCount();

} // namespace sim
