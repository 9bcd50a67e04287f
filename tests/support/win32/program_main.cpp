// The main of every Win32 test program that checks with EXPECT: usage, the
// program's expectations, the totals.
#include <stdio.h>

#include "tests/support/win32/expect.h"

int main(int argc, char** argv)
{
    if (testProgram.argument && argc < 2) {
        fprintf(testProgram.usageOnStderr ? stderr : stdout, "usage: %s %s\n", testProgram.name, testProgram.argument);
        return 2;
    }
    testProgram.run(argc > 1 ? argv[1] : nullptr);
    return ExpectSummary(testProgram.name);
}
