// A modal information box with an OK button.
#pragma once

// MessageBoxA with MB_OK | MB_ICONINFORMATION. owner: the parent window
// handle, or null. Blocks until the user closes the box; returns its result
// (IDOK, 1), or 0 when no box could be shown.
int PlatformMessageBoxShow(void* owner, const char* text, const char* caption);
