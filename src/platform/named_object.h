// A named object of the user's session: one program holds it, another asks
// whether it is there. It carries no data and nothing waits on it. README.md
// beside this file says what "at once" means.
#pragma once

// Creates, or opens when another holder has it already, the object `name`
// (ASCII, no backslash). Returns a handle for PlatformNamedObjectClose, or
// null when the system refuses. At once. Caller: the comm thread.
// Win32: CreateMutexW, not owned, under the session's Local\ namespace.
void* PlatformNamedObjectCreate(const char* name);
// Gives a handle of PlatformNamedObjectCreate up; the object goes with its
// last holder. Takes null. At once. Caller: the comm thread; a host thread
// in Connect or Disconnect, for a comm thread ended from outside. Win32:
// CloseHandle.
void PlatformNamedObjectClose(void* object);
// Whether any program of the session holds the object `name` now. At once.
// Caller: voip1511-check (before it drives the handset). Win32: OpenMutexW;
// an object there that this user may not open counts as there.
bool PlatformNamedObjectExists(const char* name);
