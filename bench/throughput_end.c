/* The floor for a concurrent round's end: read the clock, then the start
 * of trace argv[1], append the record to the one shared file with
 * O_APPEND and fdatasync it, with no lock, and print it. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    struct timespec now, wall;
    clock_gettime(CLOCK_MONOTONIC, &now);
    clock_gettime(CLOCK_REALTIME, &wall);
    if (argc < 2)
        return 2;
    char name[32], text[24] = "";
    snprintf(name, sizeof name, "start%s", argv[1]);
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0 || read(fd, text, sizeof text - 1) <= 0)
        return 1;
    close(fd);
    const long long elapsed = (long long)now.tv_sec * 1000000000 + now.tv_nsec - atoll(text);
    char line[96];
    const int n = snprintf(line, sizeof line, "trace%s %lld %lld\n", argv[1], elapsed,
                           (long long)wall.tv_sec * 1000000000 + wall.tv_nsec);
    fd = open("records", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, line, (size_t)n) != n || fdatasync(fd) != 0)
        return 1;
    close(fd);
    printf("Measurement %s: %lld.%03lld ms\n", argv[1], elapsed / 1000000, elapsed / 1000 % 1000);
    return 0;
}
