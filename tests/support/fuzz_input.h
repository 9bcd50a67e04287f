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
    FuzzInput(const uint8_t* data, size_t size) :
        at(data),
        end(data + size)
    {
    }

    bool Empty() const { return at == end; }
    // Past the end every byte reads as 0, so a short input is still a whole script.
    uint8_t Byte() { return at == end ? 0 : *at++; }
    std::vector<uint8_t> Bytes(size_t n)
    {
        std::vector<uint8_t> out;
        while (n-- > 0 && at != end)
            out.push_back(*at++);
        return out;
    }
    // Bytes up to the next zero byte (consumed, not returned) or the end.
    std::string UntilZero()
    {
        std::string out;
        while (at != end) {
            uint8_t b = *at++;
            if (b == 0)
                break;
            out.push_back(char(b));
        }
        return out;
    }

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
