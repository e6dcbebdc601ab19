// PT_LABELS: names people can read for measurements, at show time only,
// such as "trace1=parse,2=link,sample=warm-up".
#pragma once

#include <cstddef>

#include "state/measurements.h"

namespace pt::perflib {

inline constexpr size_t kLabelMost = 32;

// A label for each slot, "" for none.
struct Labels {
    char text[kSlots][kLabelMost + 1];
};

// Reads PT_LABELS with secure_getenv (empty is unset). A key is a
// measurement name, or a trace number standing for trace<n>; a label 1
// to 32 bytes of [A-Za-z0-9._-]. A bad entry, or a key given again, gets
// one message naming it and is ignored: the first stays, and the rest
// are used.
void readLabels(Labels &labels);

// The slot's name, followed by " (label)" where it has one; `labels`
// may be null.
void labelledName(int slot, const Labels *labels, char *out, size_t size);

}
