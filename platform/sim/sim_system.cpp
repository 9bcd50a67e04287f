// Local time, module path, message boxes and file replacement of the
// simulated platform.
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <mutex>

#include "platform/file_replace.h"
#include "platform/local_time.h"
#include "platform/message_box.h"
#include "platform/module_path.h"
#include "platform/sim/sim_system.h"

namespace {

// Held by each function here that touches the state below, so a setting can change while another
// thread asks.
std::mutex systemMutex;
enum class TimeSource { Real, Pinned, Missing } timeSource = TimeSource::Real;
LocalClockTime pinnedTime = {0, 0, 0};
// Empty means that no path is pinned and QueryModuleFileName asks the loader.
std::string pinnedModulePath;
std::vector<sim::MessageBoxCall> messageBoxCalls;

const int kIdOk = 1;

} // namespace

namespace sim {

void SetLocalTime(int hour, int minute, int second)
{
    std::lock_guard<std::mutex> guard(systemMutex);
    timeSource = TimeSource::Pinned;
    pinnedTime = LocalClockTime{hour, minute, second};
}

void SetLocalTimeMissing()
{
    std::lock_guard<std::mutex> guard(systemMutex);
    timeSource = TimeSource::Missing;
}

void UseRealLocalTime()
{
    std::lock_guard<std::mutex> guard(systemMutex);
    timeSource = TimeSource::Real;
}

void SetModulePath(const std::string& path)
{
    std::lock_guard<std::mutex> guard(systemMutex);
    pinnedModulePath = path;
}

std::vector<MessageBoxCall> MessageBoxCalls()
{
    std::lock_guard<std::mutex> guard(systemMutex);
    // The copy is made under the guard, so the caller can walk it while new calls are recorded.
    return messageBoxCalls;
}

void ClearMessageBoxCalls()
{
    std::lock_guard<std::mutex> guard(systemMutex);
    messageBoxCalls.clear();
}

} // namespace sim

bool GetLocalClockTime(LocalClockTime* out)
{
    std::lock_guard<std::mutex> guard(systemMutex);
    if (timeSource == TimeSource::Pinned) {
        *out = pinnedTime;
        return true;
    }
    if (timeSource == TimeSource::Missing)
        return false;
    time_t now = time(nullptr);
    struct tm local;
    // localtime_r fills this call's own struct, where localtime would share one between threads.
    if (!localtime_r(&now, &local))
        return false;
    *out = LocalClockTime{local.tm_hour, local.tm_min, local.tm_sec};
    return true;
}

void QueryModuleFileName(const void* addressInModule, char* buffer, size_t size)
{
    if (size == 0)
        return;
    // Set first, so that a failed lookup leaves an empty text.
    buffer[0] = '\0';
    std::lock_guard<std::mutex> guard(systemMutex);
    // Points into pinnedModulePath, so the guard must be held until the copy is done.
    const char* path = pinnedModulePath.c_str();
    Dl_info info;
    if (pinnedModulePath.empty()) {
        if (!dladdr(addressInModule, &info) || !info.dli_fname)
            return;
        path = info.dli_fname;
    }
    strncpy(buffer, path, size - 1);
    // strncpy writes no zero when the path fills its size - 1 bytes: with size 5, /a/b.so is cut
    // to /a/b and ended here.
    buffer[size - 1] = '\0';
}

int ShowInformationBox(void* owner, const char* text, const char* caption)
{
    std::lock_guard<std::mutex> guard(systemMutex);
    // No box appears and nothing waits. Null becomes an empty text, since a std::string cannot be
    // built from a null pointer.
    messageBoxCalls.push_back(sim::MessageBoxCall{owner, text ? text : "", caption ? caption : ""});
    return kIdOk;
}

bool MoveFileOver(const char* from, const char* to)
{
    // POSIX rename replaces an existing target, but fails across file systems.
    return rename(from, to) == 0;
}
