/* The floor for a measurement round's start: read the clock, keep it
 * in a file, exit. Linked as pt is, so the loader does the same work. */
#include <fcntl.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

int main(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char text[48];
    const int n = snprintf(text, sizeof text, "%lld %ld\n", (long long)now.tv_sec, now.tv_nsec);
    const int fd = open("round_start", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, text, (size_t)n) != n)
        return 1;
    return close(fd) == 0 ? 0 : 1;
}
