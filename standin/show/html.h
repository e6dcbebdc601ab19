// PT_FORMAT=html: one self-contained HTML5 page, its style inline, no
// script and nothing fetched; text from outside escaped so that it can
// add neither an element nor an attribute.
#pragma once

#include <cstdio>
#include <string_view>

#include "output.h"

namespace pt::perflib {

// `text` as HTML text or a quoted attribute's value: & < > " ' as
// references, and control characters, C1 controls, noncharacters and
// bytes that are not UTF-8 spelled out as "\xHH".
void printHtmlText(FILE *out, std::string_view text);

// The page up to its heading: what was shown (such as "performance")
// on which host, from which state directory, when, and with `records`
// records where that is not negative.
void printHtmlStart(FILE *out, const char *what, long long records);
void printHtmlEnd(FILE *out);

// A table that scrolls sideways within the page: headed by the
// columns' titles, numbers to the right, a caption where not null.
void printHtmlTableStart(FILE *out, const char *caption, const Column *columns, int count);
void printHtmlTableRow(FILE *out, const Column *columns, const std::string_view *cells,
                       int count);
void printHtmlTableEnd(FILE *out);

}
