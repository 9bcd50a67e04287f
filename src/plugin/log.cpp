#include "plugin/log.h"

#include <stdarg.h>
#include <stdio.h>

#include "plugin/callbacks.h"

namespace {
const int kTextRoom = 1022; // what the formatter may fill, its NUL included
}

void CLog::Log(const char* format, ...)
{
    // One more byte than the formatter is given: the line feed takes the
    // place of the NUL, and the NUL moves one on.
    char line[kTextRoom + 1];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, kTextRoom, format, args);
    va_end(args);
    if (n < 0) // an encoding error: the text is unusable
        n = 0;
    if (n > kTextRoom - 1)
        n = kTextRoom - 1;
    line[n] = '\n';
    line[n + 1] = '\0';
    CallHostLog(line);
}
