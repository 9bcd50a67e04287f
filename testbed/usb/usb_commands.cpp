/*
 * Turns one text line from a test into calls on the UsbHandset, and the outcome into the answer
 * text. AnswerCommand splits the line into words, chooses a branch by the first one and checks the
 * others before it acts on the device, so a refused command leaves the device as it was. Nothing
 * is kept here between calls: records, faults and the plug state live in the handset. One-line
 * answers start with ok or error, while the record lists begin at a given index and close with
 * "end", which tells the reader where to stop.
 */
#include "testbed/usb/usb_commands.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "testbed/usb/usb_handset.h"

namespace {

// Runs of blanks and tabs count as one separator, and those at either end give no empty words. A
// blank line gives an empty list, which AnswerCommand must catch before it reads w[0].
std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    size_t at = 0;
    while (at < line.size()) {
        size_t start = line.find_first_not_of(" \t", at);
        if (start == std::string::npos)
            break;
        size_t end = line.find_first_of(" \t", start);
        if (end == std::string::npos)
            end = line.size();
        words.push_back(line.substr(start, end - start));
        at = end;
    }
    return words;
}

// A whole word of digits in the base, low to high.
bool Number(const std::string& word, int base, unsigned long low, unsigned long high, unsigned long* value)
{
    // Digits only: strtoul alone would take a sign, blanks and "0x".
    if (word.empty() || word.size() > 10)
        return false;
    for (char c : word)
        if (!(base == 16 ? isxdigit((unsigned char)c) : isdigit((unsigned char)c)))
            return false;
    char* end = nullptr;
    // Ten characters at most reach this point. Should they still overflow, strtoul returns its
    // largest value and the check against high refuses it. *value is written on success only.
    unsigned long n = strtoul(word.c_str(), &end, base);
    if (*end != 0 || n < low || n > high)
        return false;
    *value = n;
    return true;
}

std::string Hex(const std::vector<uint8_t>& bytes)
{
    std::string out;
    char two[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        snprintf(two, sizeof two, i ? " %02X" : "%02X", bytes[i]);
        out += two;
    }
    return out;
}

std::string Ms(double ms)
{
    char text[32];
    snprintf(text, sizeof text, "%.3f", ms);
    return text;
}

std::string Error(const std::string& text)
{
    return "error " + text + "\n";
}

std::string Usage(const char* form)
{
    return Error(std::string("usage: ") + form);
}

const char kOk[] = "ok\n";

// Lists the records from index from on; an index past the last one gives just "end". A test can
// therefore poll with the number of records it already has and receive only the new ones. The
// indexes start again at 0 when the handset's Reset clears the records.
std::string Outputs(const UsbHandset& handset, size_t from)
{
    std::string out;
    const std::vector<UsbOutput>& all = handset.Outputs();
    for (size_t i = from; i < all.size(); ++i) {
        char head[128];
        snprintf(head, sizeof head, "output %zu %.3f %s %04X %s ", i, all[i].timeMs, usb::WayWord(all[i].way),
                 all[i].value, usb::AnswerWord(all[i].answer));
        out += head + Hex(all[i].bytes) + "\n";
    }
    return out + "end\n";
}

std::string Events(const UsbHandset& handset, size_t from)
{
    std::string out;
    const std::vector<UsbEvent>& all = handset.Events();
    for (size_t i = from; i < all.size(); ++i)
        out += "event " + std::to_string(i) + " " + Ms(all[i].timeMs) + " " + all[i].text + "\n";
    return out + "end\n";
}

std::string Fault(UsbHandset& handset, const std::vector<std::string>& w)
{
    const char kForm[] = "fault stalled|failed AFTER COUNT | fault clear";
    if (w.size() == 2 && w[1] == "clear") {
        handset.ClearOutputFault();
        return kOk;
    }
    usb::OutputAnswer refusal;
    unsigned long after = 0, count = 0;
    // ParseAnswer may know answers that are no refusals, so the two allowed ones are checked by
    // name. The conditions run left to right, so the word count is settled before w[1] to w[3] are
    // read.
    if (w.size() != 4 || !usb::ParseAnswer(w[1].c_str(), &refusal) ||
        (refusal != usb::OutputAnswer::kStalled && refusal != usb::OutputAnswer::kFailed) ||
        !Number(w[2], 10, 0, 1000000, &after) || !Number(w[3], 10, 0, 1000000, &count))
        return Usage(kForm);
    handset.SetOutputFault(refusal, unsigned(after), unsigned(count));
    return kOk;
}

