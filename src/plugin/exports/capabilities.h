// PhoneCapabilities and the byte stored directly behind it.
#pragma once
#include <stdint.h>

#include <atomic>

#include "plugin/host_types.h"

// The host may read its capability record over the byte behind the word, so
// the flag that GetPhoneSettings raises lives there.
struct CapabilitiesStorage {
    PhoneCapabilities capabilities; // zero from load, never written
    std::atomic<uint8_t> settingsRead{0};
};
static_assert(sizeof(std::atomic<uint8_t>) == 1, "the flag is one byte");

extern CapabilitiesStorage capabilitiesStorage;
