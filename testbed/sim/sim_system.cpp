// Local time, module path, message boxes, named objects and files of the simulated
// platform. Files are counted while open, and an open one cannot be replaced
// or removed, as on Windows.
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <map>
#include <mutex>

#include "platform/files.h"
#include "platform/local_time.h"
#include "platform/message_box.h"
#include "platform/module_path.h"
#include "platform/named_object.h"
#include "testbed/sim/sim_explore.h"
#include "testbed/sim/sim_faults.h"
#include "testbed/sim/sim_internal.h"
#include "testbed/sim/sim_system.h"

namespace {

// Answers the platform's small system calls from state that tests can set beforehand and inspect
// afterwards. The setters and counters in namespace sim and the Platform functions meet in the
// variables below, which systemMutex guards; it is a separate lock from the world lock. Pinned
// values stay until another setter replaces them, so they carry over from one test to the next in
// the same process. Real time, paths and files come from the host's C library.
std::mutex systemMutex;
enum class TimeSource { Real, Pinned, Missing } timeSource = TimeSource::Real;
LocalClockTime pinnedTime = {0, 0, 0};
// Empty means that dladdr is asked instead; modulePathMissing overrides both.
std::string pinnedModulePath;
bool modulePathMissing = false;
std::vector<sim::MessageBoxCall> messageBoxCalls;
std::map<FILE*, std::string> openFiles; // with the path each was opened by
// Each handle given out, with its object's name; an object is there while
// one of them is.
std::map<int, std::string> namedHandles;
// Starts at 1, so that no handle turns into a null pointer, and counts up without reusing closed
// numbers, so that a second close of a handle is noticed.
int nextNamedHandle = 1;

// The caller holds systemMutex. Paths are compared as text, exactly as PlatformFileOpen was given
// them.
bool OpenByPathLocked(const char* path)
{
    for (const auto& entry : openFiles)
        if (entry.second == path)
            return true;
    return false;
}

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
    // Any path set here, even an empty one, ends the missing state.
    modulePathMissing = false;
}

void SetModulePathMissing()
{
    std::lock_guard<std::mutex> guard(systemMutex);
    modulePathMissing = true;
}

std::vector<MessageBoxCall> MessageBoxCalls()
{
    std::lock_guard<std::mutex> guard(systemMutex);
    return messageBoxCalls;
}

void ClearMessageBoxCalls()
{
    std::lock_guard<std::mutex> guard(systemMutex);
    messageBoxCalls.clear();
}

int OpenFileCount()
{
    std::lock_guard<std::mutex> guard(systemMutex);
    return int(openFiles.size());
}

} // namespace sim

bool PlatformLocalTimeNow(LocalClockTime* out)
{
    std::lock_guard<std::mutex> guard(systemMutex);
    if (timeSource == TimeSource::Pinned) {
        *out = pinnedTime;
        return true;
    }
    if (timeSource == TimeSource::Missing)
        return false;
    // PlatformLocalTimeAt must not take systemMutex: it is called with it held, and std::mutex is
    // not recursive.
    return PlatformLocalTimeAt(int64_t(time(nullptr)), out);
}

bool PlatformLocalTimeAt(int64_t secondsSince1970, LocalClockTime* out)
{
    time_t moment = time_t(secondsSince1970);
    struct tm local;
    if (!localtime_r(&moment, &local))
        return false;
    *out = LocalClockTime{local.tm_hour, local.tm_min, local.tm_sec};
    return true;
}

bool PlatformModuleFileName(const void* addressInModule, std::string* path)
{
    // Before systemMutex is taken: this call can wait for the loader lock, and a thread waiting
    // here with the mutex would block all other users of this state.
    sim::LoaderCall("PlatformModuleFileName"); // GetModuleFileName takes the loader lock
    // Cleared first, so that each failure below leaves an empty path.
    path->clear();
    std::lock_guard<std::mutex> guard(systemMutex);
    if (modulePathMissing)
        return false;
    if (!pinnedModulePath.empty()) {
        *path = pinnedModulePath;
        return true;
    }
    Dl_info info;
    if (!dladdr(addressInModule, &info) || !info.dli_fname || !*info.dli_fname)
        return false;
    *path = info.dli_fname;
    return true;
}

