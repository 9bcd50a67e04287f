/*
 * Formats messages and prints them to stdout under one lock shared by all callers. The Say
 * functions gather their arguments and hand them to Emit, which formats outside the lock, then
 * stamps, prints and flushes inside it. The count of contract violations is kept under the same
 * lock. StartOutput sets the origin of the stamps, so it must run before the first stamped line.
 */
#include "output.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "host_os.h"

namespace {

OutputLock& Lock()
{
    // Never destroyed: a stray plug-in thread may still print while the process ends.
    static OutputLock* lock = new OutputLock;
    return *lock;
}

double startMs = 0;
int violations = 0;

void Emit(bool stamped, const char* prefix, const char* format, va_list args)
{
    // Longer text is cut at 2047 characters.
    char text[2048];
    vsnprintf(text, sizeof text, format, args);
    Lock().Enter();
    // The clock is read with the lock held, so stamps follow the order of the lines.
    if (stamped)
        printf("[%7.1f] ", ClockNowMs() - startMs);
    printf("%s%s\n", prefix, text);
    fflush(stdout);
    Lock().Leave();
}

} // namespace

void StartOutput()
{
    // Creates the lock before later callers on other threads need it.
    Lock();
    startMs = ClockNowMs();
}

void Say(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Emit(true, "", format, args);
    va_end(args);
}

void SayPlain(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Emit(false, "", format, args);
    va_end(args);
}

void SayError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Emit(true, "error: ", format, args);
    va_end(args);
}

void SayContract(const char* format, ...)
{
    Lock().Enter();
    ++violations;
    // Released before Emit, which enters the lock itself.
    Lock().Leave();
    va_list args;
    va_start(args, format);
    Emit(true, "CONTRACT: ", format, args);
    va_end(args);
}

void SayPrompt()
{
    Lock().Enter();
    fputs("> ", stdout);
    fflush(stdout);
    Lock().Leave();
}

int ContractViolations()
{
    Lock().Enter();
    int n = violations;
    Lock().Leave();
    return n;
}

std::string Printable(const char* text)
{
    if (!text)
        return "(null)";
    // A line break at the end only closes the line.
    size_t length = strlen(text);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
        --length;
    std::string out;
    for (const char* p = text; p < text + length; ++p) {
        // Unsigned, so bytes from 0x80 up pass through unchanged instead of comparing as negative
        // and being escaped.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}
