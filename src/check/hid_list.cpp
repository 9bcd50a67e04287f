/*
 * Lists the HID interfaces by opening each one briefly and asking who it is, and finds which of
 * them the plug-in would open. ListHidInterfaces walks the system's set and Inspect fills in each
 * record, falling back from full access to query access and then to the IDs in the path.
 * InterfaceThePluginTakes and HandsetListed look again on each call, so their answers can differ
 * from a list made earlier. Device handles are closed before the functions return.
 */
#include "check/hid_list.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "check/text_out.h"
#include "handset/handset_identity.h"
#include "hid/hid_device.h"
#include "platform/hid.h"

namespace {

// As HidDevice reads them: 512 bytes of UTF-16.
const size_t kStringUnits = 256;

// "Access is denied. (error 5)": the system's own words, and the number.
std::string ErrorText(uint32_t code)
{
    return SystemText(code) + ". (error " + std::to_string(code) + ")";
}

// The getter is passed in so that both strings share this code. A failure gives an empty string,
// not an error.
std::string ReadString(HidHandle device, bool (*get)(HidHandle, uint16_t*, size_t))
{
    uint16_t text[kStringUnits] = {};
    if (!get(device, text, sizeof text))
        return "";
    // A string that fills the buffer may come without its terminator, and the loop below stops
    // only at a zero.
    text[kStringUnits - 1] = 0;
    std::wstring wide;
    for (size_t i = 0; text[i] != 0; ++i)
        wide += wchar_t(text[i]);
    // Shown, not matched: a unit that is no text shows as U+FFFD.
    return Utf8FromWide(wide);
}

void Identify(HidHandle device, HidInterfaceInfo& info)
{
    uint16_t vendorId = 0, productId = 0;
    // Without IDs the record stays unknown and the strings are not asked for; Inspect may then try
    // the path.
    if (!PlatformHidGetIds(device, &vendorId, &productId))
        return;
    info.idsKnown = true;
    info.vendorId = vendorId;
    info.productId = productId;
    info.manufacturer = ReadString(device, PlatformHidGetManufacturer);
    info.product = ReadString(device, PlatformHidGetProduct);
}

// Returns -1 for a failure because 0 is a possible ID. "2013" gives 0x2013, while "20g3" stops at
// the g and gives -1.
int HexDigits(const std::string& text, size_t at)
{
    if (at + 4 > text.size())
        return -1;
    char digits[5] = {text[at], text[at + 1], text[at + 2], text[at + 3], 0};
    char* end = nullptr;
    long value = strtol(digits, &end, 16);
    return *end == 0 ? int(value) : -1;
}

// Windows names a USB HID interface "...#vid_0471&pid_2013#...": the IDs of
// one that cannot be opened to ask.
void IdsFromPath(HidInterfaceInfo& info)
{
    // Lowered in a copy, since the case of the path varies; the record keeps the path as the
    // system gave it.
    std::string path = info.path;
    for (char& c : path)
        c = char(tolower((unsigned char)c));
    size_t vid = path.find("vid_");
    size_t pid = path.find("pid_");
    if (vid == std::string::npos || pid == std::string::npos)
        return;
    int vendor = HexDigits(path, vid + 4);
    int product = HexDigits(path, pid + 4);
    if (vendor < 0 || product < 0)
        return;
    info.idsKnown = true;
    info.idsFromPath = true;
    info.vendorId = uint16_t(vendor);
    info.productId = uint16_t(product);
}

void Inspect(const char* path, HidInterfaceInfo& info)
{
    info.path = path;
    // As the plug-in opens it: reading and writing, shared with other programs.
    HidHandle device = PlatformHidOpen(path, HID_ACCESS_READ_WRITE);
    if (device != HID_INVALID_HANDLE) {
        info.opens = true;
        Identify(device, info);
        PlatformHidClose(device);
        return;
    }
    // Read at once, before the next open can replace the error.
    info.openError = ErrorText(PlatformHidLastError());
    // Without access to its data a device held by another program, or kept
    // by Windows (keyboards, mice), still tells what it is.
    device = PlatformHidOpen(path, HID_ACCESS_QUERY);
    if (device != HID_INVALID_HANDLE) {
        Identify(device, info);
        PlatformHidClose(device);
    }
    // Covers both a failed query open and a device that opened but gave no IDs.
    if (!info.idsKnown)
        IdsFromPath(info);
}

} // namespace

bool HasHandsetIds(const HidInterfaceInfo& info)
{
    return info.idsKnown && info.vendorId == kHandsetVendorId && info.productId == kHandsetProductId;
}

// Adds to the vector without clearing it, so callers pass an empty one. True with nothing added
// means that no interface is present.
bool ListHidInterfaces(std::vector<HidInterfaceInfo>& interfaces, std::string& error)
{
    HidInterfaceClass hidClass;
    PlatformHidGetClass(&hidClass);
    HidInterfaceSet* set = PlatformHidEnumerate(hidClass);
    if (set == nullptr) {
        error = ErrorText(PlatformHidLastError());
        return false;
    }
    for (unsigned index = 0; PlatformHidHasInterface(set, index); ++index) {
        HidInterfaceInfo info;
        if (const char* path = PlatformHidInterfacePath(set, index)) {
            Inspect(path, info);
        } else {
            // An interface without a path is listed all the same, so the numbers follow the
            // system's order without gaps.
            info.path = "(no path: " + ErrorText(PlatformHidLastError()) + ")";
            info.openError = "the system gives no path to open";
        }
        interfaces.push_back(info);
    }
    PlatformHidEndEnumerate(set);
    return true;
}

int InterfaceThePluginTakes(const std::vector<HidInterfaceInfo>& interfaces)
{
    HidDevice device;
    // Lets HidDevice choose, instead of repeating its rule here, so the answer cannot drift from
    // the class's own choice.
    if (device.Open(kHandsetVendorId, kHandsetProductId, nullptr, nullptr) != HID_OK)
        return -1;
    std::string taken = device.DevicePath();
    device.Close();
    for (size_t i = 0; i < interfaces.size(); ++i)
        if (_stricmp(interfaces[i].path.c_str(), taken.c_str()) == 0)
            return int(i);
    return -1;
}

bool HandsetListed()
{
    std::vector<HidInterfaceInfo> now;
    std::string error;
    // Without a list nothing shows that the handset was pulled out, so the caller goes on to
    // report the read or write failure.
    if (!ListHidInterfaces(now, error))
        return true;
    for (const HidInterfaceInfo& info : now)
        if (HasHandsetIds(info))
            return true;
    return false;
}
