// The host side of the end-to-end rigs: the unmodified plug-in DLL, loaded
// from a copy in a folder of its own (so that its settings file is the
// test's), its exports, and the log lines and key events it calls back with,
// each stamped on the rig's clock (rig.h).
#pragma once

#include "tests/support/win32/expect.h"
#include "tests/support/win32/rig.h"

#include <windows.h>

#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "plugin/exports/phone.h"

// Records in the notation of the docs: "50 97 41 4C".
std::string Hex(const std::vector<uint8_t>& bytes);

std::vector<uint8_t> Bytes(std::initializer_list<int> values);

// The text in lower case, for comparing paths and names.
std::string Lower(std::string text);

// Checks that the plug-in's setupapi.dll and hid.dll are the system's, for
// the rigs that play through Wine's own HID stack.
bool SystemHidDllsInUse();

struct LogLine {
    double timeMs;
    std::string text; // without the line feed
};

struct KeyEvent {
    double timeMs;
    int key;
    int state;
};

namespace rig_detail {

template <class T> T Resolve(HMODULE module, const char* name)
{
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

} // namespace rig_detail

class Rig {
public:
    typedef void(PHONE_CALL* SetCallbacksFn)(void*, LogCallback, ConnectCallback, KeyCallback);
    typedef int(PHONE_CALL* NoArgFn)(void);
    typedef int(PHONE_CALL* IntFn)(int);
    typedef int(PHONE_CALL* CallStateFn)(int, const char*);
    typedef int(PHONE_CALL* SettingsFn)(PhoneSettings*);

    NoArgFn Connect = nullptr;
    NoArgFn Disconnect = nullptr;
    IntFn Ring = nullptr;
    CallStateFn SetCallState = nullptr;
    SettingsFn GetPhoneSettings = nullptr;

    // Sets the rig up (RigSetUp), copies the DLL into a fresh folder, loads
    // it, hands it the callbacks and checks that the plug-in's setupapi.dll
    // and hid.dll are the rig's.
    bool Start(const char* dll);

    // Disconnects if needed, unloads the DLL and removes its folder.
    void Finish();

    // The settings file beside the DLL copy.
    std::string SettingsPath() const;

    // Connect, and wait for the comm thread's first open to succeed.
    bool StartConnected(double timeoutMs = 2000);

    // Disconnect; returns how long it took.
    double Stop();

    size_t LineCount() const;
    LogLine Line(size_t index) const;

    // The index of the first line at or after from whose text starts with
    // prefix (the whole text when exact), or -1 after timeoutMs.
    long WaitLine(const std::string& prefix, size_t from, double timeoutMs, bool exact = true) const;
    long FindLine(const std::string& prefix, size_t from, size_t to, bool exact = true) const;

    size_t KeyCount() const;
    KeyEvent Key(size_t index) const;
    bool WaitKeys(size_t count, double timeoutMs) const;

    // Prints the log lines from index from on, for a failure's context.
    void DumpLines(size_t from) const;

private:
    HMODULE module = nullptr;
    std::string folder;
    std::string dllCopy;
    bool connected = false;
};
