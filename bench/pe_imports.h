// What a 32-bit Windows DLL asks of the system: the DLLs it imports and the
// functions it takes from each, read from its import directory; and its size.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

struct ImportedDll {
    std::string name;
    std::vector<std::string> functions; // "#n" for an import by ordinal
};

struct PeFacts {
    bool ok = false;
    std::string error;
    uint64_t fileBytes = 0;
    uint64_t codeBytes = 0;   // .text
    uint64_t debugBytes = 0;  // .debug_* sections, gone after stripping
    uint64_t symbolBytes = 0; // the COFF symbol and string tables, gone too
    std::vector<ImportedDll> imports;
};

PeFacts ReadPeImports(const std::string& path);
