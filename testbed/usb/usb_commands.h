// The USB handset emulator's command port: one command a line from the tests,
// one answer. A command that is unknown, lacks a word, has one too many or a
// word out of its range is answered "error ..." and changes nothing. Multi-
// line answers end with "end".
//   now                              ok MS (this program's clock)
//   reset                            back to a fresh start (UsbHandset::Reset): each program sends it first
//   plug control|interrupt           the device comes; outputs as SET_REPORT, or on an interrupt OUT endpoint
//   unplug                           the device goes
//   unplug-after N                   the device goes right after the N-th output from now is answered (N >= 1)
//   input HEX...                     one input report of 1 to 64 bytes; ok MS (0: waits for the host's poll)
//   key CODE                         the key report of a raw code (hex, 0 to FFFF): 00 HI LO 00
//   fail-input                       the next input report is answered with an I/O error
//   fault stalled|failed AFTER COUNT outputs after AFTER more taken are refused so, COUNT of them (0: all)
//   fault clear
//   hold MS                          the next SET_REPORT is answered MS ms late, 1 to 60000 (or cancelled by the host)
//   outputs FROM                     output I MS WAY VALUE ANSWER HEX..., per output from index FROM (usb_words.h)
//   events FROM                      event I MS TEXT
//   state                            ok and the handset's state (HandsetStateText)
//   wire                             ok and what the host did on the wire (UsbHandset::WireLine)
// Test equipment only.
#pragma once
#include <string>

class UsbHandset;

// The answer to one command line, each of its lines ending in a line feed.
std::string AnswerCommand(UsbHandset& handset, const std::string& line);
