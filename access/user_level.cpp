#include "access.h"

#include <unistd.h>

// The real uid decides: a set-uid-root program run by someone else stays
// refused.
extern "C" int pt_getUserLevel(void)
{
    if (getuid() != 0)
        return -1;
    return 0;
}
