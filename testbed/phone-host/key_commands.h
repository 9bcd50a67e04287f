// The handset's key and report commands (press, hold, release, chord, report,
// short), the same in both builds: they keep track of the keys held down and
// hand the reports to the build's handset.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

// Each build's simulation file sends the reports to its handset. The key
// pattern goes out after delayMs (0: now); a report is sent as it is.
void SendHandsetKeys(uint16_t pattern, unsigned delayMs);
void SendHandsetReport(const std::vector<uint8_t>& report);

// Runs words if they are one of these commands, with keysDown the keys held
// down so far; false for any other command. While a press or chord is down,
// each of them is refused with the time left.
bool RunKeyCommand(const std::vector<std::string>& words, uint16_t& keysDown);
// The handset is gone, and with it the release of a press still down.
void ForgetPressedKeys();
