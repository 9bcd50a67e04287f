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

// The comm thread, as each run begins: the module's object held (once,
// however often it is called).
void MarkInUse();
// The comm thread, once the run's handset is closed: given up.
void UnmarkInUse();
