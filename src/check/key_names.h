// A host key number as a person names the key: its legend on the keypad
// ("1", "*", "#"), or, for the function keys, whose legends the host
// assigns, "function key" and its number.
#pragma once
#include <string>

std::string KeyName(int keyNumber);
