#include "testbed/usb/usb_channel.h"

#include "platform/clock.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sstream>

namespace usb {

namespace {

SOCKET channel = INVALID_SOCKET;
std::string pending;
double offsetMs = 0; // emulator minus ours
double roundTripMs = 0;

bool SendLine(const std::string& line)
{
    std::string text = line + "\n";
    const char* p = text.data();
    int left = int(text.size());
    while (left > 0) {
        int n = send(channel, p, left, 0);
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

bool ReadLine(std::string* line)
{
    for (;;) {
        size_t end = pending.find('\n');
        if (end != std::string::npos) {
            *line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return true;
        }
        char buffer[4096];
        int n = recv(channel, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        pending.append(buffer, size_t(n));
    }
}

bool MultiLine(const std::string& line)
{
    return line.compare(0, 7, "outputs") == 0 || line.compare(0, 6, "events") == 0;
}

} // namespace

bool Connect(std::string* error)
{
    const char* where = getenv("VOIP1511_USB_EMULATOR");
    if (!where) {
        *error = "VOIP1511_USB_EMULATOR is not set";
        return false;
    }
    std::string host = where;
    std::string port = "0";
    size_t colon = host.rfind(':');
    if (colon != std::string::npos) {
        port = host.substr(colon + 1);
        host = host.substr(0, colon);
    }
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) {
        *error = "cannot resolve " + std::string(where);
        return false;
    }
    channel = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    bool ok = channel != INVALID_SOCKET && connect(channel, found->ai_addr, int(found->ai_addrlen)) == 0;
    freeaddrinfo(found);
    if (!ok) {
        *error = "cannot connect to " + std::string(where) + ": error " + std::to_string(WSAGetLastError());
        return false;
    }
    BOOL one = TRUE;
    setsockopt(channel, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    Sync();
    return true;
}

std::vector<std::string> Command(const std::string& line)
{
    std::vector<std::string> out;
    if (channel == INVALID_SOCKET || !SendLine(line)) {
        out.push_back("error no connection to the emulator");
        return out;
    }
    std::string reply;
    bool multi = MultiLine(line);
    while (ReadLine(&reply)) {
        if (multi && reply == "end")
            return out;
        out.push_back(reply);
        if (!multi)
            return out;
    }
    out.push_back("error the emulator closed the connection");
    return out;
}

double Sync()
{
    // The offset of the quickest exchange: the emulator read its clock
    // somewhere inside it, so the error is at most half of it.
    double best = 1e9;
    for (int i = 0; i < 20; ++i) {
        double before = PlatformClockMs();
        std::vector<std::string> reply = Command("now");
        double after = PlatformClockMs();
        if (reply.empty() || reply[0].compare(0, 3, "ok ") != 0)
            continue;
        double theirs = atof(reply[0].c_str() + 3);
        if (after - before < best) {
            best = after - before;
            offsetMs = theirs - (before + after) / 2;
        }
    }
    roundTripMs = best;
    return best;
}

double RoundTripMs()
{
    return roundTripMs;
}

double ToLocal(double emulatorMs)
{
    return emulatorMs - offsetMs;
}

bool Plug(bool interruptOut, std::string* error)
{
    std::vector<std::string> reply = Command(interruptOut ? "plug interrupt" : "plug control");
    bool ok = !reply.empty() && reply[0] == "ok";
    if (!ok && error)
        *error = reply.empty() ? "no answer" : reply[0];
    return ok;
}

void Unplug()
{
    Command("unplug");
}

void UnplugAfterOutputs(unsigned count)
{
    Command("unplug-after " + std::to_string(count));
}

void HoldNextOutput(unsigned ms)
{
    Command("hold " + std::to_string(ms));
}

double PushInput(const std::vector<uint8_t>& report)
{
    std::string line = "input";
    char two[4];
    for (uint8_t b : report) {
        snprintf(two, sizeof two, " %02X", b);
        line += two;
    }
    std::vector<std::string> reply = Command(line);
    if (reply.empty() || reply[0].compare(0, 3, "ok ") != 0)
        return -1;
    double at = atof(reply[0].c_str() + 3);
    return at == 0 ? 0 : ToLocal(at);
}

double PushKeys(uint16_t rawCode)
{
    return PushInput({0x00, uint8_t(rawCode >> 8), uint8_t(rawCode & 0xFF), 0x00});
}

void FailNextInput()
{
    Command("fail-input");
}

void SetOutputFault(const char* kind, unsigned after, unsigned count)
{
    Command(std::string("fault ") + kind + " " + std::to_string(after) + " " + std::to_string(count));
}

std::vector<Output> Outputs(size_t from)
{
    std::vector<Output> out;
    for (const std::string& line : Command("outputs " + std::to_string(from))) {
        // output I MS VIA VALUE ANSWER HEX...
        std::istringstream words(line);
        std::string tag, via, value, answer, byte;
        size_t index = 0;
        double ms = 0;
        if (!(words >> tag >> index >> ms >> via >> value >> answer) || tag != "output")
            continue;
        Output o;
        o.timeMs = ToLocal(ms);
        o.via = via[0];
        o.value = unsigned(strtoul(value.c_str(), nullptr, 16));
        o.answer = answer[0];
        while (words >> byte)
            o.bytes.push_back(uint8_t(strtoul(byte.c_str(), nullptr, 16)));
        out.push_back(o);
    }
    return out;
}

std::vector<Event> Events(size_t from)
{
    std::vector<Event> out;
    for (const std::string& line : Command("events " + std::to_string(from))) {
        std::istringstream words(line);
        std::string tag, text;
        size_t index = 0;
        double ms = 0;
        if (!(words >> tag >> index >> ms) || tag != "event")
            continue;
        std::getline(words, text);
        if (!text.empty() && text[0] == ' ')
            text.erase(0, 1);
        out.push_back({ToLocal(ms), text});
    }
    return out;
}

State GetState()
{
    State s;
    std::vector<std::string> reply = Command("state");
    if (reply.empty())
        return s;
    s.line = reply[0];
    std::istringstream words(s.line);
    std::string w;
    while (words >> w) {
        if (w == "ok")
            continue;
        if (w == "path") {
            words >> w;
            continue;
        }
        if (w == "display") {
            // A quoted text, spaces and all.
            size_t start = s.line.find('"', size_t(words.tellg()));
            size_t end = s.line.find('"', start + 1);
            s.display = s.line.substr(start + 1, end - start - 1);
            words.seekg(std::streamoff(end + 1));
            continue;
        }
        int value = 0;
        if (!(words >> value))
            break;
        if (w == "plugged")
            s.plugged = value != 0;
        else if (w == "polled")
            s.polled = value != 0;
        else if (w == "clock")
            s.clockMode = value != 0;
        else if (w == "ringing")
            s.ringingIndicator = value != 0;
        else if (w == "ringer")
            s.ringerOn = value != 0;
        else if (w == "ringtype")
            s.ringType = value;
        else if (w == "updates")
            s.displayUpdates = value;
        else if (w == "unknown")
            s.unknownRecords = value;
    }
    return s;
}

} // namespace usb
