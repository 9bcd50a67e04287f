// The host's key numbers, by the key they stand for. Numbers 0 to 11 are a
// telephone keypad, the digits as their own numbers and 10 and 11 the keys
// beside 0; their raw key codes run down the keypad's columns:
//
//     +------+------+------+
//     |  1   |  2   |  3   |     0x0100  0x1000  0x0001
//     |  4   |  5   |  6   |     0x0200  0x2000  0x0002
//     |  7   |  8   |  9   |     0x0400  0x4000  0x0004
//     |  *   |  0   |  #   |     0x0800  0x8000  0x0008
//     +------+------+------+
//
// The other six keys (0x0010 to 0x0080, and 0x2200 and 0x8800, which set two
// bits) are function keys whose legends the host assigns, so they are
// named by their numbers. 12, 13 and 16 are never sent.
#pragma once

enum HostKey {
    kHostKey0 = 0,
    kHostKey1 = 1,
    kHostKey2 = 2,
    kHostKey3 = 3,
    kHostKey4 = 4,
    kHostKey5 = 5,
    kHostKey6 = 6,
    kHostKey7 = 7,
    kHostKey8 = 8,
    kHostKey9 = 9,
    kHostKeyStar = 10,
    kHostKeyHash = 11,
    kHostKeyFunction14 = 14,
    kHostKeyFunction15 = 15,
    kHostKeyFunction17 = 17,
    kHostKeyFunction18 = 18,
    kHostKeyFunction19 = 19,
    kHostKeyFunction20 = 20,
};
