/* The floor for a concurrent round's start: read the clock and keep the
 * start of trace argv[1] in a file of its own. Linked as pt is. */
#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (argc < 2)
        return 2;
    char name[32], text[24];
    snprintf(name, sizeof name, "start%s", argv[1]);
    const long long ns = (long long)now.tv_sec * 1000000000 + now.tv_nsec;
    /* Fixed width, written in place, as round_begin does. */
    const int n = snprintf(text, sizeof text, "%020lld\n", ns);
    const int fd = open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || pwrite(fd, text, (size_t)n, 0) != n)
        return 1;
    return close(fd) == 0 ? 0 : 1;
}
