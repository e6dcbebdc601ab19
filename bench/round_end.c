/* The floor for a measurement round's end: read the clock first, then
 * the start kept by round_begin, and print the elapsed time as fpETrace
 * does. */
#include <stdio.h>
#include <time.h>

int main(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long seconds;
    long nanoseconds;
    FILE *start = fopen("round_start", "re");
    if (start == NULL || fscanf(start, "%lld %ld", &seconds, &nanoseconds) != 2)
        return 1;
    fclose(start);
    const long long elapsed = ((long long)now.tv_sec - seconds) * 1000000000 + now.tv_nsec - nanoseconds;
    printf("Measurement 9: %lld.%03lld ms\n", elapsed / 1000000, elapsed / 1000 % 1000);
    return 0;
}
