/*
 * Turns a line of text into words in one pass over its characters, and words into range-checked
 * integers. Both number readers go through ParseLong and then narrow the result, writing to the
 * caller's value only on success.
 */
#include "command_line.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>

bool SplitCommandLine(const std::string& line, std::vector<std::string>& words, std::string& error)
{
    words.clear();
    std::string word;
    // Kept apart from word being empty, so that "" in quotes still counts as a word.
    bool inWord = false;
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
                word += line[++i];
            } else {
                word += c;
            }
            continue;
        }
        // Ends the line even in the middle of a word: ab#c gives the word ab, pushed after the
        // loop.
        if (c == '#')
            break;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '"')
            quoted = true;
        else
            word += c;
    }
    if (quoted) {
        error = "unclosed quote";
        words.clear();
        return false;
    }
    if (inWord)
        words.push_back(word);
    return true;
}

static bool ParseLong(const std::string& text, long long& value)
{
    if (text.empty())
        return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    value = strtoll(begin, &end, 10);
    // strtoll skips leading blanks; words never hold any, but a "+" or "-" alone must fail.
    return errno == 0 && end != begin && *end == '\0';
}

bool ParseInt(const std::string& text, int& value)
{
    long long v = 0;
    if (!ParseLong(text, v) || v < INT_MIN || v > INT_MAX)
        return false;
    value = static_cast<int>(v);
    return true;
}

bool ParseUnsigned(const std::string& text, unsigned& value)
{
    long long v = 0;
    // The sign test also turns away "-0", which the range test would let through.
    if (text[0] == '-' || !ParseLong(text, v) || v < 0 || v > static_cast<long long>(UINT_MAX))
        return false;
    value = static_cast<unsigned>(v);
    return true;
}
