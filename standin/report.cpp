#include "report.h"

#include <cstdarg>
#include <cstdio>

namespace pt::perflib {

void warn(const char *format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::fprintf(stderr, "libpt: %s\n", line);
}

void warnSkipped(const char *file, size_t lines)
{
    if (lines > 0)
        warn("%s: skipped %zu damaged line%s", file, lines, lines == 1 ? "" : "s");
}

}
