// The harness's side of the plug-in contract: it hands the plug-in its
// callbacks, checks what comes back through them, and runs the commands that
// drive the plug-in's exports.
#pragma once
#include <string>
#include <vector>

#include "exports.h"

class Host {
public:
    explicit Host(const PhoneExports& exports);
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Passes the callbacks, with this object as the cookie.
    void InstallCallbacks();

    // Runs one command line. False once the session is to end (quit).
    bool RunLine(const std::string& line, bool echo);

    // Disconnects when Connect was called and Disconnect has not been since.
    void Finish();

    // Disconnect came back only after its time limit (virtual clock).
    bool DisconnectLate() const { return disconnectLate; }

    static void PrintHelp();

private:
    typedef std::vector<std::string> Words;

    void Connect(const Words& w);
    void Disconnect(const Words& w);
    void Wait(const Words& w);
    void Registration(const Words& w);
    void Call(const Words& w);
    void Ring(const Words& w);
    void Settings(const Words& w);
    void ShowSettings(const Words& w);
    void Message(const Words& w);
    void Describe(const Words& w);
    void Help(const Words& w);
    void Handset(const Words& w);

    void TimedDisconnect();

    struct Command {
        const char* name;
        const char* arguments;
        const char* summary;
        void (Host::*run)(const Words&);
        size_t minArguments;
        size_t maxArguments;
        bool nativeOnly;
    };
    static const Command commands[];

    PhoneExports exports;
    PhoneSettings settings;
    bool settingsLoaded = false;
    bool connected = false;
    bool disconnectLate = false;
};
