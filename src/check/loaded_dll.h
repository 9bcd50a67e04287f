// The plug-in as its host sees it: the DLL loaded, its exports found by
// their plain names, and what its callbacks tell, gathered from the
// plug-in's thread. The host's side of the records and callbacks is declared
// here, as every host declares it; the plug-in touches only `ring`.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#define HOST_CALL __stdcall

struct HostPhoneSettings {
    int32_t ring;
    int32_t hostOwn[15]; // the host's members after ring, untouched by the plug-in
};

struct PluginExports {
    void(HOST_CALL* SetCallbacks)(void* cookie, int(HOST_CALL* lpLog)(void*, const char*),
                                  void(HOST_CALL* lpConnect)(void), int(HOST_CALL* lpKey)(void*, int, int)) = nullptr;
    int(HOST_CALL* GetPhoneSettings)(HostPhoneSettings* settings) = nullptr;
    int(HOST_CALL* SavePhoneSettings)(HostPhoneSettings* settings) = nullptr;
    int(HOST_CALL* Connect)(void) = nullptr;
    int(HOST_CALL* Disconnect)(void) = nullptr;
    int(HOST_CALL* SetCallState)(int state, const char* display) = nullptr;
    int(HOST_CALL* Ring)(int state) = nullptr;
};

struct KeyEvent {
    int keyNumber;
    bool pressed;
};

// What the plug-in's log lines and key calls told so far.
struct LoadedDllNews {
    bool connected = false;
    bool triedToOpen = false;
    std::string openError; // the reason of the first failed look
    int failedLooks = 0;
    bool writeFailed = false;
    bool readFailed = false;
    int ringSwitches = 0;
    std::vector<KeyEvent> keys;
};

class LoadedDll {
public:
    ~LoadedDll();
    // Loads the DLL and hands it the callbacks; false with the reason.
    // echoLog: every log line of the plug-in is printed ("plug-in: ...");
    // otherwise only its failures.
    bool Load(const std::wstring& path, bool echoLog, std::string& error);
    const PluginExports& Exports() const { return exports; }
    LoadedDllNews News() const;
    // Key events since the last call, in order.
    std::vector<KeyEvent> TakeKeys();
    // Waits until the plug-in has opened the handset or failed to `looks`
    // times, at most limitMs; false when it has not opened it.
    bool WaitForOpen(int looks, unsigned limitMs);

private:
    void* module = nullptr;
    PluginExports exports;
};

// A pause that a stop (Ctrl+C) cuts short.
void Pause(unsigned ms);
// One that it does not: for the ringer's off and the display's last change
// to reach the handset after a stop, before Disconnect.
void PauseWhole(unsigned ms);
