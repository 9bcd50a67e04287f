// A modal information box with an OK button. README.md beside this file says
// what "blocks" means.
#pragma once

// Shows text under caption, owned by the window `owner` (its handle, or null
// for none). Returns the box's result (IDOK, 1), or 0 when no box could be
// shown. Blocks the calling thread until the user closes the box. Caller: a
// host thread in ShowSettings or SomeFunction. Win32: MessageBoxA with MB_OK |
// MB_ICONINFORMATION.
int PlatformMessageBoxShow(void* owner, const char* text, const char* caption);
