// The handset on the USB wire as Wine's own HID stack presents it in the
// guest, among the guest's other HID devices (QEMU's keyboard and mouse): the
// IDs, the report lengths, the strings; the plug-in finds and opens it, and
// its output reports reach the wire as four bytes without a report ID, by
// the way the variant gives. On both output variants.
#include "tests/support/win32/usb_rig.h"

// hidsdi.h brings hidpi.h in the order it needs.
extern "C" {
#include <hidsdi.h>
}

namespace {

struct Listed {
    std::string path;
    bool opened = false;
    HIDD_ATTRIBUTES attributes = {};
    std::wstring manufacturer;
    std::wstring product;
    int inputLength = 0;
    int outputLength = 0;
    int featureLength = 0;
};

std::vector<Listed> ListHid()
{
    std::vector<Listed> out;
    for (const std::string& path : HidInterfacePaths()) {
        Listed l;
        l.path = path;
        HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        l.opened = h != INVALID_HANDLE_VALUE;
        if (l.opened) {
            l.attributes.Size = sizeof l.attributes;
            HidD_GetAttributes(h, &l.attributes);
            wchar_t text[256] = {};
            if (HidD_GetManufacturerString(h, text, sizeof text))
                l.manufacturer = text;
            text[0] = 0;
            if (HidD_GetProductString(h, text, sizeof text))
                l.product = text;
            PHIDP_PREPARSED_DATA preparsed = nullptr;
            if (HidD_GetPreparsedData(h, &preparsed)) {
                HIDP_CAPS caps = {};
                HidP_GetCaps(preparsed, &caps);
                l.inputLength = caps.InputReportByteLength;
                l.outputLength = caps.OutputReportByteLength;
                l.featureLength = caps.FeatureReportByteLength;
                HidD_FreePreparsedData(preparsed);
            }
            CloseHandle(h);
        }
        out.push_back(l);
    }
    return out;
}

bool HasEvent(const std::vector<usb::Event>& events, const std::string& text)
{
    for (const usb::Event& e : events)
        if (e.text == text)
            return true;
    return false;
}

void Variant(Rig& rig, const OutputVariant& variant)
{
    printf("The handset, %s\n", variant.name);
    size_t events = usb::Events(0).size();
    double listedAfter = PlugHandset(variant.interruptOut);
    if (listedAfter < 0)
        return;
    printf("  measured: plugged in on the wire -> listed by SetupAPI: %.0f ms\n", listedAfter);
    std::vector<usb::Event> seen = usb::Events(events);
    EXPECT(HasEvent(seen, "SET_CONFIGURATION 1") && HasEvent(seen, "SET_IDLE 0") &&
               HasEvent(seen, "interrupt IN polled"),
           "the kernel configured it, set it idle and polls its interrupt IN endpoint");

    std::vector<Listed> all = ListHid();
    const Listed* handset = nullptr;
    int others = 0;
    for (const Listed& l : all) {
        printf("        %s: %04X:%04X, in %d, out %d, feature %d, \"%ls\"\n", l.path.c_str(), l.attributes.VendorID,
               l.attributes.ProductID, l.inputLength, l.outputLength, l.featureLength, l.product.c_str());
        if (l.attributes.VendorID == 0x0471 && l.attributes.ProductID == 0x2013)
            handset = &l;
        else
            ++others;
    }
    int qemu = 0; // the guest's own USB keyboard and mouse, through hidraw like the handset
    for (const Listed& l : all)
        qemu += l.attributes.VendorID == 0x0627 && l.attributes.ProductID == 0x0001;
    EXPECT(others >= 3 && qemu == 2,
           "other HID devices are listed beside it (%d), QEMU's keyboard and mouse among them", others);
    if (!EXPECT(handset != nullptr, "the handset is listed with vendor 0x0471, product 0x2013"))
        return;
    EXPECT(Lower(handset->path).find("vid_0471&pid_2013") != std::string::npos, "its path names the IDs: %s",
           handset->path.c_str());
    EXPECT(handset->inputLength == 5 && handset->outputLength == 5 && handset->featureLength == 0,
           "input and output reports of 5 bytes with the ID, no feature report (%d, %d, %d)", handset->inputLength,
           handset->outputLength, handset->featureLength);
    // winebus's hidraw back end names the manufacturer after itself and gives
    // the kernel's device name, the USB strings 1 and 2 joined, as the product.
    printf("  measured: manufacturer string \"%ls\", product string \"%ls\"\n", handset->manufacturer.c_str(),
           handset->product.c_str());
    EXPECT(handset->product.find(L"Philips") != std::wstring::npos &&
               handset->product.find(L"VOIP1511 handset (USB emulator)") != std::wstring::npos,
           "the product string comes from the device's strings 1 and 2");

    int from = RecordCount();
    if (rig.StartConnected(6000)) {
        int closing = WaitClosing(from, 3000);
        if (EXPECT(closing >= 0, "a display update reached the wire")) {
            int wrongWay = 0, wrongForm = 0;
            for (int i = from; i <= closing; ++i) {
                Record r = GetRecord(i);
                wrongWay += r.via != (variant.interruptOut ? 'i' : 'c');
                // SET_REPORT's value: report type 2 (output) and report ID 0.
                wrongForm += r.bytes.size() != 4 || (r.via == 'c' && r.value != 0x0200) || r.answer != 'o';
            }
            EXPECT(wrongWay == 0, "every output came %s (%d did not)",
                   variant.interruptOut ? "on the interrupt OUT endpoint" : "as SET_REPORT", wrongWay);
            EXPECT(wrongForm == 0, "each was four bytes without a report ID%s (%d were not)",
                   variant.interruptOut ? "" : ", SET_REPORT(output, ID 0)", wrongForm);
        }
        rig.Stop();
    }
    UnplugHandset();
}

} // namespace

void RunChecks(const char* dll)
{
    Rig rig;
    if (ConnectEmulator() && rig.Start(dll)) {
        for (const OutputVariant& variant : kOutputVariants)
            Variant(rig, variant);
        EXPECT(HandsetState().unknownRecords == 0, "every record had a known form");
    }
    rig.Finish();
}

const TestProgram testProgram = {"usb_identity", "PLUGIN.dll", false, RunChecks};
