// The USB handset emulator: plays the handset (usb_handset.h) on the socket
// of QEMU's usb-redir chardev and takes commands from the tests on a TCP port
// of the loopback interface, which a QEMU guest reaches as 10.0.2.2 through
// user networking. One command a line; multi-line answers end with "end".
//   now                              ok MS (this program's clock)
//   plug control|interrupt           the device comes; outputs as SET_REPORT, or on an interrupt OUT endpoint
//   unplug                           the device goes
//   unplug-after N                   the device goes right after the N-th output from now is answered
//   input HEX...                     one input report of any length; ok MS (0: waits for the host's poll)
//   key CODE                         the key report of a raw code (hex): 00 HI LO 00
//   fail-input                       the next input report is answered with an I/O error
//   fault stall|error AFTER COUNT    outputs after AFTER more taken are answered so, COUNT of them (0: all)
//   fault clear
//   hold MS                          the next SET_REPORT is answered MS ms late (or cancelled by the host)
//   outputs FROM                     output I MS VIA VALUE ANSWER HEX..., per output from index FROM
//   events FROM                      event I MS TEXT
//   state                            ok plugged 0|1 ... (UsbHandset::StateLine)
// Test equipment only.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testbed/usb/usb_handset.h"

namespace {

struct Client {
    std::string in;
    std::string out;
};

int ConnectRedir(const char* path)
{
    for (int tries = 0; tries < 200; ++tries) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            return fd;
        }
        close(fd);
        usleep(50 * 1000);
    }
    return -1;
}

int Listen(int port, int* chosen)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0)
        return -1;
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    *chosen = ntohs(address.sin_port);
    return fd;
}

std::vector<uint8_t> HexBytes(std::istringstream& words)
{
    std::vector<uint8_t> bytes;
    std::string word;
    while (words >> word)
        bytes.push_back(uint8_t(strtoul(word.c_str(), nullptr, 16)));
    return bytes;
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

std::string Command(UsbHandset& handset, const std::string& line)
{
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    // Polls for records and the clock would drown the log.
    if (verb != "now" && verb != "outputs" && verb != "events" && verb != "state")
        handset.Log("command: %s", line.c_str());
    if (verb == "now")
        return "ok " + Ms(MonotonicMs()) + "\n";
    if (verb == "plug") {
        std::string path;
        words >> path;
        std::string error;
        if (path != "control" && path != "interrupt")
            return "error plug control|interrupt\n";
        if (!handset.Plug(path == "interrupt" ? OutputPath::kInterrupt : OutputPath::kControl, &error))
            return "error " + error + "\n";
        return "ok\n";
    }
    if (verb == "unplug") {
        handset.Unplug();
        return "ok\n";
    }
    if (verb == "unplug-after") {
        unsigned count = 0;
        words >> count;
        handset.UnplugAfterOutputs(count);
        return "ok\n";
    }
    if (verb == "input" || verb == "key") {
        std::vector<uint8_t> report;
        if (verb == "key") {
            std::string code;
            words >> code;
            unsigned raw = unsigned(strtoul(code.c_str(), nullptr, 16));
            report = {0x00, uint8_t(raw >> 8), uint8_t(raw & 0xFF), 0x00};
        } else {
            report = HexBytes(words);
        }
        if (!handset.Plugged())
            return "error not plugged in\n";
        return "ok " + Ms(handset.PushInput(report)) + "\n";
    }
    if (verb == "fail-input") {
        handset.FailNextInput();
        return "ok\n";
    }
    if (verb == "fault") {
        std::string kind;
        unsigned after = 0, count = 0;
        words >> kind >> after >> count;
        if (kind == "clear")
            handset.SetOutputFault('o', 0, 0);
        else if (kind == "stall" || kind == "error")
            handset.SetOutputFault(kind[0] == 's' ? 's' : 'e', after, count);
        else
            return "error fault stall|error|clear\n";
        return "ok\n";
    }
    if (verb == "hold") {
        unsigned ms = 0;
        words >> ms;
        handset.HoldNextOutput(ms);
        return "ok\n";
    }
    if (verb == "outputs") {
        size_t from = 0;
        words >> from;
        std::string out;
        const std::vector<UsbOutput>& all = handset.Outputs();
        for (size_t i = from; i < all.size(); ++i) {
            char head[96];
            snprintf(head, sizeof head, "output %zu %.3f %c %04X %c ", i, all[i].timeMs, all[i].via, all[i].value,
                     all[i].answer);
            out += head + Hex(all[i].bytes) + "\n";
        }
        return out + "end\n";
    }
    if (verb == "events") {
        size_t from = 0;
        words >> from;
        std::string out;
        const std::vector<UsbEvent>& all = handset.Events();
        for (size_t i = from; i < all.size(); ++i)
            out += "event " + std::to_string(i) + " " + Ms(all[i].timeMs) + " " + all[i].text + "\n";
        return out + "end\n";
    }
    if (verb == "state")
        return "ok " + handset.StateLine() + "\n";
    return "error unknown command " + verb + "\n";
}

} // namespace

