/*
 * Judges a file from its bytes alone, without loading it, and words the reason when it is not the
 * expected 32-bit DLL. LooksLikeThePlugin maps the file and tests it in a fixed order: signatures,
 * machine, completeness, DLL flag, export names. Later tests rely on positions and sizes that
 * earlier ones have settled, so the order must stay. Header fields are read through Image, which
 * answers 0 past the end of the file. Because the file is mapped flat and not laid out as the
 * loader would do it, addresses found in the export tables go through the section table to become
 * file offsets.
 */
#include "check/dll_file.h"

#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <set>

#include "check/text_out.h"

// Compared byte for byte, case included. The sentence about missing functions lists them in this
// order.
const char* const kPluginExports[] = {
    "Connect",
    "Disconnect",
    "GetPhoneCapabilities",
    "GetPhoneInterfaceDescription",
    "GetPhoneSettings",
    "Ring",
    "SavePhoneSettings",
    "SetCallState",
    "SetCallbacks",
    "SetRegistrationState",
    "ShowSettings",
    "SomeFunction",
};
const unsigned kPluginExportCount = sizeof(kPluginExports) / sizeof(kPluginExports[0]);

namespace {

// Values of the machine field in the COFF header. Only x86 is accepted; the other two are named so
// that they get the 64-bit sentence.
const WORD kMachineX86 = 0x014C;
const WORD kMachineAmd64 = 0x8664;
const WORD kMachineArm64 = 0xAA64;

// The file mapped whole, read-only: a DLL of any size Windows can load.
struct Image {
    // Borrowed from MappedFile, so it is valid only while that object lives.
    const unsigned char* bytes = nullptr;
    size_t size = 0;
    // Written as a subtraction because at + count could wrap around. The first test keeps size -
    // at from wrapping: with size 100 and at 98, a count of 2 passes and 4 fails.
    bool Has(size_t at, size_t count) const { return at <= size && count <= size - at; }
    // Little-endian: the bytes 4D 5A give 0x5A4D. A 0 can be a stored zero or a read past the end,
    // so callers that must tell them apart ask Has.
    unsigned Word(size_t at) const { return Has(at, 2) ? unsigned(bytes[at] | bytes[at + 1] << 8) : 0; }
    DWORD Dword(size_t at) const
    {
        // Each byte is widened to DWORD before the shift; as an int, a top byte of 0x80 or more
        // would be shifted into the sign bit.
        return Has(at, 4) ? DWORD(bytes[at]) | DWORD(bytes[at + 1]) << 8 | DWORD(bytes[at + 2]) << 16 |
                                DWORD(bytes[at + 3]) << 24
                          : 0;
    }
};

// Owns the mapping and its view, and releases them on every return path of the caller. Use one
// object for one Map call, and do not copy it: both copies would release the same handles.
class MappedFile {
public:
    ~MappedFile()
    {
        if (view)
            UnmapViewOfFile(view);
        if (mapping)
            CloseHandle(mapping);
    }
    // On failure the image is left as it was and GetLastError tells why. The caller may close the
    // file handle afterwards, since the mapping keeps the file open by itself.
    bool Map(HANDLE file, size_t size, Image& image)
    {
        mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        view = mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
        if (!view)
            return false;
        image.bytes = static_cast<const unsigned char*>(view);
        image.size = size;
        return true;
    }

private:
    HANDLE mapping = nullptr;
    void* view = nullptr;
};

// The end of the data that the section table places in the file.
unsigned long long SectionDataEnd(const Image& image, size_t sections, unsigned count)
{
    // 64 bits wide, because two 32-bit fields are added: 0xFFFFFFF0 + 0x20 would wrap to 0x10 and
    // make a cut file look complete.
    unsigned long long end = 0;
    for (unsigned i = 0; i < count; ++i) {
        // A section header takes 40 bytes; its size in the file is at 16 and its file position at
        // 20.
        size_t header = sections + size_t(i) * 40;
        unsigned long long last = (unsigned long long)image.Dword(header + 20) + image.Dword(header + 16);
        // Sections without file data are passed over, as their position means nothing. The largest
        // end is kept because the table need not follow the file's order.
        if (image.Dword(header + 16) > 0 && last > end)
            end = last;
    }
    return end;
}

// The file offset of a relative virtual address, through the section table.
bool FileOffset(const Image& image, size_t sections, unsigned count, DWORD rva, size_t* offset)
{
    for (unsigned i = 0; i < count; ++i) {
        size_t header = sections + size_t(i) * 40;
        DWORD virtualSize = image.Dword(header + 8), address = image.Dword(header + 12);
        DWORD rawSize = image.Dword(header + 16), raw = image.Dword(header + 20);
        // Either size may be the larger: file data is padded to the alignment, while memory may
        // add a zero-filled tail. An offset in that tail can lie outside the section's file data,
        // so callers still check it with Has.
        DWORD span = virtualSize > rawSize ? virtualSize : rawSize;
        // Comparing the distance avoids overflow in address + span. For a section at 0x2000 with
        // its data at 0x600, the address 0x2010 becomes offset 0x610.
        if (rva >= address && rva - address < span) {
            *offset = size_t(raw) + (rva - address);
            return true;
        }
    }
    return false;
}

// Gives an empty set when there is no readable export directory, which the caller then reports as
// all functions missing.
std::set<std::string> ExportedNames(const Image& image, size_t optional, size_t sections, unsigned count)
{
    std::set<std::string> names;
    // PE32: the export directory is the first data directory, at 96.
    DWORD exportRva = image.Dword(optional + 96);
    size_t directory;
    if (exportRva == 0 || !FileOffset(image, sections, count, exportRva, &directory) || !image.Has(directory, 40))
        return names;
    // In the export directory, 24 holds the number of names and 32 the address of the table of
    // name addresses.
    DWORD nameCount = image.Dword(directory + 24);
    size_t table;
    if (!FileOffset(image, sections, count, image.Dword(directory + 32), &table))
        return names;
    // The Has test also ends the loop at the end of the file, however large a damaged name count
    // is.
    for (DWORD i = 0; i < nameCount && image.Has(table + size_t(i) * 4, 4); ++i) {
        size_t at;
        if (!FileOffset(image, sections, count, image.Dword(table + size_t(i) * 4), &at))
            continue;
        std::string name;
        // The length limit stops a name without a terminator from swallowing the rest of the file.
        // The expected names are far shorter, so a name cut here matches none of them.
        while (image.Has(at, 1) && image.bytes[at] != 0 && name.size() < 256)
            name += char(image.bytes[at++]);
        names.insert(name);
    }
    return names;
}

} // namespace

