// The handset as Wine's own HID stack presents it to any program, and the
// plug-in's look for it among the system's other HID devices: the IDs, the
// report lengths, the strings (readable, or failing, which the plug-in does
// not ask for), the output reports it takes and refuses as Windows' HID
// class driver does, and the driver's time stamps on the same clock as ours.
#include "tests/support/win32/e2e_rig.h"
#include "tests/support/win32/scenarios.h"

namespace {

// With the handset plugged in: the reading then finds the driver loaded,
// whatever the programs before this one left.
void Clocks()
{
    printf("The driver's time stamps and this process's clock\n");
    std::string error;
    if (!EXPECT(VirtualHandsetPlug(&error), "plugged in %s", error.c_str()))
        return;
    const int kTries = 50;
    int agree = 0;
    double worst = 0;
    for (int i = 0; i < kTries; ++i) {
        double offset = 0;
        std::string why;
        agree += VirtualHandsetClocksAgree(&offset, &why);
        if (!why.empty() && error.empty())
            error = why;
        worst = offset < 0 ? (-offset > worst ? -offset : worst) : (offset > worst ? offset : worst);
    }
    EXPECT(agree == kTries, "the driver's reading lay between two of ours each time (%d of %d)%s%s", agree, kTries,
           error.empty() ? "" : ": ", error.c_str());
    printf("  measured: the driver's clock and ours differ by at most %.3f ms (the time of one request)\n", worst);
    VirtualHandsetUnplug();
}

void Presented(Rig& rig, bool stringsFail)
{
    printf("The handset%s, among the system's HID devices\n", stringsFail ? " whose strings cannot be read" : "");
    std::string error;
    // Plugged before the message is formed, which names the reason.
    bool plugged = VirtualHandsetPlug(&error, stringsFail);
    if (!EXPECT(plugged, "plugged in %s", error.c_str()))
        return;
    std::vector<ListedHid> all = ListHid();
    const ListedHid* h = FindHandset(all);
    int others = 0;
    for (const ListedHid& l : all)
        others += &l != h;
    EXPECT(others >= 1, "other HID devices are listed too (%d: Wine's own)", others);
    if (!EXPECT(h != nullptr, "the handset is listed with vendor 0x0471, product 0x2013"))
        return;
    EXPECT(h->path.find("vid_0471&pid_2013") != std::string::npos, "its path names the IDs: %s", h->path.c_str());
    EXPECT(h->inputLength == 5 && h->outputLength == 5, "input and output reports of 5 bytes with the ID (%d, %d)",
           h->inputLength, h->outputLength);
    if (stringsFail) {
        EXPECT(!h->manufacturerRead && !h->productRead, "neither string can be read");
    } else {
        EXPECT(h->manufacturerRead && h->manufacturer == L"Philips", "manufacturer \"%ls\"", h->manufacturer.c_str());
        EXPECT(h->productRead && h->product == L"VOIP1511 handset (virtual)", "product \"%ls\"", h->product.c_str());
    }
    // The plug-in asks for no string: it opens the handset either way.
    if (rig.StartConnected())
        rig.Stop();
    VirtualHandsetUnplug();
}

// Writes of any program to the handset's interface: Windows' HID class
// driver takes only the output report's length with a declared report ID
// (none: 0) and refuses any other write at once; the virtual driver does too
// (handset_driver.c), where Wine's own would cut a long write short and take
// any ID.
void OutputReports()
{
    printf("Writes to the handset: the output report, and what Windows refuses at once\n");
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        DWORD error; // 0: taken
    };
    std::vector<uint8_t> tooLong(65, 0x00);
    const Row rows[] = {
        {"ID 0 and four bytes", {0x00, 0x50, 0x9A, 0x00, 0x01}, 0},
        {"report ID 1", {0x01, 0x50, 0x9A, 0x00, 0x01}, ERROR_INVALID_PARAMETER},
        {"65 bytes", tooLong, ERROR_INVALID_USER_BUFFER},
        {"ID 0 and five bytes", {0x00, 0x50, 0x9A, 0x00, 0x01, 0x00}, ERROR_INVALID_USER_BUFFER},
        {"ID 0 and three bytes", {0x00, 0x50, 0x9A, 0x00}, ERROR_INVALID_USER_BUFFER},
    };
    std::string error;
    if (!EXPECT(VirtualHandsetPlug(&error), "plugged in %s", error.c_str()))
        return;
    std::vector<ListedHid> all = ListHid();
    const ListedHid* h = FindHandset(all);
    HANDLE handle = h ? CreateFileA(h->path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr)
                      : INVALID_HANDLE_VALUE;
    if (EXPECT(handle != INVALID_HANDLE_VALUE, "the handset's interface opened for writing")) {
        HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        for (const Row& row : rows) {
            int before = RecordCount();
            OVERLAPPED overlapped = {};
            overlapped.hEvent = event;
            ResetEvent(event);
            DWORD count = 0;
            BOOL ok = WriteFile(handle, row.bytes.data(), DWORD(row.bytes.size()), &count, &overlapped);
            DWORD at = ok ? 0 : GetLastError();
            if (!ok && at == ERROR_IO_PENDING && GetOverlappedResult(handle, &overlapped, &count, TRUE))
                ok = TRUE;
            if (row.error == 0) {
                bool one = WaitFor([&] { return RecordCount() > before; }, 1000);
                EXPECT(ok && count == 5 && one && GetRecord(before).bytes == Bytes({0x50, 0x9A, 0x00, 0x01}),
                       "%s: taken, the handset got %s", row.name, Hex(GetRecord(before).bytes).c_str());
            } else {
                Sleep(50);
                EXPECT(!ok && at == row.error && RecordCount() == before,
                       "%s: refused at once with error %lu (got %s, error %lu; %d records)", row.name, row.error,
                       ok ? "taken" : "refused", at, RecordCount() - before);
            }
        }
        CloseHandle(event);
        CloseHandle(handle);
    }
    VirtualHandsetUnplug();
}

void RunChecks(const char* dll)
{
    Rig rig;
    if (rig.Start(dll)) {
        Clocks();
        OutputReports();
        Presented(rig, false);
        Presented(rig, true);
    }
    rig.Finish();
}

} // namespace

const TestProgram testProgram = {"e2e_identity", "PLUGIN.dll", false, RunChecks};
