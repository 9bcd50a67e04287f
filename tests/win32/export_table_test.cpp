// Checks the plug-in DLL as the host sees it: the export table read from the
// file itself (names, order, ordinals, plain and decorated names at one
// address), the same exports through the loader, the imported DLLs, and the
// version resource.
//   export_table_test PATH-TO-voip1511.dll
#include "tests/support/win32/expect.h"

#include <windows.h>

#include <string.h>

#include <string>
#include <vector>

#include "voip1511_version.h"

namespace {

// Every export, in the sorted order of the name table; ordinal = index + 1.
// A stdcall function comes plain and then decorated; SomeFunction is cdecl.
const char* const kExports[] = {
    "Connect",
    "Connect@0",
    "Disconnect",
    "Disconnect@0",
    "GetPhoneCapabilities",
    "GetPhoneCapabilities@4",
    "GetPhoneInterfaceDescription",
    "GetPhoneInterfaceDescription@4",
    "GetPhoneSettings",
    "GetPhoneSettings@4",
    "Ring",
    "Ring@4",
    "SavePhoneSettings",
    "SavePhoneSettings@4",
    "SetCallState",
    "SetCallState@8",
    "SetCallbacks",
    "SetCallbacks@16",
    "SetRegistrationState",
    "SetRegistrationState@4",
    "ShowSettings",
    "ShowSettings@4",
    "SomeFunction",
};
// Both the name count and the function count must equal this, so a new export needs its place in
// the sorted list, and every ordinal after it moves up.
const unsigned kExportCount = sizeof(kExports) / sizeof(kExports[0]);

// What the DLL may import: system DLLs only, no compiler runtime DLLs.
const char* const kAllowedImports[] = {
    "KERNEL32.dll", "USER32.dll", "SETUPAPI.dll", "HID.dll", "msvcrt.dll",
};

// Functions the DLL must not import: msvcrt's plain time and localtime are
// the 32-bit ones, which stop in January 2038.
const char* const kForbiddenFunctions[] = {"time", "localtime", "_time32", "_localtime32"};

// The source's version (VERSION), four numbers.
const unsigned kVersion[4] = {VOIP1511_VERSION_NUMBERS};
const DWORD kVersionMS = MAKELONG(kVersion[1], kVersion[0]);
const DWORD kVersionLS = MAKELONG(kVersion[3], kVersion[2]);

// One entry of the StringFileInfo block: name completes the query path, and value must match the
// text found there exactly.
struct VersionString {
    const char* name;
    const char* value;
};

const VersionString kVersionStrings[] = {
    {"CompanyName", "Voip1511 plug-in team"},
    {"FileDescription", "Philips VOIP1511 USB phone plugin"},
    {"FileVersion", VOIP1511_VERSION_STRING},
    {"ProductVersion", VOIP1511_VERSION_STRING},
    {"InternalName", ""},
    {"LegalCopyright", ""},
    {"OriginalFilename", ""},
    {"ProductName", ""},
};

// The DLL file and a bounds-checked view of it by RVA.
class PeImage {
public:
    // Reads the whole file into memory as it lies on disk, not as the loader maps it, which is why
    // At has to translate addresses. The other methods may be used only after this has returned
    // true.
    bool Load(const char* path)
    {
        FILE* file = fopen(path, "rb");
        if (file == NULL)
            return false;
        unsigned char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof(chunk), file)) > 0)
            bytes.insert(bytes.end(), chunk, chunk + n);
        fclose(file);
        return ParseHeaders();
    }

    // An image may carry fewer directories than the header has room for. One past the count reads
    // as {0, 0}, the same as an empty entry, so callers test VirtualAddress alone. With a count of
    // 10, asking for the delay-import directory (13) gives "none".
    const IMAGE_DATA_DIRECTORY& Directory(unsigned index) const
    {
        static const IMAGE_DATA_DIRECTORY none = {0, 0};
        if (index >= optional->NumberOfRvaAndSizes)
            return none;
        return optional->DataDirectory[index];
    }

    // A pointer to size bytes at rva inside one section, or null.
    const void* At(DWORD rva, size_t size) const
    {
        for (WORD i = 0; i < sectionCount; ++i) {
            const IMAGE_SECTION_HEADER& s = sections[i];
            // Either size can be the larger: VirtualSize when the section ends in zero-filled
            // memory, SizeOfRawData when the file pads it to its alignment.
            DWORD extent = s.Misc.VirtualSize > s.SizeOfRawData ? s.Misc.VirtualSize : s.SizeOfRawData;
            // The first test keeps the unsigned subtraction in the second from wrapping round.
            if (rva < s.VirtualAddress || rva - s.VirtualAddress >= extent)
                continue;
            // For a section at RVA 0x2000 whose data starts at file offset 0x600, RVA 0x2010
            // becomes offset 0x610.
            size_t offset = size_t(rva - s.VirtualAddress) + s.PointerToRawData;
            // Bytes past the raw data exist only in memory, so there is nothing in the file to
            // point to. The second test catches a file shorter than its section table claims.
            if (rva - s.VirtualAddress + size > s.SizeOfRawData || offset + size > bytes.size())
                return NULL;
            return &bytes[offset];
        }
        return NULL;
    }

    // A NUL-terminated text at rva, or null.
    const char* Text(DWORD rva) const
    {
        // At vouches for the first byte only; the search for the terminator is then bounded by the
        // end of the file, so strcmp on the result cannot run beyond the buffer.
        const char* start = static_cast<const char*>(At(rva, 1));
        if (start == NULL)
            return NULL;
        const char* end = reinterpret_cast<const char*>(bytes.data() + bytes.size());
        return memchr(start, 0, size_t(end - start)) != NULL ? start : NULL;
    }

