// The USB handset emulator: plays the handset (usb_handset.h) on the socket
// of QEMU's usb-redir chardev and takes commands from the tests
// (usb_commands.h) on a TCP port of the loopback interface, which a QEMU
// guest reaches as 10.0.2.2 through user networking. The port goes into the
// port file once the emulator is ready. Exit codes: 2 for a wrong command
// line, 1 when a file, the listener or usb-redir fails it.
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
#include <string>
#include <vector>

#include "testbed/usb/usb_commands.h"
#include "testbed/usb/usb_handset.h"

namespace {

struct Client {
    std::string in;
    std::string out;
};

const size_t kClientBacklog = 1 << 20;

// QEMU makes the socket as it starts: tries for 10 s. -1 with errno.
int ConnectRedir(const char* path)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
    for (int tries = 0; tries < 200; ++tries) {
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0)
            return -1;
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            return fd;
        }
        int error = errno;
        close(fd);
        errno = error;
        usleep(50 * 1000);
    }
    return -1;
}

int Listen(int port, int* chosen)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    *chosen = ntohs(address.sin_port);
    return fd;
}

const char kUsage[] = "usage: usb-handset-emulator --redir SOCKET --port-file FILE [--log FILE]\n";

// The exit code 1, said with the system's reason; the unfinished port file goes.
int Fail(const std::string& what, int error, const std::string& portTemp = "")
{
    fprintf(stderr, "usb-handset-emulator: %s: %s\n", what.c_str(), strerror(error));
    if (!portTemp.empty())
        remove(portTemp.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    const char* redir = nullptr;
    const char* portFile = nullptr;
    const char* logPath = nullptr;
    for (int i = 1; i < argc; i += 2) {
        std::string option = argv[i];
        const char** slot = option == "--redir"       ? &redir
                            : option == "--port-file" ? &portFile
                            : option == "--log"       ? &logPath
                                                      : nullptr;
        if (!slot || i + 1 >= argc || *slot || !argv[i + 1][0]) {
            fprintf(stderr, "usb-handset-emulator: %s %s\n%s", argv[i],
                    slot ? "takes one value, given once" : "is no option", kUsage);
            return 2;
        }
        *slot = argv[i + 1];
    }
    if (!redir || !portFile) {
        fprintf(stderr, "%s", kUsage);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    FILE* logFile = stderr;
    if (logPath && !(logFile = fopen(logPath, "a")))
        return Fail(std::string("cannot open the log ") + logPath, errno);
    // The port file is made now, so that a place it cannot go fails the
    // start, and filled and put in place last: once it is there, the
    // emulator is ready.
    std::string temp = std::string(portFile) + ".tmp";
    FILE* portOut = fopen(temp.c_str(), "w");
    if (!portOut)
        return Fail("cannot write the port file " + temp, errno);
    UsbHandset handset;
    handset.SetLog(logFile);
    int port = 0;
    int listener = Listen(0, &port);
    if (listener < 0)
        return Fail("cannot listen on 127.0.0.1", errno, temp);
    int redirFd = ConnectRedir(redir);
    if (redirFd < 0)
        return Fail(std::string("cannot connect to ") + redir, errno, temp);
    handset.Attach(redirFd);
    handset.Log("commands on 127.0.0.1:%d", port);
    bool written = fprintf(portOut, "%d\n", port) > 0;
    written = fclose(portOut) == 0 && written;
    if (!written || rename(temp.c_str(), portFile) != 0) {
        return Fail(std::string("cannot write the port file ") + portFile, errno, temp);
    }

    std::map<int, Client> clients;
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({redirFd, short(POLLIN | (handset.WantsWrite() ? POLLOUT : 0)), 0});
        fds.push_back({listener, POLLIN, 0});
        // A client that does not read its answers is read no more until it
        // has: its backlog cannot grow without end.
        for (auto& c : clients)
            fds.push_back(
                {c.first,
                 short((c.second.out.size() < kClientBacklog ? POLLIN : 0) | (c.second.out.empty() ? 0 : POLLOUT)), 0});
        int timeout = -1;
        if (double due = handset.NextDueMs())
            timeout = due > MonotonicMs() ? int(due - MonotonicMs()) + 1 : 0;
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            return Fail("poll", errno);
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
                // Never blocked by one client: the handset must go on
                // answering the guest, and the other clients their commands.
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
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
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    gone = true;
                } else if (n > 0) {
                    c.in.append(buffer, size_t(n));
                    size_t end;
                    while ((end = c.in.find('\n')) != std::string::npos) {
                        std::string line = c.in.substr(0, end);
                        c.in.erase(0, end + 1);
                        if (!line.empty() && line.back() == '\r')
                            line.pop_back();
                        if (!line.empty())
                            c.out += AnswerCommand(handset, line);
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
                else if (n < 0 && errno != EAGAIN && errno != EINTR)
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
