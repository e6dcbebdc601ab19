#include "report.h"

#include <cstdarg>
#include <cstdio>

#include "escape.h"

namespace pt::perflib {

void warn(const char *format, ...)
{
    // Room for a whole path; every message is escaped as one, since its
    // arguments may repeat what came from outside.
    char line[8192];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    char shown[4 * sizeof line];
    escape(shown, sizeof shown, line, kInMessage);
    std::fprintf(stderr, "libpt: %s\n", shown);
}

void warnSkipped(const char *file, size_t lines)
{
    if (lines > 0)
        warn("%s: skipped %zu damaged line%s", file, lines, lines == 1 ? "" : "s");
}

}
