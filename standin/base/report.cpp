#include "report.h"

#include <cstdarg>
#include <cstdio>

#include "escape.h"

namespace pt::perflib {

namespace {

void say(const char *format, va_list args)
{
    // Room for a whole path; every message is escaped as one, since its
    // arguments may repeat what came from outside.
    char line[8192];
    std::vsnprintf(line, sizeof line, format, args);
    char shown[4 * sizeof line];
    escape(shown, sizeof shown, line, kInMessage);
    std::fprintf(stderr, "libpt: %s\n", shown);
}

}

void warn(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    say(format, args);
    va_end(args);
}

int fail(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    say(format, args);
    va_end(args);
    return -1;
}

void warnSkipped(const char *file, size_t lines)
{
    if (lines > 0)
        warn("%s: skipped %zu damaged line%s", file, lines, lines == 1 ? "" : "s");
}

}
