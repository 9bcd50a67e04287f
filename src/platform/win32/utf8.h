// UTF-8 and the system's UTF-16, for paths.
#pragma once
#include <string>

// Both give an empty text when the input is not valid in its encoding.
std::wstring WideFromUtf8(const char* text);
std::string Utf8FromWide(const wchar_t* text, size_t length);
