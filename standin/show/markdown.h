// GitHub-flavoured Markdown, for pasting into a review: text that a
// parser shows as it is, and the pipe tables that hold it.
#pragma once

#include <cstdio>
#include <string_view>

#include "output.h"

namespace pt::perflib {

// `text` as a Markdown parser shows it, in a table cell or a line of a
// paragraph: the ASCII punctuation that inline Markdown gives meaning to
// after a backslash; control characters, C1 included, and bytes that
// are not UTF-8 spelled out as "\xHH"; a blank at either end as an
// entity, which a cell or a line would otherwise lose.
void printMarkdownText(FILE *out, std::string_view text);

// A table's header of `columns`' titles, numbers right-aligned, with its
// delimiter row.
void printMarkdownHeader(FILE *out, const Column *columns, int count);

// One row of the table.
void printMarkdownRow(FILE *out, const std::string_view *cells, int count);

}
