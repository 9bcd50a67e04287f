#include "platform/win32/utf8.h"

#include <windows.h>

std::wstring WideFromUtf8(const char* text)
{
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, NULL, 0);
    if (length <= 0)
        return std::wstring();
    std::wstring wide(size_t(length), L'\0');
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, &wide[0], length) != length)
        return std::wstring();
    wide.resize(size_t(length - 1)); // the NUL
    return wide;
}

std::string Utf8FromWide(const wchar_t* text, size_t length)
{
    if (length == 0)
        return std::string();
    int wideLength = int(length);
    int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, wideLength, NULL, 0, NULL, NULL);
    if (size <= 0)
        return std::string();
    std::string out(size_t(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, wideLength, &out[0], size, NULL, NULL) != size)
        return std::string();
    return out;
}
