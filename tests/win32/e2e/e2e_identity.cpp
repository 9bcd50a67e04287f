// The handset as Wine's own HID stack presents it to any program, and the
// plug-in's look for it among the system's other HID devices: the IDs, the
// report lengths, the strings (readable, or failing, which the plug-in does
// not ask for), and the driver's time stamps on the same clock as ours.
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

void RunChecks(const char* dll)
{
    Rig rig;
    if (rig.Start(dll)) {
        Clocks();
        Presented(rig, false);
        Presented(rig, true);
    }
    rig.Finish();
}

} // namespace

const TestProgram testProgram = {"e2e_identity", "PLUGIN.dll", false, RunChecks};
