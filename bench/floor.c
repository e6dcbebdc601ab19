/* The floor for start-up cost: a plain-C front end with the same gate,
 * the same table lookup and conversion, linked against the same
 * libraries, making the same single call. */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include "perflib.h"

static const char *const listing =
    "Performance tool commands:\n"
    "\tfpBTrace\t\t- it allows to start measurement\n"
    "\tfpETrace\t\t- it allows to end measurement\n"
    "\tfpSample\t\t- it excutes sample program\n"
    "\tfpEnterSymbols\t\t- it allows to enter symbols\n"
    "\tfpShowSymbols\t\t- it shows current symbols\n"
    "\tfpShowPerformance\t- it shows performance data\n"
    "\tfpPurgePerformance\t- it purges performace data\n"
    "\tfpPurgeSymbols\t\t- it purges symbols\n"
    "\tfpShowLog\t\t- it excutes sample program\n"
    "\tfpDestroyPLog\t\t- it destroys perf log file\n";

int main(int argc, char **argv)
{
    (void)argc;
    if (getuid() != 0) {
        puts("This command can be executed only by root user");
        return 64;
    }
    if (argv[0] == NULL)
        return 0;
    if (strcasecmp(argv[0], "fpBTrace") == 0) {
        long value = argv[1] ? strtol(argv[1], NULL, 10) : 128;
        if (value < 1 || value > 128) {
            printf("Invalid argv[1] - Enter a value between [1-128]");
            return 64;
        }
        fpBTrace((int)value);
        return 0;
    }
    if (strcasecmp(argv[0], "fpShowLog") == 0) {
        fpShowLog();
        return 0;
    }
    fputs(listing, stdout);
    return 0;
}
