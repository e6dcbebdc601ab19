// Which of the totals' bounds the Prometheus view shows: a choice made
// for the fleet, since its queries sum buckets of one `le` across hosts.
#pragma once

namespace pt::perflib {

enum class Buckets {
    Coarse,   // 1, 2.5 and 5 a decade, and 1000 s
    Fine,     // every R10 step
};

// PT_TEXTFILE_BUCKETS, read with secure_getenv: "coarse" (also unset or
// empty) or "fine". Any other value is told in one line, and coarse used.
Buckets textfileBuckets();

}
