/*
 * Passes argv to the front end and exits with its status.
 */
#include "front_end.h"

int main(int, char *argv[])
{
    return pt::frontEnd(argv);
}
