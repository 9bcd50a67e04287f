/*
 * Loads a PE file whole and walks it by byte offsets, from the headers through the section table
 * to the import directory. U16 and U32 answer zero beyond the end of the data, so a truncated file
 * ends the import walks early. Import data refers to relative virtual addresses, which OffsetOf
 * turns into file offsets; the sections must therefore be collected first.
 */
#include "bench/pe_imports.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

namespace {

uint32_t U16(const std::vector<uint8_t>& f, size_t at)
{
    return at + 2 <= f.size() ? uint32_t(f[at] | f[at + 1] << 8) : 0;
}

uint32_t U32(const std::vector<uint8_t>& f, size_t at)
{
    // The top byte is made unsigned before the shift, since 0x80 << 24 does not fit a signed int.
    return at + 4 <= f.size() ? uint32_t(f[at] | f[at + 1] << 8 | f[at + 2] << 16 | uint32_t(f[at + 3]) << 24) : 0;
}

struct Section {
    uint32_t address;
    uint32_t size;
    uint32_t fileOffset;
};

// File offset of a relative virtual address, 0 when no section holds it.
size_t OffsetOf(const std::vector<Section>& sections, uint32_t rva)
{
    // For a section at 0x1000 of size 0x200 whose data starts at 0x400 in the file, the address
    // 0x1010 gives 0x410.
    for (const Section& s : sections)
        if (rva >= s.address && rva < s.address + s.size)
            return s.fileOffset + (rva - s.address);
    return 0;
}

std::string StringAt(const std::vector<uint8_t>& f, size_t at)
{
    std::string out;
    while (at < f.size() && f[at] != 0 && out.size() < 256)
        out.push_back(char(f[at++]));
    return out;
}

} // namespace

PeFacts ReadPeImports(const std::string& path)
{
    PeFacts facts;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) {
        facts.error = "cannot open " + path;
        return facts;
    }
    std::vector<uint8_t> f;
    uint8_t chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0)
        f.insert(f.end(), chunk, chunk + got);
    fclose(file);
    facts.fileBytes = f.size();

    size_t pe = U32(f, 0x3C);
    if (U16(f, 0) != 0x5A4D || U32(f, pe) != 0x00004550) {
        facts.error = "not a PE file";
        return facts;
    }
    size_t coff = pe + 4;
    unsigned sectionCount = U16(f, coff + 2);
    size_t symbols = U32(f, coff + 8);
    // The string table directly follows the symbols, which take 18 bytes each, and begins with its
    // own length. 100 symbols and a length of 500 make 2,300 bytes.
    size_t strings = symbols ? symbols + size_t(U32(f, coff + 12)) * 18 : 0;
    if (symbols)
        facts.symbolBytes = strings - symbols + U32(f, strings);
    size_t optional = coff + 20;
    size_t optionalSize = U16(f, coff + 16);
    // Must come before the import lookup, because a 64-bit image keeps its data directories at
    // another offset.
    if (U16(f, optional) != 0x10B) {
        facts.error = "not a 32-bit image";
        return facts;
    }
    uint32_t importRva = U32(f, optional + 96 + 8); // data directory 1
    std::vector<Section> sections;
    for (unsigned i = 0; i < sectionCount; ++i) {
        size_t s = optional + optionalSize + 40 * i;
        sections.push_back(Section{U32(f, s + 12), std::max(U32(f, s + 8), U32(f, s + 16)), U32(f, s + 20)});
        // A section name of eight characters has no terminator, so the length is fixed first and
        // cut at a null byte.
        std::string name = s + 8 <= f.size() ? std::string(reinterpret_cast<const char*>(&f[s]), 8) : "";
        name = name.substr(0, name.find('\0'));
        if (!name.empty() && name[0] == '/' && strings) // a long name: "/offset" into the string table
            name = StringAt(f, strings + size_t(atoi(name.c_str() + 1)));
        if (name == ".text")
            facts.codeBytes += U32(f, s + 16);
        else if (name.compare(0, 7, ".debug_") == 0)
            facts.debugBytes += U32(f, s + 16);
    }
    size_t descriptor = OffsetOf(sections, importRva);
    for (; descriptor && U32(f, descriptor + 12) != 0; descriptor += 20) {
        ImportedDll dll;
        dll.name = StringAt(f, OffsetOf(sections, U32(f, descriptor + 12)));
        // Falls back on the address table when the descriptor has no lookup table.
        uint32_t lookup = U32(f, descriptor) ? U32(f, descriptor) : U32(f, descriptor + 16);
        for (size_t thunk = OffsetOf(sections, lookup); thunk && U32(f, thunk) != 0; thunk += 4) {
            uint32_t entry = U32(f, thunk);
            // The top bit marks an ordinal: 0x80000010 becomes "#16". Otherwise the name follows a
            // two-byte hint.
            if (entry & 0x80000000u)
                dll.functions.push_back("#" + std::to_string(entry & 0xFFFF));
            else
                dll.functions.push_back(StringAt(f, OffsetOf(sections, entry) + 2));
        }
        facts.imports.push_back(dll);
    }
    facts.ok = true;
    return facts;
}
