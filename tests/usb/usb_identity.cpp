// The handset on the USB wire as Wine's own HID stack presents it in the
// guest, among the guest's other HID devices (QEMU's keyboard and mouse): the
// IDs, the report lengths, the strings; the plug-in finds and opens it, and
// its output reports reach the wire as four bytes without a report ID, by
// the way the variant gives. On both output variants.
#include "tests/support/win32/scenarios.h"
#include "tests/support/win32/usb_rig.h"

namespace {

bool HasEvent(const std::vector<usb::Event>& events, const std::string& text)
{
    for (const usb::Event& e : events)
        if (e.text == text)
            return true;
    return false;
}

// The emulator's events since the handset was last plugged in.
std::vector<usb::Event> SincePlug()
{
    std::vector<usb::Event> all = EmulatorEvents(0);
    size_t plugged = all.size();
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].text.compare(0, 10, "plugged in") == 0)
            plugged = i;
    return std::vector<usb::Event>(all.begin() + long(plugged < all.size() ? plugged : all.size()), all.end());
}

void Presented(Rig& rig, const OutputVariant& variant, Figures*)
{
    std::vector<usb::Event> seen = SincePlug();
    EXPECT(HasEvent(seen, "SET_CONFIGURATION 1") && HasEvent(seen, "SET_IDLE 0") &&
               HasEvent(seen, "interrupt IN polled"),
           "the kernel configured it, set it idle and polls its interrupt IN endpoint");

    std::vector<ListedHid> all = ListHid();
    const ListedHid* handset = FindHandset(all);
    int others = 0;
    for (const ListedHid& l : all) {
        printf("        %s: %04X:%04X, in %d, out %d, feature %d, \"%ls\"\n", l.path.c_str(), l.vendorId, l.productId,
               l.inputLength, l.outputLength, l.featureLength, l.product.c_str());
        others += &l != handset;
    }
    int qemu = 0; // the guest's own USB keyboard and mouse, through hidraw like the handset
    for (const ListedHid& l : all)
        qemu += l.vendorId == 0x0627 && l.productId == 0x0001;
    EXPECT(others >= 3 && qemu >= 2, // Wine 10 lists each of their collections
           "other HID devices are listed beside it (%d), QEMU's keyboard and mouse among them", others);
    if (!EXPECT(handset != nullptr, "the handset is listed with vendor 0x0471, product 0x2013"))
        return;
    EXPECT(Lower(handset->path).find("vid_0471&pid_2013") != std::string::npos, "its path names the IDs: %s",
           handset->path.c_str());
    EXPECT(handset->inputLength == 5 && handset->outputLength == 5 && handset->featureLength == 0,
           "input and output reports of 5 bytes with the ID, no feature report (%d, %d, %d)", handset->inputLength,
           handset->outputLength, handset->featureLength);
    // Wine 8's hidraw back end names the manufacturer after itself and gives
    // the kernel's device name, the USB strings 1 and 2 joined, as the
    // product; Wine 10's gives the two strings as they are.
    printf("  measured: manufacturer string \"%ls\", product string \"%ls\"\n", handset->manufacturer.c_str(),
           handset->product.c_str());
    bool joined = handset->product.find(L"Philips") != std::wstring::npos &&
                  handset->product.find(L"VOIP1511 handset (USB emulator)") != std::wstring::npos;
    bool apart = handset->manufacturer == L"Philips" && handset->product == L"VOIP1511 handset (USB emulator)";
    EXPECT(joined || apart, "the strings come from the device's strings 1 and 2 (%s)",
           apart ? "each as it is" : "joined, as the product");

    int from = RecordCount();
    if (rig.StartConnected(6000)) {
        int closing = WaitClosing(from, 3000);
        if (EXPECT(closing >= 0, "a display update reached the wire")) {
            bool control = variant.way == usb::OutputWay::kControl;
            int wrongWay = 0, wrongForm = 0;
            for (int i = from; i <= closing; ++i) {
                usb::Output o = OutputAt(i);
                wrongWay += o.way != variant.way;
                // SET_REPORT's value: report type 2 (output) and report ID 0.
                wrongForm +=
                    o.bytes.size() != 4 || (control && o.value != 0x0200) || o.answer != usb::OutputAnswer::kTaken;
            }
            EXPECT(wrongWay == 0, "every output came %s (%d did not)",
                   control ? "as SET_REPORT" : "on the interrupt OUT endpoint", wrongWay);
            EXPECT(wrongForm == 0, "each was four bytes without a report ID%s, and taken (%d were not)",
                   control ? ", SET_REPORT(output, ID 0)" : "", wrongForm);
        }
        rig.Stop();
    }
}

void RunChecks(const char* dll)
{
    RunOnEachVariant(dll, Presented);
}

} // namespace

const TestProgram testProgram = {"usb_identity", "PLUGIN.dll", false, RunChecks};
