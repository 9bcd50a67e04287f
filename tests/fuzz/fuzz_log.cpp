// The log formatter: any text through CLog::Log("%s", text). The host gets
// exactly one line per call: the text (cut to 1021 characters) and one added
// line feed, 1022 characters at most plus the NUL.
#include <string.h>

#include <string>
#include <vector>

#include "plugin/exports/phone.h"
#include "plugin/log.h"
#include "tests/support/fuzz_input.h"

namespace {

const size_t kMaxText = 1021;

std::vector<std::string> lines;
int cookie;
int badCookies = 0;

int PHONE_CALL OnLog(void* c, const char* line)
{
    badCookies += c != &cookie;
    lines.push_back(line);
    return 0;
}
void PHONE_CALL OnConnect(void) {}
int PHONE_CALL OnKey(void*, int, int)
{
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SetCallbacks(&cookie, OnLog, OnConnect, OnKey);
    return 0;
}

// Input: texts separated by zero bytes, one Log call each.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    do {
        std::string text = in.UntilZero();
        lines.clear();
        CLog::Instance()->Log("%s", text.c_str());
        FUZZ_CHECK(lines.size() == 1, "%zu lines for one call", lines.size());
        const std::string& line = lines[0];
        size_t kept = text.size() < kMaxText ? text.size() : kMaxText;
        FUZZ_CHECK(line.size() == kept + 1, "%zu bytes for a text of %zu", line.size(), text.size());
        FUZZ_CHECK(line.compare(0, kept, text, 0, kept) == 0, "the text is changed");
        FUZZ_CHECK(line.back() == '\n', "no line feed at the end");
    } while (!in.Empty());
    FUZZ_CHECK(badCookies == 0, "%d lines without the host's cookie", badCookies);
    return 0;
}
