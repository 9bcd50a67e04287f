// The main of every check program: usage, the program's checks, the totals.
#include <stdio.h>

#include "tests/support/win32/check.h"

int main(int argc, char** argv)
{
    if (checkProgram.argument && argc < 2) {
        fprintf(checkProgram.usageOnStderr ? stderr : stdout, "usage: %s %s\n", checkProgram.name,
                checkProgram.argument);
        return 2;
    }
    checkProgram.run(argc > 1 ? argv[1] : nullptr);
    return CheckSummary(checkProgram.name);
}
