// Splitting a command line into words, and reading the numbers in them.
#pragma once
#include <string>
#include <vector>

// Splits at blanks. Double quotes keep blanks together and may hold \" and \\;
// an unquoted # ends the line. False, with the reason, for an unclosed quote.
bool SplitCommandLine(const std::string& line, std::vector<std::string>& words, std::string& error);

// A whole decimal number with an optional sign, within int.
bool ParseInt(const std::string& text, int& value);

// A whole decimal number from 0 up, within unsigned.
bool ParseUnsigned(const std::string& text, unsigned& value);
