/*
 * Words a handset's state for people, either as a whole in the status line or as the differences
 * between two snapshots. The functions keep no state: the caller holds the earlier view and passes
 * it in. After a replug that earlier view should come from PluggedInAgain, or changes would be
 * measured against the previous session.
 */
#include "handset_view.h"

#include <stdio.h>

namespace {

// The handset's display is narrow; the box keeps the status line steady.
const size_t kDisplayBoxWidth = 16;

// Works byte by byte, so a two-byte UTF-8 character such as C3 A9 shows as \xC3\xA9. The unsigned
// copy matters: a negative char would fall under 0x20 and print with extra F digits.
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
    view.handset.plugged = true;
    return view;
}

HandsetView PluggedInAgain(const HandsetView& reported)
{
    HandsetView view = PluggedInView();
    // ChangeLines reports only a rise in this count. Starting from zero would announce the old
    // records again as new.
    view.handset.unknownRecords = reported.handset.unknownRecords;
    return view;
}

namespace {

// A display update has completed since it was plugged in.
bool Updated(const HandsetState& h)
{
    return h.displayUpdates > 0;
}

} // namespace

std::string DescribeDisplay(const HandsetView& view)
{
    const HandsetState& h = view.handset;
    if (!Updated(h))
        return "blank";
    if (h.clockMode)
        return "clock " + h.display;
    return "\"" + Visible(h.display) + "\"";
}

std::string StatusLine(const HandsetView& view)
{
    const HandsetState& h = view.handset;
    if (!h.plugged)
        return "handset unplugged";
    std::string shown = Updated(h) ? Visible(h.display) : "";
    // Pads after escaping, so the width is that of the printed text: ALICE gets 11 blanks. Longer
    // text is not cut and widens the box.
    if (shown.size() < kDisplayBoxWidth)
        shown.resize(kDisplayBoxWidth, ' ');
    std::string line = "handset [" + shown + "]";
    if (Updated(h) && h.clockMode)
        line += " clock";
    if (h.ringingIndicator)
        line += "  (ringing)";
    line += h.ringerOn ? "  RINGER ON, type " + std::to_string(h.ringType) : "  ringer off";
    if (view.keysDown)
        line += "  keys down " + Hex16(view.keysDown);
    line += view.open ? "  open" : "  not open";
    if (h.unknownRecords)
        line += "  " + std::to_string(h.unknownRecords) + " bad records";
    return line;
}

std::vector<std::string> ChangeLines(const HandsetView& beforeView, const HandsetView& afterView)
{
    const HandsetState& before = beforeView.handset;
    const HandsetState& after = afterView.handset;
    std::vector<std::string> lines;
    if (!after.plugged)
        return lines;
    // In clock mode the text is left out of the comparison, so a tick from 12:00:01 to 12:00:02
    // gives no line, while entering or leaving the mode does.
    bool displayChanged = Updated(after) != Updated(before) || after.clockMode != before.clockMode ||
                          (!after.clockMode && after.display != before.display);
    if (Updated(after) && displayChanged)
        lines.push_back("handset display: " + DescribeDisplay(afterView));
    if (after.ringingIndicator != before.ringingIndicator)
        lines.push_back(std::string("handset ringing indicator: ") + (after.ringingIndicator ? "on" : "off"));
    // A new ring type counts only while the ringer is on; changed in silence, it is told when the
    // ringer starts.
    if (after.ringerOn != before.ringerOn || (after.ringerOn && after.ringType != before.ringType))
        lines.push_back(after.ringerOn ? "handset ringer: on, ring type " + std::to_string(after.ringType)
                                       : std::string("handset ringer: off"));
    // Going from 2 to 5 reads "3 records ... (5 in all)".
    if (after.unknownRecords > before.unknownRecords) {
        int fresh = after.unknownRecords - before.unknownRecords;
        lines.push_back("handset: " + std::to_string(fresh) + (fresh == 1 ? " record" : " records") +
                        " it does not understand (" + std::to_string(after.unknownRecords) + " in all)");
    }
    return lines;
}
