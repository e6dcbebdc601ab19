#include "buckets.h"

#include <cstdlib>
#include <cstring>

#include "base/report.h"

namespace pt::perflib {

Buckets textfileBuckets()
{
    const char *value = secure_getenv("PT_TEXTFILE_BUCKETS");
    if (value == nullptr || *value == '\0' || std::strcmp(value, "coarse") == 0)
        return Buckets::Coarse;
    if (std::strcmp(value, "fine") == 0)
        return Buckets::Fine;
    // The value itself is not echoed: it may hold anything.
    warn("PT_TEXTFILE_BUCKETS is not one of coarse, fine; coarse used");
    return Buckets::Coarse;
}

}
