// The view as the call protocol reaches it: the one header of export/
// that record/ includes. Where PT_TEXTFILE_DIR names a directory, the
// records are shown there in pt.prom; where it does not, each of these
// does nothing.
#pragma once

#include "state/totals.h"

namespace pt::perflib {

// The records file's stamp, taken under the state lock just before a
// record is appended, where the view is wanted. No message: a stamp
// that cannot be taken is kUnknown, and tells nothing.
Stamp stampBeforeAppend(int dirFd);

// Where the view is wanted, brings the totals up to date with the
// records and rewrites pt.prom from them: a temporary in the textfile
// directory, synced, renamed over it, and the directory synced, under
// that directory's flock. Run it after the state lock is released: it
// may wait for the textfile directory's file system. One writer a state
// directory does it; a call that finds another at it leaves its record
// to that one, which goes on until the records stop changing; pt.prom
// has the buckets that its last writer's PT_TEXTFILE_BUCKETS chose. `before`
// is stampBeforeAppend's, or kUnknown.
// Returns 0, also when the view is not wanted, or -1 after one message.
[[nodiscard]] int refreshView(int dirFd, const Stamp &before);

// For a purge or destroy that has removed the records and the totals,
// once the state lock is released and before it is told: where the view
// is wanted, writes pt.prom from the records as they are now (none,
// unless some were recorded since) and syncs it as refreshView does, so
// that what was purged never comes back in the view after a power cut.
// Waits for the textfile directory alone, never for the totals' lock.
// Returns 0, also when the view is not wanted, or -1 after one message:
// what was purged may then come back after a power cut.
[[nodiscard]] int writePurgedView(int dirFd);

}
