// The logger with the cross target's C runtime: line cutting, conversions.
#include "tests/support/win32/expect.h"

#include <string>

#include "plugin/exports/phone.h"
#include "plugin/log.h"

namespace {

// Runs CLog through its registered callback and compares what arrives. OnLog leaves the line and a
// call count in these two variables, and RunChecks reads them straight after each Log call, so the
// callbacks must be set first and the line must arrive before Log returns.
std::string lastLine;
int calls = 0;

int PHONE_CALL OnLog(void*, const char* line)
{
    lastLine = line;
    ++calls;
    return 0;
}

void PHONE_CALL OnConnect(void) {}

int PHONE_CALL OnKey(void*, int, int)
{
    return 0;
}

void RunChecks(const char*)
{
    SetCallbacks(nullptr, OnLog, OnConnect, OnKey);
    const std::string k1021(1021, 'x');
    struct {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"1021 characters pass unchanged", k1021, k1021 + "\n"},
        {"longer text is cut to 1021", k1021 + "yz", k1021 + "\n"},
        {"empty text gives a lone line feed", "", "\n"},
        {"a text's own line feed stays", "done\n", "done\n\n"},
    };
    for (const auto& c : cases) {
        // Starting from zero makes calls == 1 prove that a long text is cut, not split into a
        // second line.
        calls = 0;
        CLog::Instance()->Log("%s", c.text.c_str());
        EXPECT(calls == 1 && lastLine == c.expected, "%s (length %u)", c.name, unsigned(lastLine.size()));
    }
    // %02X pads 5 to 05, while 0x2200 already fills %04X.
    CLog::Instance()->Log("%d %u %s %02X %04X", -3, 7u, "ab", 0x5u, 0x2200u);
    EXPECT(lastLine == "-3 7 ab 05 2200\n", "conversions: %s", lastLine.c_str());
}

} // namespace

const TestProgram testProgram = {"logger_test", nullptr, false, RunChecks};
