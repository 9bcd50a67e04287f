#include "tests/support/win32/usb_rig.h"

#include <ctype.h>
#include <setupapi.h>
#include <stdio.h>
extern "C" {
#include <hidsdi.h>
}

#include "platform/clock.h"

const OutputVariant kOutputVariants[2] = {
    {"outputs as SET_REPORT on the control pipe", false},
    {"outputs on the interrupt OUT endpoint", true},
};

namespace {

std::vector<Record>& Cache()
{
    static std::vector<Record> records;
    return records;
}

} // namespace

double RigNowMs()
{
    return PlatformClockMs();
}

bool ConnectEmulator()
{
    std::string error;
    bool ok = usb::Connect(&error);
    EXPECT(ok, "connected to the USB handset emulator%s%s", ok ? "" : ": ", error.c_str());
    if (ok)
        printf("  measured: command round trip to the emulator %.2f ms (clock offset known to half of it)\n",
               usb::RoundTripMs());
    return ok;
}

int RecordCount()
{
    std::vector<Record> more = usb::Outputs(Cache().size());
    Cache().insert(Cache().end(), more.begin(), more.end());
    return int(Cache().size());
}

Record GetRecord(int index)
{
    if (size_t(index) >= Cache().size())
        RecordCount();
    return size_t(index) < Cache().size() ? Cache()[size_t(index)] : Record{0, '?', 0, '?', {}};
}

bool IsLeadIn(const Record& r)
{
    return r.bytes == Bytes({0x10, 0x00, 0x00, 0x30});
}

bool IsClosing(const Record& r)
{
    return r.bytes == Bytes({0x50, 0x9E, 0x00, 0x04});
}

int WaitClosing(int from, double timeoutMs)
{
    return WaitRecord(from, IsClosing, timeoutMs);
}

// SetupAPI walked here, not through the product's platform HID service: the
// rig judges what the plug-in finds, so a fault in that service must not
// hide the same interfaces from both.
std::vector<std::string> HidInterfacePaths()
{
    std::vector<std::string> paths;
    GUID hid;
    HidD_GetHidGuid(&hid);
    HDEVINFO set = SetupDiGetClassDevsA(&hid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return paths;
    SP_DEVICE_INTERFACE_DATA data = {};
    data.cbSize = sizeof data;
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &hid, i, &data); ++i) {
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &size, nullptr);
        std::vector<char> buffer(size);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
        detail->cbSize = sizeof *detail;
        if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size, nullptr, nullptr))
            paths.push_back(detail->DevicePath);
    }
    SetupDiDestroyDeviceInfoList(set);
    return paths;
}

std::string HandsetPath()
{
    for (const std::string& path : HidInterfacePaths())
        if (Lower(path).find("vid_0471&pid_2013") != std::string::npos)
            return path;
    return "";
}

double PlugHandset(bool interruptOut)
{
    double start = RigNowMs();
    std::string error;
    if (!EXPECT(usb::Plug(interruptOut, &error), "the handset is plugged in on the wire %s", error.c_str()))
        return -1;
    bool listed = WaitFor([] { return !HandsetPath().empty(); }, 15000);
    double took = RigNowMs() - start;
    EXPECT(listed, "Wine lists the handset's HID interface (%.0f ms)", took);
    return listed ? took : -1;
}

double UnplugHandset()
{
    double start = RigNowMs();
    usb::Unplug();
    bool gone = WaitFor([] { return HandsetPath().empty(); }, 15000);
    double took = RigNowMs() - start;
    EXPECT(gone, "Wine no longer lists the handset (%.0f ms)", took);
    return gone ? took : -1;
}

usb::State HandsetState()
{
    return usb::GetState();
}

bool RigDllsInUse()
{
    return SystemHidDllsInUse();
}

void RigCleanUp()
{
    usb::Unplug();
}
