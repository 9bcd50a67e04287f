// The information box on Win32.
#include "platform/message_box.h"

#include <windows.h>

int PlatformMessageBoxShow(void* owner, const char* text, const char* caption)
{
    return MessageBoxA(static_cast<HWND>(owner), text, caption, MB_OK | MB_ICONINFORMATION);
}
