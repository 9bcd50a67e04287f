// A host for the tests: records every callback the plug-in makes, with the
// simulated time, and checks the cookie.
#pragma once
#include <stdint.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sim/sim_clock.h"
#include "plugin/phone.h"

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
    void Install()
    {
        Current() = this;
        SetCallbacks(this, &HostRecorder::OnLog, &HostRecorder::OnConnect, &HostRecorder::OnKey);
    }

    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> guard(mutex);
        std::vector<std::string> out;
        for (const HostEvent& e : events)
            if (e.line.compare(0, 4, "key ") != 0)
                out.push_back(e.line);
        return out;
    }
    std::vector<HostEvent> Events() const
    {
        std::lock_guard<std::mutex> guard(mutex);
        return events;
    }
    std::vector<KeyEvent> Keys() const
    {
        std::lock_guard<std::mutex> guard(mutex);
        return keys;
    }
    std::vector<std::string> RawLines() const
    {
        std::lock_guard<std::mutex> guard(mutex);
        return rawLines;
    }
    int Count(const std::string& line) const
    {
        int n = 0;
        for (const std::string& l : Lines())
            n += l == line;
        return n;
    }
    // Called on the plug-in's thread after each event is recorded, as a host
    // that acts inside its callbacks would.
    void OnEvent(std::function<void(const std::string& line)> hook)
    {
        std::lock_guard<std::mutex> guard(mutex);
        eventHook = std::move(hook);
    }
    int BadCookies() const
    {
        std::lock_guard<std::mutex> guard(mutex);
        return badCookies;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(mutex);
        events.clear();
        keys.clear();
        rawLines.clear();
    }

private:
    static HostRecorder*& Current()
    {
        static HostRecorder* current = nullptr;
        return current;
    }

    static int PHONE_CALL OnLog(void* cookie, const char* line)
    {
        HostRecorder* self = Current();
        std::lock_guard<std::mutex> guard(self->mutex);
        self->badCookies += cookie != self;
        std::string text(line);
        self->rawLines.push_back(text);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        self->Record(text);
        return 0;
    }
    static void PHONE_CALL OnConnect(void) {}
    static int PHONE_CALL OnKey(void* cookie, int keyNumber, int state)
    {
        HostRecorder* self = Current();
        std::lock_guard<std::mutex> guard(self->mutex);
        self->badCookies += cookie != self;
        self->keys.push_back(KeyEvent{keyNumber, state});
        self->Record("key " + std::to_string(keyNumber) + (state ? " down" : " up"));
        return 0;
    }

    // With the mutex held by the caller, which this releases around the hook.
    void Record(const std::string& line)
    {
        events.push_back(HostEvent{sim::NowMs(), line});
        std::function<void(const std::string&)> hook = eventHook;
        if (!hook)
            return;
        mutex.unlock();
        hook(line);
        mutex.lock();
    }

    mutable std::mutex mutex;
    std::vector<HostEvent> events;
    std::vector<KeyEvent> keys;
    std::vector<std::string> rawLines;
    int badCookies = 0;
    std::function<void(const std::string&)> eventHook;
};
