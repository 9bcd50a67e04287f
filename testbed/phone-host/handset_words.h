// The words of the handset commands, parsed the same way in both builds.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

// A host key number 0..20 through the key table, or a raw code in hex (0x0100).
bool ParseKey(const std::string& text, uint16_t& rawCode, std::string& error);
// One report byte in hex, with or without 0x.
bool ParseHexByte(const std::string& text, uint8_t& byte);
bool ParseCount(const std::string& text, unsigned low, unsigned high, unsigned& value);
// "00 01 00 00"
std::string HexBytes(const std::vector<uint8_t>& bytes);
