/*
 * Turns a key number into words, trying the digits first and calling any number it does not know a
 * function key.
 */
#include "check/key_names.h"

#include "handset/host_keys.h"

std::string KeyName(int keyNumber)
{
    if (keyNumber >= kHostKey0 && keyNumber <= kHostKey9)
        return std::to_string(keyNumber);
    if (keyNumber == kHostKeyStar)
        return "*";
    if (keyNumber == kHostKeyHash)
        return "#";
    return "function key " + std::to_string(keyNumber);
}