std::string Input(UsbHandset& handset, const std::vector<std::string>& w)
{
    std::vector<uint8_t> report;
    if (w[0] == "key") {
        unsigned long raw = 0;
        if (w.size() != 2 || !Number(w[1], 16, 0, 0xFFFF, &raw))
            return Usage("key CODE (hex, 0 to FFFF)");
        // The code goes in high byte first between two zero bytes: key 12AB becomes 00 12 AB 00.
        report = {0x00, uint8_t(raw >> 8), uint8_t(raw & 0xFF), 0x00};
    } else {
        // The verb is counted too, so 65 words are 64 bytes.
        if (w.size() < 2 || w.size() > 65)
            return Usage("input HEX... (1 to 64 bytes)");
        for (size_t i = 1; i < w.size(); ++i) {
            unsigned long byte = 0;
            // Two digits exactly, so that "input 123" is refused instead of being taken as one odd
            // byte.
            if (w[i].size() != 2 || !Number(w[i], 16, 0, 0xFF, &byte))
                return Usage("input HEX... (each byte two hex digits)");
            report.push_back(uint8_t(byte));
        }
    }
    // Checked here because PushInput itself does not ask whether the device is plugged: it would
    // queue the report, and the next Plug would throw it away.
    if (!handset.Plugged())
        return Error("not plugged in");
    // PushInput gives 0 when the host is not polling, which the test then sees as "ok 0.000".
    return "ok " + Ms(handset.PushInput(report)) + "\n";
}

} // namespace

std::string AnswerCommand(UsbHandset& handset, const std::string& line)
{
    std::vector<std::string> w = Words(line);
    if (w.empty())
        return Error("empty command");
    const std::string& verb = w[0];
    // Polls for records and the clock would drown the log.
    if (verb != "now" && verb != "outputs" && verb != "events" && verb != "state" && verb != "wire")
        handset.Log("command: %s", line.c_str());
    // True when the verb stands alone. Commands without arguments insist on it, so a stray word is
    // an error and not ignored.
    bool bare = w.size() == 1;
    if (verb == "now")
        return bare ? "ok " + Ms(MonotonicMs()) + "\n" : Usage("now");
    if (verb == "reset") {
        if (!bare)
            return Usage("reset");
        handset.Reset();
        return kOk;
    }
    if (verb == "plug") {
        usb::OutputWay way;
        if (w.size() != 2 || !usb::ParseWay(w[1].c_str(), &way))
            return Usage("plug control|interrupt");
        std::string error;
        if (!handset.Plug(way, &error))
            return Error(error);
        return kOk;
    }
    if (verb == "unplug") {
        if (!bare)
            return Usage("unplug");
        handset.Unplug();
        return kOk;
    }
    if (verb == "unplug-after") {
        unsigned long count = 0;
        // The lower limit is 1 because the handset's counter uses 0 for "no unplug planned".
        if (w.size() != 2 || !Number(w[1], 10, 1, 1000000, &count))
            return Usage("unplug-after N (1 to 1000000)");
        handset.UnplugAfterOutputs(unsigned(count));
        return kOk;
    }
    if (verb == "input" || verb == "key")
        return Input(handset, w);
    if (verb == "fail-input") {
        if (!bare)
            return Usage("fail-input");
        handset.FailNextInput();
        return kOk;
    }
    if (verb == "fault")
        return Fault(handset, w);
    if (verb == "hold") {
        unsigned long ms = 0;
        if (w.size() != 2 || !Number(w[1], 10, 1, 60000, &ms))
            return Usage("hold MS (1 to 60000)");
        handset.HoldNextOutput(unsigned(ms));
        return kOk;
    }
    if (verb == "outputs" || verb == "events") {
        unsigned long from = 0;
        if (w.size() != 2 || !Number(w[1], 10, 0, 100000000, &from))
            return Usage(verb == "outputs" ? "outputs FROM" : "events FROM");
        return verb == "outputs" ? Outputs(handset, from) : Events(handset, from);
    }
    if (verb == "state")
        return bare ? "ok " + HandsetStateText(handset.State()) + "\n" : Usage("state");
    if (verb == "wire")
        return bare ? "ok " + handset.WireLine() + "\n" : Usage("wire");
    return Error("unknown command " + verb);
}
