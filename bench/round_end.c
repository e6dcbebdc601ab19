/* The floor for a measurement round's end: read the clock first, then
 * the start kept by round_begin, and print the elapsed time as fpETrace
 * does. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

int main(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    char text[24] = "";
    const int fd = open("round_start", O_RDONLY | O_CLOEXEC);
    if (fd < 0 || read(fd, text, sizeof text - 1) <= 0)
        return 1;
    close(fd);
    const long long elapsed = (long long)now.tv_sec * 1000000000 + now.tv_nsec - atoll(text);
    printf("Measurement 9: %lld.%03lld ms\n", elapsed / 1000000, elapsed / 1000 % 1000);
    return 0;
}
