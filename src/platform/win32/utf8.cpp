/*
 * Converts in two passes: the first asks the system for the size, the second fills a string of
 * exactly that size. The public functions differ in the flag they hand to the two helpers. The
 * strict ones pass the helper's verdict on, while the plain ones drop it, so a conversion that
 * fails there shows as an empty string.
 */
#include "platform/win32/utf8.h"

#include <windows.h>

#include <string.h>

namespace {

// flags: MB_ERR_INVALID_CHARS to fail on bad text, 0 to replace it.
bool ToWide(const char* text, int length, DWORD flags, std::wstring* wide)
{
    wide->clear();
    // The system call takes a length of 0 as an error, so empty text is settled here as a success.
    if (length == 0)
        return true;
    // With an explicit length no terminator is counted: the three bytes of a euro sign give a size
    // of 1.
    int size = MultiByteToWideChar(CP_UTF8, flags, text, length, NULL, 0);
    if (size <= 0)
        return false;
    wide->assign(size_t(size), L'\0');
    if (MultiByteToWideChar(CP_UTF8, flags, text, length, &(*wide)[0], size) != size) {
        wide->clear();
        return false;
    }
    return true;
}

// flags: WC_ERR_INVALID_CHARS to fail on bad text, 0 to replace it.
bool ToUtf8(const std::wstring& text, DWORD flags, std::string* utf8)
{
    utf8->clear();
    if (text.empty())
        return true;
    int length = int(text.size());
    int size = WideCharToMultiByte(CP_UTF8, flags, text.data(), length, NULL, 0, NULL, NULL);
    if (size <= 0)
        return false;
    utf8->assign(size_t(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, flags, text.data(), length, &(*utf8)[0], size, NULL, NULL) != size) {
        utf8->clear();
        return false;
    }
    return true;
}

} // namespace

bool ExactWideFromUtf8(const char* text, std::wstring* wide)
{
    return ToWide(text, int(strlen(text)), MB_ERR_INVALID_CHARS, wide);
}

bool ExactUtf8FromWide(const std::wstring& text, std::string* utf8)
{
    return ToUtf8(text, WC_ERR_INVALID_CHARS, utf8);
}

std::wstring WideFromUtf8(const std::string& text)
{
    std::wstring wide;
    ToWide(text.data(), int(text.size()), 0, &wide);
    return wide;
}

std::string Utf8FromWide(const std::wstring& text)
{
    std::string utf8;
    ToUtf8(text, 0, &utf8);
    return utf8;
}
