/*
 * Plays the host for the tests: the plug-in's callbacks find the recorder through one static
 * pointer, lock its mutex and append to its lists, and the getters copy those lists out under the
 * same mutex. The cookie is only compared with the recorder, so a wrong one is counted and not
 * followed. Install sets the pointer before it hands over the callbacks, because a log line may
 * arrive during that very call.
 */
#include "tests/support/host_recorder.h"

#include "testbed/sim/sim_clock.h"

void HostRecorder::Install()
{
    // Only read when it stays the same: a host may hand the callbacks over
    // again while the comm thread calls them.
    if (Current() != this)
        Current() = this;
    SetCallbacks(this, &HostRecorder::OnLog, &HostRecorder::OnConnect, &HostRecorder::OnKey);
}

std::vector<std::string> HostRecorder::Lines() const
{
    std::lock_guard<std::mutex> guard(mutex);
    std::vector<std::string> out;
    for (const HostEvent& e : events)
        if (e.line.compare(0, 4, "key ") != 0)
            out.push_back(e.line);
    return out;
}

std::vector<HostEvent> HostRecorder::Events() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return events;
}

std::vector<KeyEvent> HostRecorder::Keys() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return keys;
}

std::vector<std::string> HostRecorder::RawLines() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return rawLines;
}

int HostRecorder::Count(const std::string& line) const
{
    int n = 0;
    // Lines takes the mutex itself, so Count must not hold it: std::mutex is not recursive.
    for (const std::string& l : Lines())
        n += l == line;
    return n;
}

void HostRecorder::OnEvent(std::function<void(const std::string& line)> hook)
{
    std::lock_guard<std::mutex> guard(mutex);
    eventHook = std::move(hook);
}

int HostRecorder::BadCookies() const
{
    std::lock_guard<std::mutex> guard(mutex);
    return badCookies;
}

void HostRecorder::Clear()
{
    std::lock_guard<std::mutex> guard(mutex);
    // The count of bad cookies and the hook survive a Clear.
    events.clear();
    keys.clear();
    rawLines.clear();
}

HostRecorder*& HostRecorder::Current()
{
    static HostRecorder* current = nullptr;
    return current;
}

int PHONE_CALL HostRecorder::OnLog(void* cookie, const char* line)
{
    HostRecorder* self = Current();
    std::lock_guard<std::mutex> guard(self->mutex);
    self->badCookies += cookie != self;
    std::string text(line);
    self->rawLines.push_back(text);
    // One line feed at most is dropped: "ready\n" stays whole in rawLines and becomes "ready" in
    // events.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    self->Record(text);
    return 0;
}

void PHONE_CALL HostRecorder::OnConnect(void) {}

int PHONE_CALL HostRecorder::OnKey(void* cookie, int keyNumber, int state)
{
    HostRecorder* self = Current();
    std::lock_guard<std::mutex> guard(self->mutex);
    self->badCookies += cookie != self;
    self->keys.push_back(KeyEvent{keyNumber, state});
    self->Record("key " + std::to_string(keyNumber) + (state ? " down" : " up"));
    return 0;
}

void HostRecorder::Record(const std::string& line)
{
    events.push_back(HostEvent{sim::NowMs(), line});
    // Copied under the mutex, so that OnEvent can replace the hook while this copy runs.
    std::function<void(const std::string&)> hook = eventHook;
    if (!hook)
        return;
    // The hook may read the recorder or cause another callback on this thread, which would
    // deadlock if the mutex were still held. It is taken again afterwards because the caller's
    // lock_guard will release it.
    mutex.unlock();
    hook(line);
    mutex.lock();
}
