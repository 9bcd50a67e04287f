// Shared by the fuzz targets: reading the input front to back, and the check
// that turns a broken invariant into a crash libFuzzer saves the input for.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size);

    bool Empty() const;
    // Past the end every byte reads as 0, so a short input is still a whole script.
    uint8_t Byte();
    std::vector<uint8_t> Bytes(size_t n);
    // Bytes up to the next zero byte (consumed, not returned) or the end.
    std::string UntilZero();

private:
    const uint8_t* at;
    const uint8_t* end;
};

#define FUZZ_CHECK(condition, ...)                                                                                     \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            fprintf(stderr, "invariant broken at %s:%d: %s\n  ", __FILE__, __LINE__, #condition);                      \
            fprintf(stderr, __VA_ARGS__);                                                                              \
            fprintf(stderr, "\n");                                                                                     \
            abort();                                                                                                   \
        }                                                                                                              \
    } while (0)