private:
    bool ParseHeaders()
    {
        // Each structure is checked to lie within the file before a field of it is read, and each
        // offset comes from the structure checked before it.
        if (bytes.size() < sizeof(IMAGE_DOS_HEADER))
            return false;
        const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
        if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew < 0)
            return false;
        size_t ntOffset = size_t(dos->e_lfanew);
        if (ntOffset + sizeof(IMAGE_NT_HEADERS32) > bytes.size())
            return false;
        const IMAGE_NT_HEADERS32* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(&bytes[ntOffset]);
        // The Machine and Magic tests make the 32-bit structures valid for what follows: a 64-bit
        // image has a different optional header, and its directories would be read from the wrong
        // place.
        if (nt->Signature != IMAGE_NT_SIGNATURE || nt->FileHeader.Machine != IMAGE_FILE_MACHINE_I386 ||
            nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC)
            return false;
        optional = &nt->OptionalHeader;
        // The section table follows the optional header at the size the file states, not at the
        // size of our struct. With NT headers at 0x80 and a stated size of 0xE0 it starts at 0x80
        // + 0x18 + 0xE0 = 0x178.
        size_t sectionOffset =
            ntOffset + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) + nt->FileHeader.SizeOfOptionalHeader;
        sectionCount = nt->FileHeader.NumberOfSections;
        if (sectionOffset + sectionCount * sizeof(IMAGE_SECTION_HEADER) > bytes.size())
            return false;
        sections = reinterpret_cast<const IMAGE_SECTION_HEADER*>(&bytes[sectionOffset]);
        return true;
    }

    // optional, sections and every pointer from At and Text point into this buffer, so it must not
    // change after Load, and the image must outlive them.
    std::vector<unsigned char> bytes;
    const IMAGE_OPTIONAL_HEADER32* optional = NULL;
    const IMAGE_SECTION_HEADER* sections = NULL;
    WORD sectionCount = 0;
};

// In kExports a decorated name stands right after its plain twin, so wherever this is true for
// entry i, entry i - 1 is the same function.
bool IsDecorated(const char* name)
{
    return strchr(name, '@') != NULL;
}

