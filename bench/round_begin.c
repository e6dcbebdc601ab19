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
    /* Fixed width, written in place: no truncation, which ext4 would
     * follow with a flush at close. */
    char text[24];
    const long long ns = (long long)now.tv_sec * 1000000000 + now.tv_nsec;
    const int n = snprintf(text, sizeof text, "%020lld\n", ns);
    const int fd = open("round_start", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || pwrite(fd, text, (size_t)n, 0) != n)
        return 1;
    return close(fd) == 0 ? 0 : 1;
}