int main(int argc, char** argv)
{
    const char* redir = nullptr;
    const char* portFile = nullptr;
    const char* logPath = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--redir")
            redir = argv[i + 1];
        else if (option == "--port-file")
            portFile = argv[i + 1];
        else if (option == "--log")
            logPath = argv[i + 1];
    }
    if (!redir || !portFile) {
        fprintf(stderr, "usage: usb-handset-emulator --redir SOCKET --port-file FILE [--log FILE]\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    FILE* logFile = logPath ? fopen(logPath, "a") : stderr;
    UsbHandset handset;
    handset.SetLog(logFile);
    int port = 0;
    int listener = Listen(0, &port);
    if (listener < 0) {
        fprintf(stderr, "usb-handset-emulator: cannot listen: %s\n", strerror(errno));
        return 1;
    }
    int redirFd = ConnectRedir(redir);
    if (redirFd < 0) {
        fprintf(stderr, "usb-handset-emulator: cannot connect to %s: %s\n", redir, strerror(errno));
        return 1;
    }
    handset.Attach(redirFd);
    handset.Log("commands on 127.0.0.1:%d", port);
    // The port is written last: once it is there, the emulator is ready.
    std::string temp = std::string(portFile) + ".tmp";
    FILE* f = fopen(temp.c_str(), "w");
    fprintf(f, "%d\n", port);
    fclose(f);
    rename(temp.c_str(), portFile);

    std::map<int, Client> clients;
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({redirFd, short(POLLIN | (handset.WantsWrite() ? POLLOUT : 0)), 0});
        fds.push_back({listener, POLLIN, 0});
        for (auto& c : clients)
            fds.push_back({c.first, short(POLLIN | (c.second.out.empty() ? 0 : POLLOUT)), 0});
        int timeout = -1;
        if (double due = handset.NextDueMs())
            timeout = due > MonotonicMs() ? int(due - MonotonicMs()) + 1 : 0;
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            break;
        handset.AnswerDue();
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (!handset.OnReadable()) {
                handset.Log("usb-redir closed: the guest is gone");
                break;
            }
        }
        if (fds[0].revents & POLLOUT)
            handset.OnWritable();
        if (fds[1].revents & POLLIN) {
            int fd = accept(listener, nullptr, nullptr);
            if (fd >= 0) {
                int one = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                clients[fd];
                handset.Log("command client %d connected", fd);
            }
        }
        for (size_t i = 2; i < fds.size(); ++i) {
            int fd = fds[i].fd;
            auto it = clients.find(fd);
            if (it == clients.end())
                continue;
            Client& c = it->second;
            bool gone = false;
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[4096];
                ssize_t n = read(fd, buffer, sizeof buffer);
                if (n <= 0) {
                    gone = true;
                } else {
                    c.in.append(buffer, size_t(n));
                    size_t end;
                    while ((end = c.in.find('\n')) != std::string::npos) {
                        std::string line = c.in.substr(0, end);
                        c.in.erase(0, end + 1);
                        if (!line.empty() && line.back() == '\r')
                            line.pop_back();
                        if (!line.empty())
                            c.out += Command(handset, line);
                    }
                    // Answer at once: a push's reply carries its time.
                    if (handset.WantsWrite())
                        handset.OnWritable();
                }
            }
            if (!gone && !c.out.empty()) {
                ssize_t n = write(fd, c.out.data(), c.out.size());
                if (n > 0)
                    c.out.erase(0, size_t(n));
                else if (n < 0 && errno != EAGAIN)
                    gone = true;
            }
            if (gone) {
                close(fd);
                clients.erase(fd);
                handset.Log("command client %d gone", fd);
            }
        }
    }
    return 0;
}
