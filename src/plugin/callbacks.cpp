#include "plugin/callbacks.h"

#include <atomic>
#include <new>

namespace {

struct Record {
    HostCallbacks callbacks;
    Record* nextRetired;
};

std::atomic<Record*> current{nullptr};
// The record being read for a callback: only the comm thread reads records,
// and it copies what it needs before the call, so one mark is enough.
std::atomic<Record*> inCallback{nullptr};
// Replaced records not yet freed.
std::atomic<Record*> retired{nullptr};
std::atomic<bool (*)()> held{nullptr};
std::atomic<bool> inHostCall{false};

void Retire(Record* record)
{
    Record* head = retired.load();
    do
        record->nextRetired = head;
    while (!retired.compare_exchange_weak(head, record));
}

// Frees every retired record but one being read; that one waits for a later
// call. The mark is read after the record was replaced, so a reader that
// marks it later sees it replaced and reads the new one instead.
void FreeRetired()
{
    Record* list = retired.exchange(nullptr);
    Record* marked = inCallback.load();
    while (list) {
        Record* next = list->nextRetired;
        if (list == marked)
            Retire(list);
        else
            delete list;
        list = next;
    }
}

// A copy of the current registration, or none.
HostCallbacks Current()
{
    Record* record = current.load();
    for (;;) {
        inCallback.store(record);
        Record* again = current.load();
        if (again == record)
            break;
        record = again;
    }
    HostCallbacks copy = record ? record->callbacks : HostCallbacks{nullptr, nullptr, nullptr, nullptr};
    inCallback.store(nullptr);
    return copy;
}

bool Held()
{
    bool (*stopAsked)() = held.load();
    return stopAsked && stopAsked();
}

struct Unload {
    ~Unload() { ForgetHostCallbacks(); }
} unload;

} // namespace

bool PublishHostCallbacks(const HostCallbacks& callbacks)
{
    Record* record = new (std::nothrow) Record{callbacks, nullptr};
    if (!record)
        return false;
    Record* old = current.exchange(record);
    if (old)
        Retire(old);
    FreeRetired();
    return true;
}

void ForgetHostCallbacks()
{
    Record* old = current.exchange(nullptr);
    if (old)
        Retire(old);
    FreeRetired();
}

void HoldCallbacksWhile(bool (*stopAsked)())
{
    held.store(stopAsked);
}

bool HostCallbackRunning()
{
    return inHostCall.load();
}

void CallHostLog(const char* line)
{
    if (Held())
        return;
    HostCallbacks callbacks = Current();
    if (!callbacks.lpLog)
        return;
    inHostCall.store(true);
    callbacks.lpLog(callbacks.cookie, line);
    inHostCall.store(false);
}

void CallHostKey(int keyNumber, int state)
{
    if (Held())
        return;
    HostCallbacks callbacks = Current();
    if (!callbacks.lpKey)
        return;
    inHostCall.store(true);
    callbacks.lpKey(callbacks.cookie, keyNumber, state);
    inHostCall.store(false);
}
