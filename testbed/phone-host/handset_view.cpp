#include "handset_view.h"

#include <stdio.h>

namespace {

// The handset's display is narrow; the box keeps the status line steady.
const size_t kDisplayBoxWidth = 16;

std::string Visible(const std::string& text)
{
    std::string out;
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

std::string Hex16(uint16_t value)
{
    char text[8];
    snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

} // namespace

HandsetView PluggedInView()
{
    HandsetView view;
    view.plugged = true;
    return view;
}

std::string DescribeDisplay(const HandsetView& view)
{
    if (!view.updated)
        return "blank";
    if (view.clockMode)
        return "clock " + view.display;
    return "\"" + Visible(view.display) + "\"";
}

std::string StatusLine(const HandsetView& view)
{
    if (!view.plugged)
        return "handset unplugged";
    std::string shown = view.updated ? Visible(view.display) : "";
    if (shown.size() < kDisplayBoxWidth)
        shown.resize(kDisplayBoxWidth, ' ');
    std::string line = "handset [" + shown + "]";
    if (view.updated && view.clockMode)
        line += " clock";
    if (view.ringingIndicator)
        line += "  (ringing)";
    line += view.ringerOn ? "  RINGER ON, type " + std::to_string(view.ringType) : "  ringer off";
    if (view.keysDown)
        line += "  keys down " + Hex16(view.keysDown);
    line += view.open ? "  open" : "  not open";
    if (view.unknownRecords)
        line += "  " + std::to_string(view.unknownRecords) + " bad records";
    return line;
}

std::vector<std::string> ChangeLines(const HandsetView& before, const HandsetView& after)
{
    std::vector<std::string> lines;
    if (!after.plugged)
        return lines;
    bool displayChanged = after.updated != before.updated || after.clockMode != before.clockMode ||
                          (!after.clockMode && after.display != before.display);
    if (after.updated && displayChanged)
        lines.push_back("handset display: " + DescribeDisplay(after));
    if (after.ringingIndicator != before.ringingIndicator)
        lines.push_back(std::string("handset ringing indicator: ") + (after.ringingIndicator ? "on" : "off"));
    if (after.ringerOn != before.ringerOn || (after.ringerOn && after.ringType != before.ringType))
        lines.push_back(after.ringerOn ? "handset ringer: on, ring type " + std::to_string(after.ringType)
                                       : std::string("handset ringer: off"));
    if (after.unknownRecords > before.unknownRecords) {
        int fresh = after.unknownRecords - before.unknownRecords;
        lines.push_back("handset: " + std::to_string(fresh) + (fresh == 1 ? " record" : " records") +
                        " it does not understand (" + std::to_string(after.unknownRecords) + " in all)");
    }
    return lines;
}
