/*
 * Reads the keys, bytes and counts of handset commands from text and prints bytes back as hex.
 * Each parser demands that the whole word be used up, and sets its output only when it succeeds.
 */
#include "handset_words.h"

#include <stdio.h>
#include <stdlib.h>

#include "testbed/handset/handset_model.h"

bool ParseKey(const std::string& text, uint16_t& rawCode, std::string& error)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    // The prefix decides the meaning: 0x10 is the raw code 0x0010, while 10 is key number 10,
    // translated by the model. A bare "0x" falls through to the decimal branch and is refused
    // there.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        unsigned long code = strtoul(begin + 2, &end, 16);
        if (*end != '\0' || end == begin + 2 || code > 0xFFFF) {
            error = "bad raw key code '" + text + "' (0x0000..0xFFFF)";
            return false;
        }
        rawCode = static_cast<uint16_t>(code);
        return true;
    }
    long key = strtol(begin, &end, 10);
    if (text.empty() || *end != '\0' || key < 0 || key > 20) {
        error = "bad key '" + text + "' (a key number 0..20 or a raw code like 0x0100)";
        return false;
    }
    rawCode = HandsetModel::RawCodeForKey(static_cast<int>(key));
    // Zero from the model means no code for that key. A raw 0x0000 typed by hand is accepted
    // above.
    if (rawCode == 0) {
        error = "key " + text + " has no raw code on this handset";
        return false;
    }
    return true;
}

bool ParseHexByte(const std::string& text, uint8_t& byte)
{
    std::string digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits = digits.substr(2);
    // Two digits at most keep the value within 0xFF, so the cast below loses nothing.
    if (digits.empty() || digits.size() > 2)
        return false;
    char* end = nullptr;
    unsigned long value = strtoul(digits.c_str(), &end, 16);
    if (*end != '\0')
        return false;
    byte = static_cast<uint8_t>(value);
    return true;
}

// Both bounds are inclusive.
bool ParseCount(const std::string& text, unsigned low, unsigned high, unsigned& value)
{
    char* end = nullptr;
    long n = strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || n < long(low) || n > long(high))
        return false;
    value = static_cast<unsigned>(n);
    return true;
}

std::string HexBytes(const std::vector<uint8_t>& bytes)
{
    std::string out;
    for (uint8_t b : bytes) {
        // Room for exactly a blank, two digits and the terminator; 01 and AB come out as "01 AB".
        char hex[4];
        snprintf(hex, sizeof hex, "%s%02X", out.empty() ? "" : " ", b);
        out += hex;
    }
    return out;
}
