/*
 * Drives a USB emulator over one TCP connection that carries lines of text. Connect has to come
 * first: it opens the socket, resets the emulator and lets Sync measure how far the two clocks
 * differ. The other requests build a command line and pass it to Command, which sends it and
 * gathers the reply; where the reply holds data they parse it, turning emulator times into local
 * ones with the measured offset. Socket, unread bytes, offset and last error are shared by all of
 * this without a lock, so one thread at a time may use it.
 */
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
std::string lastError;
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
    // TCP keeps no line boundaries: after receiving ok, a newline and out, this returns ok and
    // leaves out in pending. Buffered lines are used up before recv, which could otherwise block
    // for data that is already here.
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

// The commands whose answer runs to a line saying end. Without an entry here Command stops after
// one line, and the rest would be taken for the answers to later commands.
bool MultiLine(const std::string& line)
{
    return line.compare(0, 8, "outputs ") == 0 || line.compare(0, 7, "events ") == 0;
}

// Returns false every time, so a caller can put it after a check and || to store the reason and
// fail in one expression.
bool Failed(const std::string& why)
{
    lastError = why;
    return false;
}

// "ok MS": the time on the emulator's clock.
bool OkTime(const std::vector<std::string>& answer, double* ms)
{
    char* end = nullptr;
    if (answer.size() != 1 || answer[0].compare(0, 3, "ok ") != 0)
        return Failed("not an answer with a time: " + (answer.empty() ? std::string() : answer[0]));
    *ms = strtod(answer[0].c_str() + 3, &end);
    return *end == 0 || Failed("not a time: " + answer[0]);
}

} // namespace

const std::string& LastError()
{
    return lastError;
}

bool Connect()
{
    // A socket from an earlier call is kept; only the reset and the clock measurement are
    // repeated.
    if (channel != INVALID_SOCKET)
        return Command("reset") && (Sync() >= 0 || Failed("no clock reading from the emulator: " + lastError));
    const char* where = getenv("VOIP1511_USB_EMULATOR");
    if (!where)
        return Failed("VOIP1511_USB_EMULATOR is not set");
    std::string host = where;
    size_t colon = host.rfind(':');
    if (colon == std::string::npos)
        return Failed("VOIP1511_USB_EMULATOR is not HOST:PORT: " + host);
    std::string port = host.substr(colon + 1);
    host = host.substr(0, colon);
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return Failed("WSAStartup failed");
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found)
        return Failed("cannot resolve " + std::string(where));
    channel = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    bool ok = channel != INVALID_SOCKET && connect(channel, found->ai_addr, int(found->ai_addrlen)) == 0;
    freeaddrinfo(found);
    if (!ok)
        return Failed("cannot connect to " + std::string(where) + ": error " + std::to_string(WSAGetLastError()));
    BOOL one = TRUE;
    // Sends short commands at once instead of letting TCP hold them back to gather more, which
    // could also lengthen the exchanges Sync times.
    setsockopt(channel, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    if (!Command("reset"))
        return false;
    return Sync() >= 0 || Failed("no clock reading from the emulator: " + lastError);
}

bool Command(const std::string& line, std::vector<std::string>* answer)
{
    std::vector<std::string> ignored;
    std::vector<std::string>& out = answer ? *answer : ignored;
    out.clear();
    if (channel == INVALID_SOCKET || !SendLine(line))
        return Failed("no connection to the emulator (" + line + ")");
    std::string reply;
    bool multi = MultiLine(line);
    while (ReadLine(&reply)) {
        // Only a first line can be an error; later in a long answer such a line is data.
        if (reply.compare(0, 6, "error ") == 0 && out.empty())
            return Failed(line + ": " + reply);
        if (multi && reply == "end")
            return true;
        out.push_back(reply);
        if (!multi)
            return reply == "ok" || reply.compare(0, 3, "ok ") == 0 || Failed(line + ": not ok: " + reply);
    }
    return Failed("the emulator closed the connection (" + line + ")");
}

