#include "output.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "host_os.h"
#include "platform/clock.h"
#include "platform/lock.h"

namespace {

PlatformLock& Lock()
{
    // Never destroyed: a stray plug-in thread may still print while the process ends.
    static PlatformLock* lock = new PlatformLock;
    return *lock;
}

double startMs = 0;
int violations = 0;

// What the bottom of the screen holds while there is a status line.
enum class Screen {
    Plain,       // the status line is not drawn
    StatusShown, // the status line, then the cursor at the start of the next line
    PromptShown, // the status line, then the prompt line the user types on
};

bool statusOn = false;
std::string status;
Screen screen = Screen::Plain;

void Write(const std::string& text)
{
    fputs(text.c_str(), stdout);
    fflush(stdout);
}

// The status line cut to the terminal's width: a wrapped line would throw
// the cursor movements off by a row.
std::string StatusRow()
{
    int columns = TerminalColumns();
    if (columns > 1 && status.size() >= size_t(columns))
        return status.substr(0, size_t(columns) - 1);
    return status;
}

// Rows the terminal took for the prompt and the line typed after it.
int PromptRows(const std::string& line)
{
    int columns = TerminalColumns();
    size_t width = 2 + line.size();
    if (columns <= 0 || width <= size_t(columns))
        return 1;
    return int((width + size_t(columns) - 1) / size_t(columns));
}

void PrintLineLocked(const std::string& line)
{
    if (!statusOn) {
        Write(line + "\n");
        return;
    }
    switch (screen) {
    case Screen::Plain:
        Write(line + "\n" + StatusRow() + "\n");
        break;
    case Screen::StatusShown:
        // Up onto the status line, clear it, and put it back under the new line.
        Write("\033[1A\r\033[J" + line + "\n" + StatusRow() + "\n");
        break;
    case Screen::PromptShown:
        // What the user had typed disappears from the screen, not from the input.
        Write("\r\033[1A\033[J" + line + "\n" + StatusRow() + "\n> ");
        return;
    }
    screen = Screen::StatusShown;
}

void Emit(bool stamped, const char* prefix, const char* format, va_list args)
{
    char text[2048];
    vsnprintf(text, sizeof text, format, args);
    Lock().Enter();
    std::string line;
    if (stamped) {
        char stamp[32];
        snprintf(stamp, sizeof stamp, "[%7.1f] ", PlatformClockMs() - startMs);
        line = stamp;
    }
    line += prefix;
    line += text;
    PrintLineLocked(line);
    Lock().Leave();
}

} // namespace

void StartOutput()
{
    Lock();
    startMs = PlatformClockMs();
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
    Lock().Leave();
    va_list args;
    va_start(args, format);
    Emit(true, "CONTRACT: ", format, args);
    va_end(args);
}

void SayPrompt()
{
    Lock().Enter();
    if (statusOn && screen != Screen::StatusShown)
        Write(StatusRow() + "\n");
    Write("> ");
    if (statusOn)
        screen = Screen::PromptShown;
    Lock().Leave();
}

void PromptAnswered(const std::string& line)
{
    Lock().Enter();
    if (statusOn && screen == Screen::PromptShown) {
        // The echo left the status line above the command: move it below.
        Write("\033[" + std::to_string(PromptRows(line) + 1) + "A\r\033[J> " + line + "\n" + StatusRow() + "\n");
        screen = Screen::StatusShown;
    }
    Lock().Leave();
}

void PromptClosed()
{
    Lock().Enter();
    if (statusOn && screen == Screen::PromptShown) {
        Write("\r\033[2K");
        screen = Screen::StatusShown;
    } else if (!statusOn) {
        Write("\n");
    }
    Lock().Leave();
}

void StartStatusLine(const std::string& text)
{
    Lock().Enter();
    statusOn = true;
    status = text;
    Write(StatusRow() + "\n");
    screen = Screen::StatusShown;
    Lock().Leave();
}

void SetStatusLine(const std::string& text)
{
    Lock().Enter();
    if (statusOn && text != status) {
        status = text;
        if (screen == Screen::StatusShown)
            Write("\033[1A\r\033[2K" + StatusRow() + "\n");
        else if (screen == Screen::PromptShown)
            // Saved and restored, so the cursor stays where the user types.
            Write("\0337\033[1A\r\033[2K" + StatusRow() + "\0338");
    }
    Lock().Leave();
}

void StopStatusLine()
{
    Lock().Enter();
    statusOn = false;
    screen = Screen::Plain;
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
