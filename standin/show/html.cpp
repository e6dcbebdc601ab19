/*
 * Writes a self-contained HTML page piece by piece straight to a stream: the head with its inline
 * style and a list of facts, then tables, then the closing tags. No state is kept between calls,
 * so the caller keeps the order: page start, for each table its start, rows and end, then page
 * end. Host name, fact values, column titles and cells pass through printHtmlText, which escapes
 * them; headings, captions and fact terms are written as given and must already be valid markup.
 */
#include "html.h"

#include <cstdint>
#include <time.h>
#include <unistd.h>

#include "base/text.h"
#include "base/utf8.h"
#include "state/state_dir.h"

namespace pt::perflib {
namespace {

// The code point of the valid sequence of `length` bytes at `text[at]`.
std::uint32_t codePoint(std::string_view text, size_t at, size_t length)
{
    // Masks for the lead byte by sequence length, 1 to 4: they strip the length marker, and each
    // later byte adds six bits. For e2 82 ac, 0xe2 & 0x0f is 2, then 0x82, then 0x20ac.
    constexpr unsigned char kLeadBits[] = {0x7f, 0x1f, 0x0f, 0x07};
    std::uint32_t point = static_cast<unsigned char>(text[at]) & kLeadBits[length - 1];
    for (size_t i = 1; i < length; ++i)
        point = point << 6 | (static_cast<unsigned char>(text[at + i]) & 0x3f);
    return point;
}

// Noncharacters, which HTML's parser reports as errors even written whole.
bool noncharacter(std::uint32_t point)
{
    // The mask drops the plane and the lowest bit, so the last two code points of each plane
    // match: 0x1ffff & 0xfffe is 0xfffe.
    return (point >= 0xfdd0 && point <= 0xfdef) || (point & 0xfffe) == 0xfffe;
}

void printHex(FILE *out, unsigned char byte)
{
    std::fprintf(out, "\\x%02x", byte);
}

// Colours are variables, so the dark scheme only redefines them. The text holds percent signs and
// must be printed as an argument, never as a format.
constexpr const char *kStyle = R"(:root{color-scheme:light dark;--fg:#1a1a1a;--bg:#fff;--muted:#595959;--rule:#d0d0d0;
--now:#0072b2;--before:#7a7a7a;--slower:#d55e00;--faster:#0072b2;--same:#595959}
@media (prefers-color-scheme:dark){:root{--fg:#e6e6e6;--bg:#161616;--muted:#a8a8a8;--rule:#444;
--now:#56b4e9;--before:#a8a8a8;--slower:#e69f00;--faster:#56b4e9;--same:#a8a8a8}}
*{box-sizing:border-box}
body{margin:0 auto;padding:8px 12px;max-width:72rem;font:15px/1.4 system-ui,sans-serif;color:var(--fg);background:var(--bg)}
h1{font-size:1.4rem}h1,dd,p,caption{overflow-wrap:anywhere}
dl{display:grid;grid-template-columns:max-content minmax(0,1fr);gap:0 1em}dt{font-weight:600}dd{margin:0}
.scroll{overflow-x:auto;max-width:100%}
table{border-collapse:collapse;font-variant-numeric:tabular-nums}caption{text-align:left;color:var(--muted)}
th,td{padding:2px 8px;border-bottom:1px solid var(--rule);text-align:left;white-space:nowrap}
.n{text-align:right}
figure{margin:1em 0}svg{display:block;width:100%;height:auto;max-width:45rem}
svg text{font:13px system-ui,sans-serif;fill:var(--fg)}svg .tick text,svg .figures{font-size:12px}svg .tick text{fill:var(--muted)}
.tick line{stroke:var(--rule)}.zero{stroke:var(--fg);stroke-dasharray:4 3}
.whisker,.cap{stroke:var(--fg);stroke-width:1.5}
.box{fill:var(--now);fill-opacity:.35;stroke:var(--now);stroke-width:1.5}
.before .box{fill:none;stroke:var(--before);stroke-dasharray:3 2}.before .whisker,.before .cap{stroke:var(--before)}
.median{stroke:var(--fg);stroke-width:3}
.interval{stroke-width:8}.estimate{stroke:var(--fg);stroke-width:3}
.slower{stroke:var(--slower);fill:var(--slower)}.faster{stroke:var(--faster);fill:var(--faster)}
.same{stroke:var(--same);fill:var(--same)}
.verdict{stroke:none;font-weight:600}
)";

// The facts a page names itself by.
void printFact(FILE *out, const char *term, std::string_view value)
{
    std::fprintf(out, "<dt>%s</dt><dd>", term);
    printHtmlText(out, value);
    std::fputs("</dd>\n", out);
}

}

void printHtmlText(FILE *out, std::string_view text)
{
    for (size_t at = 0; at < text.size();) {
        const auto c = static_cast<unsigned char>(text[at]);
        const size_t length = utf8Length(text, at);
        // Not valid UTF-8 here: show this one byte in hex and try again at the next, so that one
        // bad byte does not swallow the text after it.
        if (length == 0) {
            printHex(out, c);
            ++at;
            continue;
        }
        // Both quotes are escaped too, so the result also fits inside a quoted attribute. Control
        // characters, tab and line feed among them, come out as visible hex, byte by byte: U+0085
        // prints as \xc2\x85.
        if (c == '&')
            std::fputs("&amp;", out);
        else if (c == '<')
            std::fputs("&lt;", out);
        else if (c == '>')
            std::fputs("&gt;", out);
        else if (c == '"')
            std::fputs("&quot;", out);
        else if (c == '\'')
            std::fputs("&#39;", out);
        else if (c < 0x20 || c == 0x7f || isC1Control(text, at, length)
                 || noncharacter(codePoint(text, at, length)))
            for (size_t i = 0; i < length; ++i)
                printHex(out, static_cast<unsigned char>(text[at + i]));
        else
            std::fwrite(text.data() + at, 1, length, out);
        at += length;
    }
}

void printHtmlStart(FILE *out, const char *what, long long records)
{
    // A truncated host name may come without a terminator; the zeroed last byte, kept out of the
    // size passed, supplies it.
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) != 0)
        host[0] = '\0';
    char shown[40];
    formatTime(shown, sizeof shown, now(CLOCK_REALTIME));
    // The policy blocks scripts, images and every other load, and allows inline style alone, so
    // whatever a page adds must be inline markup or CSS.
    std::fputs("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
               "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
               "style-src 'unsafe-inline'\">\n"
               "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n",
               out);
    std::fprintf(out, "<title>pt: %s on ", what);
    printHtmlText(out, host);
    std::fprintf(out, "</title>\n<style>\n%s</style>\n</head>\n<body>\n<h1>pt: %s on ", kStyle,
                 what);
    printHtmlText(out, host);
    std::fputs("</h1>\n<dl>\n", out);
    printFact(out, "Host", host);
    printFact(out, "State directory", statePath());
    printFact(out, "Shown at", shown);
    // A negative count means there is none to show; zero is still printed.
    if (records >= 0) {
        char count[24];
        std::snprintf(count, sizeof count, "%lld", records);
        printFact(out, "Records", count);
    }
    std::fputs("</dl>\n", out);
}

