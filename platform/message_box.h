// A modal information box with an OK button.
#pragma once

// owner: the parent window handle, or null. Returns the box's result.
int PlatformMessageBoxShow(void* owner, const char* text, const char* caption);