int PlatformMessageBoxShow(void* owner, const char* text, const char* caption)
{
    std::lock_guard<std::mutex> guard(systemMutex);
    // A std::string cannot be built from null, so a null text or caption is recorded as empty.
    messageBoxCalls.push_back(sim::MessageBoxCall{owner, text ? text : "", caption ? caption : ""});
    return kIdOk;
}

void* PlatformNamedObjectCreate(const char* name)
{
    int handle;
    {
        // Held only for this inner block, so that a thread stopped at the note below does not keep
        // the mutex.
        std::lock_guard<std::mutex> guard(systemMutex);
        handle = nextNamedHandle++;
        namedHandles[handle] = name;
    }
    // For the explorer's checks: a thread ended from outside right after this
    // leaves the object open, as Windows leaves any handle of such a thread.
    sim::explore::Note("named object made");
    return reinterpret_cast<void*>(static_cast<intptr_t>(handle));
}

void PlatformNamedObjectClose(void* object)
{
    if (!object)
        return;
    std::lock_guard<std::mutex> guard(systemMutex);
    if (!namedHandles.erase(static_cast<int>(reinterpret_cast<intptr_t>(object))))
        sim::RecordFault("PlatformNamedObjectClose on a handle that is not open");
}

// An object lives as long as its last handle: if "A" is created twice as handles 1 and 2, closing
// 1 still gives true, and closing 2 then gives false.
bool PlatformNamedObjectExists(const char* name)
{
    std::lock_guard<std::mutex> guard(systemMutex);
    for (const auto& entry : namedHandles)
        if (entry.second == name)
            return true;
    return false;
}

int sim::NamedObjectHandleCount()
{
    std::lock_guard<std::mutex> guard(systemMutex);
    return int(namedHandles.size());
}

FILE* PlatformFileOpen(const char* path, const char* mode)
{
    std::lock_guard<std::mutex> guard(systemMutex);
    // Opened under the mutex, so that no replace or remove can come between the opening and its
    // entry in openFiles.
    FILE* file = fopen(path, mode);
    if (file)
        openFiles[file] = path;
    return file;
}

bool PlatformFileClose(FILE* file)
{
    std::lock_guard<std::mutex> guard(systemMutex);
    // Looked up before fclose, which must not be given a stream already closed. The entry goes
    // even if fclose then reports an error, as the stream is unusable either way.
    if (!openFiles.erase(file)) {
        sim::RecordFault("PlatformFileClose on a file that is not open");
        return false;
    }
    return fclose(file) == 0;
}

bool PlatformFileReplace(const char* from, const char* to)
{
    std::lock_guard<std::mutex> guard(systemMutex);
    // Windows opens files without FILE_SHARE_DELETE: neither may be open.
    if (OpenByPathLocked(from) || OpenByPathLocked(to))
        return false;
    // An existing target is replaced in one step, and a missing one is no error.
    return rename(from, to) == 0;
}

bool PlatformFileRemove(const char* path)
{
    std::lock_guard<std::mutex> guard(systemMutex);
    if (OpenByPathLocked(path))
        return false;
    return remove(path) == 0;
}

// The identity is device and inode, so two paths to one file give the same text. The colon keeps
// pairs apart: device 1 with inode 23 gives "1:23", device 12 with inode 3 gives "12:3". On
// failure the identity is left empty.
bool PlatformFileIdentity(const char* path, std::string* identity)
{
    identity->clear();
    struct stat info;
    if (stat(path, &info) != 0)
        return false;
    *identity = std::to_string(static_cast<unsigned long long>(info.st_dev)) + ":" +
                std::to_string(static_cast<unsigned long long>(info.st_ino));
    return true;
}
