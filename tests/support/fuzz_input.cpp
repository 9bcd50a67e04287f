/*
 * Moves a pointer from the front of the caller's buffer to its end without copying the buffer,
 * which must therefore outlive the reader.
 */
#include "tests/support/fuzz_input.h"

FuzzInput::FuzzInput(const uint8_t* data, size_t size) :
    at(data),
    end(data + size)
{
}

bool FuzzInput::Empty() const
{
    return at == end;
}

uint8_t FuzzInput::Byte()
{
    return at == end ? 0 : *at++;
}

std::vector<uint8_t> FuzzInput::Bytes(size_t n)
{
    std::vector<uint8_t> out;
    // Near the end this returns fewer than n bytes, without zero padding.
    while (n-- > 0 && at != end)
        out.push_back(*at++);
    return out;
}

std::string FuzzInput::UntilZero()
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
