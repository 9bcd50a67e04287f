// A host for the tests: records every callback the plug-in makes, with the
// simulated time, and checks the cookie.
#pragma once
#include <stdint.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/exports/phone.h"

struct KeyEvent {
    int keyNumber;
    int state;
    bool operator==(const KeyEvent& o) const { return keyNumber == o.keyNumber && state == o.state; }
};

struct HostEvent {
    uint64_t timeMs;
    std::string line; // a log line without its line feed, or "key N down/up"
};

class HostRecorder {
public:
    // Hands the callbacks to the plug-in; the greeting is recorded like any line.
    void Install();

    std::vector<std::string> Lines() const;
    std::vector<HostEvent> Events() const;
    std::vector<KeyEvent> Keys() const;
    std::vector<std::string> RawLines() const;
    int Count(const std::string& line) const;
    // Called on the plug-in's thread after each event is recorded, as a host
    // that acts inside its callbacks would.
    void OnEvent(std::function<void(const std::string& line)> hook);
    int BadCookies() const;
    void Clear();

private:
    static HostRecorder*& Current();

    static int PHONE_CALL OnLog(void* cookie, const char* line);
    static void PHONE_CALL OnConnect(void);
    static int PHONE_CALL OnKey(void* cookie, int keyNumber, int state);

    // With the mutex held by the caller, which this releases around the hook.
    void Record(const std::string& line);

    mutable std::mutex mutex;
    std::vector<HostEvent> events;
    std::vector<KeyEvent> keys;
    std::vector<std::string> rawLines;
    int badCookies = 0;
    std::function<void(const std::string&)> eventHook;
};