// Reads the export directory; fills rvas[i] for kExports[i]. False when the
// table cannot be read at all.
bool CheckExportTable(const PeImage& image, DWORD* rvas)
{
    printf("export table in the file:\n");
    const IMAGE_DATA_DIRECTORY& dir = image.Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    const IMAGE_EXPORT_DIRECTORY* exports =
        static_cast<const IMAGE_EXPORT_DIRECTORY*>(image.At(dir.VirtualAddress, sizeof(IMAGE_EXPORT_DIRECTORY)));
    if (!EXPECT(dir.VirtualAddress != 0 && exports != NULL, "the DLL has an export directory"))
        return false;

    const char* dllName = image.Text(exports->Name);
    EXPECT(dllName != NULL && strcmp(dllName, "voip1511.dll") == 0, "export directory names the DLL \"%s\"",
           dllName != NULL ? dllName : "(unreadable)");
    EXPECT(exports->Base == 1, "ordinal base is 1 (is %lu)", (unsigned long)exports->Base);
    // A wrong count is reported but does not stop the check; the loop below guards its own
    // indexes.
    EXPECT(exports->NumberOfNames == kExportCount, "%u names (are %lu)", kExportCount,
           (unsigned long)exports->NumberOfNames);
    EXPECT(exports->NumberOfFunctions == kExportCount, "%u functions (are %lu)", kExportCount,
           (unsigned long)exports->NumberOfFunctions);

    // Three tables work together: names and nameOrdinals run in parallel, and the value in
    // nameOrdinals is the index into functions.
    const DWORD* functions =
        static_cast<const DWORD*>(image.At(exports->AddressOfFunctions, exports->NumberOfFunctions * sizeof(DWORD)));
    const DWORD* names =
        static_cast<const DWORD*>(image.At(exports->AddressOfNames, exports->NumberOfNames * sizeof(DWORD)));
    const WORD* nameOrdinals =
        static_cast<const WORD*>(image.At(exports->AddressOfNameOrdinals, exports->NumberOfNames * sizeof(WORD)));
    if (!EXPECT(functions != NULL && names != NULL && nameOrdinals != NULL, "the export tables are readable"))
        return false;

    bool allRead = true;
    for (unsigned i = 0; i < kExportCount; ++i) {
        rvas[i] = 0;
        // With too few names, each missing one is reported by name. Surplus names show only in the
        // count above.
        if (i >= exports->NumberOfNames) {
            EXPECT(false, "name %u is %s", i + 1, kExports[i]);
            allRead = false;
            continue;
        }
        const char* name = image.Text(names[i]);
        // The table holds the index without the base: index 0 with base 1 is ordinal 1.
        unsigned ordinal = nameOrdinals[i] + exports->Base;
        EXPECT(name != NULL && strcmp(name, kExports[i]) == 0, "name %u is %s (is %s)", i + 1, kExports[i],
               name != NULL ? name : "(unreadable)");
        EXPECT(ordinal == i + 1, "%s has ordinal %u (has %u)", kExports[i], i + 1, ordinal);
        // An index outside the function table must not be followed; the RVA stays 0 and the result
        // turns false.
        if (nameOrdinals[i] >= exports->NumberOfFunctions) {
            allRead = false;
            continue;
        }
        rvas[i] = functions[nameOrdinals[i]];
        EXPECT(rvas[i] != 0, "%s has an address (RVA 0x%lx)", kExports[i], (unsigned long)rvas[i]);
    }
    // Starts at 1 because each decorated name is compared with the entry before it.
    for (unsigned i = 1; i < kExportCount; ++i) {
        if (IsDecorated(kExports[i]))
            EXPECT(rvas[i] == rvas[i - 1], "%s and %s share RVA 0x%lx (0x%lx)", kExports[i - 1], kExports[i],
                   (unsigned long)rvas[i - 1], (unsigned long)rvas[i]);
    }
    // True means that an RVA could be read for every name, not that every name, ordinal or address
    // was as expected.
    return allRead;
}

