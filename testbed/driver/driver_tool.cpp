// handset-driver: installs the virtual handset driver into the Wine prefix
// (plugging the handset once and unplugging it again), or plugs and unplugs
// it by hand. Prints how long each step took.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include "testbed/driver/virtual_handset.h"

// Runs the one command named by the first argument and turns its outcome into an exit code: 0 for
// success, 1 for a failed step, 2 for a missing or unknown command. install and plug share a path
// that plugs the handset, times that and compares clocks; install then goes on to unplug it.
int main(int argc, char** argv)
{
    const char* command = argc > 1 ? argv[1] : "";
    std::string error;
    if (strcmp(command, "install") == 0 || strcmp(command, "plug") == 0) {
        double start = VirtualHandsetNowMs();
        if (!VirtualHandsetPlug(&error)) {
            fprintf(stderr, "handset-driver: %s\n", error.c_str());
            return 1;
        }
        double up = VirtualHandsetNowMs();
        double offset = 0;
        std::string why;
        // A mismatch does not return early, so install still unplugs the node before the exit code
        // becomes 1.
        bool agree = VirtualHandsetClocksAgree(&offset, &why);
        printf("handset-driver: handset node up and listed in %.1f ms; clocks %s (driver %+.3f ms)%s%s\n", up - start,
               agree ? "agree" : "DISAGREE", offset, why.empty() ? "" : ": ", why.c_str());
        if (strcmp(command, "install") == 0) {
            VirtualHandsetUnplug();
            if (!VirtualHandsetGone(&why)) {
                fprintf(stderr, "handset-driver: unplugged, but %s\n", why.c_str());
                return 1;
            }
            printf("handset-driver: unplugged again in %.1f ms\n", VirtualHandsetNowMs() - up);
        }
        return agree ? 0 : 1;
    }
    if (strcmp(command, "unplug") == 0) {
        VirtualHandsetUnplug();
        // The unplug call's own outcome is not looked at; this check alone decides between 0 and
        // 1.
        if (!VirtualHandsetGone(&error)) {
            fprintf(stderr, "handset-driver: unplugged, but %s\n", error.c_str());
            return 1;
        }
        return 0;
    }
    fprintf(stderr, "usage: handset-driver install | plug | unplug\n");
    return 2;
}