void printHtmlEnd(FILE *out)
{
    std::fputs("</body>\n</html>\n", out);
}

// Opens the scrolling div, the table and its body, which printHtmlTableEnd closes. A null caption
// is left out.
void printHtmlTableStart(FILE *out, const char *caption, const Column *columns, int count)
{
    std::fputs("<div class=\"scroll\">\n<table>\n", out);
    if (caption != nullptr)
        std::fprintf(out, "<caption>%s</caption>\n", caption);
    std::fputs("<thead><tr>", out);
    for (int i = 0; i < count; ++i) {
        std::fputs(columns[i].number ? "<th scope=\"col\" class=\"n\">" : "<th scope=\"col\">",
                   out);
        printHtmlText(out, columns[i].title);
        std::fputs("</th>", out);
    }
    std::fputs("</tr></thead>\n<tbody>\n", out);
}

// Takes the same columns and count as the table's start, so that cells line up with their headings
// and numbers stay right-aligned; `cells` must hold `count` entries.
void printHtmlTableRow(FILE *out, const Column *columns, const std::string_view *cells,
                       int count)
{
    std::fputs("<tr>", out);
    for (int i = 0; i < count; ++i) {
        std::fputs(columns[i].number ? "<td class=\"n\">" : "<td>", out);
        printHtmlText(out, cells[i]);
        std::fputs("</td>", out);
    }
    std::fputs("</tr>\n", out);
}

void printHtmlTableEnd(FILE *out)
{
    std::fputs("</tbody>\n</table>\n</div>\n", out);
}

}
