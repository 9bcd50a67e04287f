// UTF-8 and the system's UTF-16, both ways, for the Win32 back end and the
// user's program (src/check/), under two rules that the names tell apart:
// - Exact...: for paths and names the system acts on. Text that is not valid
//   in its encoding fails, so it never names another file than the one meant.
// - The plain ones: for words to show. Whatever is not valid becomes U+FFFD,
//   so a line always shows, and a device's odd string is shown as it can be.
#pragma once
#include <stddef.h>

#include <string>

// False, with *wide empty, when text is not valid UTF-8.
bool ExactWideFromUtf8(const char* text, std::wstring* wide);
// False, with *utf8 empty, when text holds a lone surrogate.
bool ExactUtf8FromWide(const std::wstring& text, std::string* utf8);

std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);