void CheckLoadedExports(HMODULE module, const DWORD* rvas)
{
    printf("exports through the loader:\n");
    // A module handle is the address the image was loaded at, so base plus RVA is where an export
    // must be. A forwarded export would fail here, since its RVA leads to a text and not to code.
    const char* base = reinterpret_cast<const char*>(module);
    for (unsigned i = 0; i < kExportCount; ++i) {
        FARPROC byName = GetProcAddress(module, kExports[i]);
        // An ordinal is passed in place of the name pointer, in its low word.
        FARPROC byOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(i + 1));
        // An RVA of 0 becomes null rather than the module's base, so the comparison below fails
        // for it.
        const void* fromFile = rvas[i] != 0 ? base + rvas[i] : NULL;
        EXPECT(byName != NULL && reinterpret_cast<const void*>(byName) == fromFile,
               "GetProcAddress(%s) is the file's address", kExports[i]);
        EXPECT(byOrdinal != NULL && byOrdinal == byName, "GetProcAddress(#%u) is %s", i + 1, kExports[i]);
        if (IsDecorated(kExports[i])) {
            FARPROC plain = GetProcAddress(module, kExports[i - 1]);
            EXPECT(plain != NULL && plain == byName, "%s and %s give one address", kExports[i - 1], kExports[i]);
        }
    }
}

// Returns how many forbidden functions the DLL imports from dllName.
int CheckImportedFunctions(const PeImage& image, const char* dllName, DWORD thunkRva)
{
    int forbiddenCount = 0;
    // Walks an array of 4-byte entries that ends with a zero entry. An entry that cannot be read
    // fails the check and ends the walk with the count so far.
    for (DWORD rva = thunkRva; rva != 0; rva += sizeof(IMAGE_THUNK_DATA32)) {
        const IMAGE_THUNK_DATA32* thunk =
            static_cast<const IMAGE_THUNK_DATA32*>(image.At(rva, sizeof(IMAGE_THUNK_DATA32)));
        if (!EXPECT(thunk != NULL, "import lookup entry at RVA 0x%lx is readable", (unsigned long)rva))
            return forbiddenCount;
        if (thunk->u1.AddressOfData == 0)
            return forbiddenCount;
        // The top bit marks an import by ordinal, which has no name to compare.
        if (thunk->u1.Ordinal & IMAGE_ORDINAL_FLAG32)
            continue;
        // The entry leads to a 2-byte hint followed by the name. The comparison is exact, so
        // _time64 passes where time and _time32 do not.
        const char* function = image.Text(thunk->u1.AddressOfData + 2); // past the hint
        for (const char* forbidden : kForbiddenFunctions)
            if (function != NULL && strcmp(function, forbidden) == 0) {
                printf("        imports %s from %s\n", function, dllName);
                ++forbiddenCount;
            }
    }
    return forbiddenCount;
}

void CheckImports(const PeImage& image)
{
    printf("imported DLLs:\n");
    const IMAGE_DATA_DIRECTORY& dir = image.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    if (!EXPECT(dir.VirtualAddress != 0, "the DLL has an import directory"))
        return;
    int forbidden = 0;
    // The directory's size is not used: the list ends at the descriptor whose Name is 0, or fails
    // at the first one outside the file's data.
    for (DWORD rva = dir.VirtualAddress;; rva += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const IMAGE_IMPORT_DESCRIPTOR* entry =
            static_cast<const IMAGE_IMPORT_DESCRIPTOR*>(image.At(rva, sizeof(IMAGE_IMPORT_DESCRIPTOR)));
        if (!EXPECT(entry != NULL, "import descriptor at RVA 0x%lx is readable", (unsigned long)rva))
            return;
        if (entry->Name == 0)
            break;
        const char* name = image.Text(entry->Name);
        bool allowed = false;
        // DLL names are compared without regard to case, as Windows does: kernel32.dll matches
        // KERNEL32.dll. An unreadable name counts as not allowed.
        for (const char* system : kAllowedImports)
            allowed = allowed || (name != NULL && lstrcmpiA(name, system) == 0);
        EXPECT(allowed, "imports %s, a system DLL", name != NULL ? name : "(unreadable)");
        // OriginalFirstThunk is the lookup table, which keeps the names; the table at FirstThunk
        // is the one overwritten with addresses.
        forbidden += CheckImportedFunctions(image, name != NULL ? name : "(unreadable)", entry->OriginalFirstThunk);
    }
    EXPECT(forbidden == 0, "no 32-bit time function that stops in 2038 is imported (%d are)", forbidden);
    EXPECT(image.Directory(IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT).VirtualAddress == 0, "no delay-loaded imports");
}