double Sync()
{
    // The offset of the quickest exchange: the emulator read its clock
    // somewhere inside it, so the error is at most half of it.
    double best = -1;
    for (int i = 0; i < 20; ++i) {
        double before = PlatformClockMs();
        std::vector<std::string> reply;
        double theirs = 0;
        if (!Command("now", &reply) || !OkTime(reply, &theirs))
            continue;
        double after = PlatformClockMs();
        if (best < 0 || after - before < best) {
            best = after - before;
            // The emulator's reading is matched with the middle of the exchange: sent at 100,
            // answered 5000, back at 104 gives an offset of 5000 - 102 = 4898 and a round trip of
            // 4.
            offsetMs = theirs - (before + after) / 2;
        }
    }
    // If all tries failed, best is still -1 and the earlier offset and round trip stay as they
    // were.
    if (best >= 0)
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

bool Plug(OutputWay way)
{
    return Command(std::string("plug ") + WayWord(way));
}

bool Unplug()
{
    return Command("unplug");
}

bool UnplugAfterOutputs(unsigned count)
{
    return Command("unplug-after " + std::to_string(count));
}

bool HoldNextOutput(unsigned ms)
{
    return Command("hold " + std::to_string(ms));
}

bool PushInput(const std::vector<uint8_t>& report, double* atMs)
{
    std::string line = "input";
    // Room for a space, two hex digits and the terminator; bytes 1 and 171 make the line input 01
    // AB.
    char two[4];
    for (uint8_t b : report) {
        snprintf(two, sizeof two, " %02X", b);
        line += two;
    }
    std::vector<std::string> reply;
    double at = 0;
    if (!Command(line, &reply) || !OkTime(reply, &at))
        return false;
    *atMs = at == 0 ? 0 : ToLocal(at);
    return true;
}

bool FailNextInput()
{
    return Command("fail-input");
}

bool SetOutputFault(OutputAnswer refusal, unsigned after, unsigned count)
{
    return Command(std::string("fault ") + AnswerWord(refusal) + " " + std::to_string(after) + " " +
                   std::to_string(count));
}

bool ClearOutputFault()
{
    return Command("fault clear");
}

bool Outputs(size_t from, std::vector<Output>* outputs)
{
    std::vector<std::string> lines;
    if (!Command("outputs " + std::to_string(from), &lines))
        return false;
    outputs->clear();
    for (const std::string& line : lines) {
        // output I MS WAY VALUE ANSWER HEX...
        std::istringstream words(line);
        std::string tag, way, value, answer, byte;
        size_t index = 0;
        double ms = 0;
        Output o;
        // Indexes must run on from the one asked for: with from = 5 the first line must say 5 and
        // the next 6, so a lost or repeated line is noticed.
        if (!(words >> tag >> index >> ms >> way >> value >> answer) || tag != "output" ||
            index != from + outputs->size() || !ParseWay(way.c_str(), &o.way) ||
            !ParseAnswer(answer.c_str(), &o.answer))
            return Failed("not an output line: " + line);
        o.timeMs = ToLocal(ms);
        // Read as a word first because the value is hexadecimal: 10 means 16.
        o.value = unsigned(strtoul(value.c_str(), nullptr, 16));
        while (words >> byte)
            o.bytes.push_back(uint8_t(strtoul(byte.c_str(), nullptr, 16)));
        outputs->push_back(o);
    }
    return true;
}

bool Events(size_t from, std::vector<Event>* events)
{
    std::vector<std::string> lines;
    if (!Command("events " + std::to_string(from), &lines))
        return false;
    events->clear();
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::string tag, text;
        size_t index = 0;
        double ms = 0;
        if (!(words >> tag >> index >> ms) || tag != "event" || index != from + events->size())
            return Failed("not an event line: " + line);
        // Takes the rest of the line with its inner spaces; the space after the time is still in
        // front and is removed.
        std::getline(words, text);
        if (!text.empty() && text[0] == ' ')
            text.erase(0, 1);
        events->push_back({ToLocal(ms), text});
    }
    return true;
}

bool GetState(HandsetState* state)
{
    std::vector<std::string> reply;
    if (!Command("state", &reply))
        return false;
    return ParseHandsetState(reply[0].substr(3), state) || Failed("not a handset state: " + reply[0]);
}

} // namespace usb
