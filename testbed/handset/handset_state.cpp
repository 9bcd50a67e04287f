/*
 * Compares handset states and turns them into one line of text and back. HandsetStateText writes
 * names and values in a fixed order, with the display quoted and escaped. ParseHandsetState walks
 * the same order with one position that Word and Unquote advance, and copies its local result out
 * once the whole line has matched. A field added to the type has to be added to the comparison,
 * the writer and the parser alike.
 */
#include "testbed/handset/handset_state.h"

#include <stdio.h>
#include <stdlib.h>

namespace {

std::string Quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        // Unsigned, so that byte 0xE9 is written \xE9; a negative char would widen to more digits
        // than Unquote reads.
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\') {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

int HexDigit(char c)
{
    // Upper case only, which is what Quoted writes; a lower-case digit makes the line malformed.
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The quoted text at *at, which moves past its closing quote.
bool Unquote(const std::string& line, size_t* at, std::string* text)
{
    size_t i = *at;
    if (i >= line.size() || line[i] != '"')
        return false;
    std::string out;
    for (++i; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') {
            *at = i + 1;
            *text = out;
            return true;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        // An escape takes four characters, so the last digit at i + 3 must still lie inside the
        // line.
        if (i + 3 >= line.size() || line[i + 1] != 'x')
            return false;
        int high = HexDigit(line[i + 2]), low = HexDigit(line[i + 3]);
        if (high < 0 || low < 0)
            return false;
        out += char(high * 16 + low);
        // The loop's own step then moves past the second digit.
        i += 3;
    }
    return false;
}

// The next word at *at, skipping one space before it.
bool Word(const std::string& line, size_t* at, std::string* word)
{
    // At position 0 no space is expected, later exactly one: a second space gives an empty word
    // and fails below.
    size_t i = *at;
    if (i > 0) {
        if (i >= line.size() || line[i] != ' ')
            return false;
        ++i;
    }
    size_t end = line.find(' ', i);
    if (end == std::string::npos)
        end = line.size();
    if (end == i)
        return false;
    *word = line.substr(i, end - i);
    *at = end;
    return true;
}

bool Number(const std::string& word, int low, int high, int* value)
{
    char* end = nullptr;
    long n = strtol(word.c_str(), &end, 10);
    // strtol leaves end at the first character it could not use, so "12x" fails. A number too
    // large for long comes back clamped and fails the range test when it lies outside low to high.
    if (word.empty() || *end != 0 || n < low || n > high)
        return false;
    *value = int(n);
    return true;
}

} // namespace

bool operator==(const HandsetState& a, const HandsetState& b)
{
    return a.plugged == b.plugged && a.clockMode == b.clockMode && a.display == b.display &&
           a.ringingIndicator == b.ringingIndicator && a.ringerOn == b.ringerOn && a.ringType == b.ringType &&
           a.displayUpdates == b.displayUpdates && a.unknownRecords == b.unknownRecords;
}

std::string HandsetStateText(const HandsetState& s)
{
    // Ample for the fixed words and five ints of up to 11 characters; the display, which has no
    // length limit, is appended outside it.
    char counts[160];
    snprintf(counts, sizeof counts, " ringing %d ringer %d ringtype %d updates %d unknown %d",
             s.ringingIndicator ? 1 : 0, s.ringerOn ? 1 : 0, s.ringType, s.displayUpdates, s.unknownRecords);
    return std::string("plugged ") + (s.plugged ? "1" : "0") + " clock " + (s.clockMode ? "1" : "0") + " display " +
           Quoted(s.display) + counts;
}

bool ParseHandsetState(const std::string& text, HandsetState* state)
{
    // The words in the order HandsetStateText writes them.
    const char* const kNames[] = {"plugged", "clock", "display", "ringing", "ringer", "ringtype", "updates", "unknown"};
    HandsetState s;
    size_t at = 0;
    for (const char* name : kNames) {
        std::string word;
        if (!Word(text, &at, &word) || word != name)
            return false;
        // The display may contain spaces, where Word would cut it, so it is read by its quotes.
        if (word == "display") {
            if (at >= text.size() || text[at] != ' ')
                return false;
            ++at;
            if (!Unquote(text, &at, &s.display))
                return false;
            continue;
        }
        int value = 0;
        // Decided now, because the next call overwrites word with the value. From there on the
        // field is told by comparing the name pointer with the table's entries.
        bool flag = word == "plugged" || word == "clock" || word == "ringing" || word == "ringer";
        if (!Word(text, &at, &word) || !Number(word, 0, flag ? 1 : 1000000000, &value))
            return false;
        if (name == kNames[0])
            s.plugged = value != 0;
        else if (name == kNames[1])
            s.clockMode = value != 0;
        else if (name == kNames[3])
            s.ringingIndicator = value != 0;
        else if (name == kNames[4])
            s.ringerOn = value != 0;
        else if (name == kNames[5])
            s.ringType = value;
        else if (name == kNames[6])
            s.displayUpdates = value;
        else
            s.unknownRecords = value;
    }
    if (at != text.size())
        return false;
    *state = s;
    return true;
}