void CheckVersionResource(const char* path)
{
    printf("version resource:\n");
    DWORD handle = 0;
    // The version functions open the file by its path themselves, so this check needs neither
    // PeImage nor the loaded module.
    DWORD size = GetFileVersionInfoSizeA(path, &handle);
    if (!EXPECT(size != 0, "the DLL has version information (%lu bytes)", (unsigned long)size))
        return;
    std::vector<char> data(size);
    if (!EXPECT(GetFileVersionInfoA(path, 0, size, data.data()) != FALSE, "GetFileVersionInfoA reads it"))
        return;

    // VerQueryValueA hands out pointers into data, for this block as for the translation and the
    // strings below; data has to live as long as they are used.
    VS_FIXEDFILEINFO* fixed = NULL;
    UINT length = 0;
    // Without a fixed block the strings are still checked, as they are stored apart from it.
    if (EXPECT(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length) && fixed != NULL &&
                   length >= sizeof(VS_FIXEDFILEINFO),
               "fixed version information present")) {
        EXPECT(fixed->dwSignature == 0xFEEF04BD, "fixed information signature");
        EXPECT(fixed->dwFileVersionMS == kVersionMS && fixed->dwFileVersionLS == kVersionLS,
               "file version %u.%u.%u.%u (is %u.%u.%u.%u)", kVersion[0], kVersion[1], kVersion[2], kVersion[3],
               HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
               LOWORD(fixed->dwFileVersionLS));
        EXPECT(fixed->dwProductVersionMS == kVersionMS && fixed->dwProductVersionLS == kVersionLS,
               "product version %u.%u.%u.%u (is %u.%u.%u.%u)", kVersion[0], kVersion[1], kVersion[2], kVersion[3],
               HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS),
               LOWORD(fixed->dwProductVersionLS));
        EXPECT(fixed->dwFileType == VFT_DLL, "file type is DLL");
    }

    // Pairs of words, language then code page. Only the first pair is used, hence the minimum of
    // two words.
    WORD* translation = NULL;
    if (!EXPECT(VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                               &length) &&
                    translation != NULL && length >= 2 * sizeof(WORD),
                "translation present"))
        return;
    char block[64];
    // The string block is named after the pair in hexadecimal: language 0x0409 with code page 1200
    // gives \StringFileInfo\040904b0\. Using the pair found, not the expected one, lets the
    // strings be compared even when the language is wrong.
    snprintf(block, sizeof(block), "\\StringFileInfo\\%04x%04x\\", translation[0], translation[1]);
    EXPECT(translation[0] == 0x0409, "language is US English (0x%04x, code page %u)", translation[0], translation[1]);

    for (const VersionString& expected : kVersionStrings) {
        std::string query = std::string(block) + expected.name;
        char* value = NULL;
        length = 0;
        BOOL found = VerQueryValueA(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length);
        // A missing entry fails as well, and is printed as "(missing)" so that no null pointer
        // reaches the format.
        EXPECT(found && value != NULL && strcmp(value, expected.value) == 0, "%s is \"%s\" (is \"%s\")", expected.name,
               expected.value, found && value != NULL ? value : "(missing)");
    }
}

void RunChecks(const char* path)
{
    printf("checking %s\n", path);

    // The file is examined first and loaded only afterwards, so the table and import results are
    // printed even if the DLL does not load.
    PeImage image;
    if (!EXPECT(image.Load(path), "the file is a 32-bit x86 PE image"))
        return;

    DWORD rvas[kExportCount];
    bool tableRead = CheckExportTable(image, rvas);
    CheckImports(image);

    HMODULE module = LoadLibraryA(path);
    if (EXPECT(module != NULL, "LoadLibraryA loads the DLL (error %lu)", module != NULL ? 0ul : GetLastError())) {
        // rvas may be partly unset when the table could not be read, so the comparison with the
        // loader is left out then.
        if (tableRead)
            CheckLoadedExports(module, rvas);
        FreeLibrary(module);
    }

    CheckVersionResource(path);
}

} // namespace

const TestProgram testProgram = {"export_table_test", "PATH-TO-DLL", true, RunChecks};
