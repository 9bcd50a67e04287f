// A hid.dll planted beside voip1511-check.exe, as one lying in a Downloads
// folder would be: loaded, it leaves the file planted-hid-loaded beside
// itself. Its functions answer as a system without HID devices would.
#include <windows.h>

#include <string.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)reserved;
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    wchar_t path[MAX_PATH + 32];
    DWORD n = GetModuleFileNameW(instance, path, MAX_PATH);
    while (n > 0 && path[n - 1] != L'\\')
        --n;
    wcscpy(path + n, L"planted-hid-loaded");
    HANDLE mark = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (mark != INVALID_HANDLE_VALUE)
        CloseHandle(mark);
    return TRUE;
}

BOOLEAN __stdcall HidD_GetAttributes(HANDLE device, void* attributes)
{
    (void)device, (void)attributes;
    return FALSE;
}
BOOLEAN __stdcall HidD_GetFeature(HANDLE device, void* buffer, ULONG length)
{
    (void)device, (void)buffer, (void)length;
    return FALSE;
}
void __stdcall HidD_GetHidGuid(GUID* guid)
{
    memset(guid, 0, sizeof *guid);
}
BOOLEAN __stdcall HidD_GetManufacturerString(HANDLE device, void* buffer, ULONG length)
{
    (void)device, (void)buffer, (void)length;
    return FALSE;
}
BOOLEAN __stdcall HidD_GetProductString(HANDLE device, void* buffer, ULONG length)
{
    (void)device, (void)buffer, (void)length;
    return FALSE;
}
BOOLEAN __stdcall HidD_SetFeature(HANDLE device, void* buffer, ULONG length)
{
    (void)device, (void)buffer, (void)length;
    return FALSE;
}