// Sets problem only when it returns false; on success the caller's string stays untouched.
bool LooksLikeThePlugin(const std::wstring& path, std::string& problem)
{
    const std::string shown = Utf8FromWide(path);
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        // Taken at once, before another call can replace it.
        DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME)
            problem = "There is no file " + shown +
                      ". Put voip1511-check.exe in the folder that holds voip1511.dll, or give the DLL's path "
                      "after the program's name.";
        else
            problem = "The file " + shown + " cannot be looked at: " + SystemText(code) + ".";
        return false;
    }
    // Caught here because CreateFileW would refuse a folder with an access error, which would
    // mislead the user.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        problem = shown + " is a folder, not the plug-in's DLL.";
        return false;
    }
    // All three share modes are granted, so that another program's open handle to the DLL is less
    // likely to make this open fail.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        problem = "The file " + shown + " cannot be read: " + SystemText(GetLastError()) + ".";
        return false;
    }
    Image image;
    MappedFile mapped;
    LARGE_INTEGER size;
    bool read = GetFileSizeEx(file, &size) != FALSE;
    // Past what a 32-bit process can map is past any DLL it could load.
    if (read && size.QuadPart > 0)
        read = size.QuadPart <= LONGLONG(SIZE_MAX / 2) && mapped.Map(file, size_t(size.QuadPart), image);
    // Saved before CloseHandle, which may change the last error.
    DWORD readError = GetLastError();
    CloseHandle(file);
    if (!read) {
        problem = "The file " + shown + " cannot be read: " + SystemText(readError) + ".";
        return false;
    }
    // Windows refuses to map a file of zero length, so the mapping was skipped and read is still
    // true here.
    if (size.QuadPart == 0) {
        problem = "The file " + shown + " is empty (0 bytes), not the plug-in: copy voip1511.dll from the zip again.";
        return false;
    }

    const std::string notPlugin = "The file " + shown +
                                  " is not a Windows DLL at all (a download cut short, or another kind of file "
                                  "renamed): copy voip1511.dll from the zip again.";
    const std::string cutShort = "The file " + shown + " is cut short: it ends after " + std::to_string(size.QuadPart) +
                                 " bytes, before the end of the DLL it begins (a download or a copy that did not "
                                 "finish): copy voip1511.dll from the zip again.";
    // The DOS header stores the position of the PE header at 0x3C.
    size_t pe = image.Dword(0x3C);
    // A PE position outside the file is not judged here: a file that starts with MZ, points to
    // 0x100 and ends at 0x80 falls through to the cut-short sentence.
    if (image.Word(0) != 0x5A4D || (image.Has(pe, 4) && image.Dword(pe) != 0x00004550)) {
        problem = notPlugin;
        return false;
    }
    // 24 bytes are the 4-byte signature and the 20-byte COFF header read below.
    if (!image.Has(pe, 24)) {
        problem = cutShort;
        return false;
    }
    unsigned machine = image.Word(pe + 4);
    unsigned sectionCount = image.Word(pe + 6);
    unsigned optionalSize = image.Word(pe + 20);
    unsigned characteristics = image.Word(pe + 22);
    size_t optional = pe + 24;
    // 0x20B marks the 64-bit optional header, which catches 64-bit files for other machines too.
    // This must precede the x86 test, or these files would be reported as made for another
    // processor.
    if (machine == kMachineAmd64 || machine == kMachineArm64 || image.Word(optional) == 0x20B) {
        problem = "The file " + shown +
                  " is a 64-bit DLL; the softphone and this plug-in are 32-bit. Use the voip1511.dll of the zip.";
        return false;
    }
    if (machine != kMachineX86) {
        char number[8];
        snprintf(number, sizeof number, "%04X", machine);
        problem = "The file " + shown + " is a DLL for another processor (machine " + number +
                  "); the softphone and this plug-in are 32-bit x86. Use the voip1511.dll of the zip.";
        return false;
    }
    // A file that ends before this field is left to the next test, which calls it cut short.
    if (image.Word(optional) != 0x10B && image.Has(optional, 2)) {
        problem = notPlugin;
        return false;
    }
    // The headers must be complete before the section table is trusted for the data's end. With an
    // optional header of 224 bytes and 5 sections, 224 + 200 = 424 bytes must follow.
    if (!image.Has(optional, optionalSize + size_t(sectionCount) * 40) ||
        SectionDataEnd(image, optional + optionalSize, sectionCount) > (unsigned long long)size.QuadPart) {
        problem = cutShort;
        return false;
    }
    if (!(characteristics & 0x2000)) { // IMAGE_FILE_DLL
        problem = "The file " + shown + " is a program, not a DLL: give the path of voip1511.dll.";
        return false;
    }
    // Comes last because it follows addresses through the section table, which is known to be
    // complete only now.
    std::set<std::string> names = ExportedNames(image, optional, optional + optionalSize, sectionCount);
    std::string missing;
    unsigned missingCount = 0;
    for (unsigned i = 0; i < kPluginExportCount; ++i) {
        if (names.count(kPluginExports[i]))
            continue;
        missing += (missing.empty() ? "" : ", ") + std::string(kPluginExports[i]);
        ++missingCount;
    }
    if (missingCount > 0) {
        problem =
            "The file " + shown + " is a 32-bit DLL, but not this plug-in: it lacks " +
            (missingCount == kPluginExportCount ? std::string("every function a softphone calls (") + missing + ")"
                                                : missing) +
            ".";
        return false;
    }
    return true;
}
