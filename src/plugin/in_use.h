// While the host has the plug-in connected (its comm thread runs), a named
// object of the session says so, named after the module's own file, whatever
// path it was loaded by: voip1511-check looks for it and will not drive the
// handset or choose a ring tone beside a softphone that would undo it. The
// host sees nothing of it.
#pragma once
#include <string>

// The object's name for the module at modulePath (UTF-8): "voip1511-in-use-"
// and a hash of the file's identity, the same for every spelling of its path;
// where the file cannot be asked, "path-" and a hash of the path, ASCII
// letters taken as capitals, as Windows compares file names.
std::string InUseName(const std::string& modulePath);

// The name for this module, or empty when its path cannot be had. Asks the
// loader for the module's file, which takes the loader lock: the comm thread
// asks before its first step, while a Disconnect that holds the lock claims
// it instead of waiting for it.
std::string ThisModuleInUseName();
// The comm thread, as each run begins: the object of that name held (once,
// however often it is called). Needs no loader lock.
void MarkInUse(const std::string& name);
// The comm thread, once the run's handset is closed: given up.
void UnmarkInUse();
