// The Prometheus view: where PT_TEXTFILE_DIR names a directory, pt.prom
// there shows the totals in the text exposition format, for
// node_exporter's textfile collector.
#pragma once

#include "metrics.h"
#include "text.h"

namespace pt::perflib {

inline constexpr const char *kTextfile = "pt.prom";

// The totals as the exposition format has them: for each metric a HELP
// and a TYPE line, then a series per measurement name.
void formatExposition(Text &text, const Totals &totals);

// The records file's stamp, taken before a record is appended, where the
// view is wanted. No message: a stamp that cannot be taken matches no
// totals, and they are rebuilt.
Stamp stampBeforeAppend(int dirFd);

// Where the view is wanted, brings the totals up to date after `added`
// (null: none, only checked against the records) and rewrites pt.prom: a temporary in
// the same directory, renamed over it. Run it under the exclusive lock,
// after the record is durable. Returns 0, also when the view is not
// wanted, or -1 after one message.
[[nodiscard]] int refreshView(int dirFd, const Stamp &before, const Record *added);

// Where the view is wanted, rewrites pt.prom with no measurements, once
// the records and their totals are gone. Returns 0 or -1 after one message.
[[nodiscard]] int clearView();

}
