// The Prometheus view: where PT_TEXTFILE_DIR names a directory, pt.prom
// there shows the totals in the text exposition format, for
// node_exporter's textfile collector.
#pragma once

#include "buckets.h"
#include "view.h"
#include "base/text.h"
#include "state/totals.h"

namespace pt::perflib {

// The totals as the exposition format has them: for each metric a HELP
// and a TYPE line, then a series per measurement name, with the bounds
// `buckets` chooses.
void formatExposition(Text &text, const Totals &totals, Buckets buckets);

}
