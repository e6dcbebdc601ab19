#include "prometheus.h"

#include <cstdlib>

#include "files.h"
#include "output.h"
#include "report.h"
#include "state_dir.h"

namespace pt::perflib {
namespace {

constexpr const char *kDuration = "pt_measurement_duration_seconds";
constexpr const char *kLast = "pt_measurement_last_duration_seconds";
constexpr const char *kLastEnd = "pt_measurement_last_end_timestamp_seconds";

// A series line for each bucket and four more, about 110 bytes each, per
// name, and the HELP and TYPE lines.
constexpr size_t kExpositionSize = kSlots * (kBoundCount + 5) * 128 + 2048;

void family(Text &text, const char *name, const char *type, const char *help)
{
    append(text, "# HELP %s %s\n# TYPE %s %s\n", name, help, name, type);
}

// `<metric><suffix>{measurement="<name>"` then `,le="<le>"` where given,
// then `} `. Built by hand: the file is rewritten on every record, with
// a line per bucket. Label values are our own slot names, which need no
// escaping.
void series(Text &text, const char *metric, const char *suffix, std::string_view name,
            const char *le = nullptr)
{
    appendText(text, metric);
    appendText(text, suffix);
    appendText(text, "{measurement=\"");
    appendText(text, name);
    if (le != nullptr) {
        appendText(text, "\",le=\"");
        appendText(text, le);
    }
    appendText(text, "\"} ");
}

void histogram(Text &text, std::string_view name, const Tally &t)
{
    std::uint64_t below = 0;
    for (int i = 0; i < kBoundCount; ++i) {
        below += t.buckets[i];
        series(text, kDuration, "_bucket", name, kBounds[i].le);
        appendDecimal(text, below);
        appendText(text, "\n");
    }
    series(text, kDuration, "_bucket", name, "+Inf");
    appendDecimal(text, t.count);
    appendText(text, "\n");
    series(text, kDuration, "_sum", name);
    appendSeconds(text, t.sumNs);
    appendText(text, "\n");
    series(text, kDuration, "_count", name);
    appendDecimal(text, t.count);
    appendText(text, "\n");
}

// One gauge line per name with records, from `value`, in seconds.
template <typename Value>
void gauge(Text &text, const char *metric, const Totals &totals, Value value)
{
    for (int slot = 0; slot < kSlots; ++slot) {
        if (totals.tallies[slot].count == 0)
            continue;
        char name[16];
        slotName(slot, name, sizeof name);
        series(text, metric, "", name);
        appendSeconds(text, value(totals.tallies[slot]));
        appendText(text, "\n");
    }
}

}

void formatExposition(Text &text, const Totals &totals)
{
    family(text, kDuration, "histogram", "Durations of finished measurements, by name.");
    for (int slot = 0; slot < kSlots; ++slot) {
        if (totals.tallies[slot].count == 0)
            continue;
        char name[16];
        slotName(slot, name, sizeof name);
        histogram(text, name, totals.tallies[slot]);
    }
    family(text, kLast, "gauge", "Duration of the latest finished measurement of each name.");
    gauge(text, kLast, totals, [](const Tally &t) { return t.lastNs; });
    family(text, kLastEnd, "gauge",
           "When the latest measurement of each name ended, in seconds since the epoch.");
    gauge(text, kLastEnd, totals, [](const Tally &t) { return t.lastEndWallNs; });
}

Stamp stampBeforeAppend(int dirFd)
{
    Stamp stamp;
    if (textfilePath() != nullptr && stampRecords(dirFd, stamp) != 0)
        stamp = {~0ull, ~0ull, ~0ull, ~0ull, ~0ull};
    return stamp;
}

namespace {

// Rewrites pt.prom in `out` from `totals`.
int writeView(const StateDir &out, const Totals &totals)
{
    char *buffer = static_cast<char *>(std::malloc(kExpositionSize));
    if (buffer == nullptr) {
        warn("out of memory writing %s", kTextfile);
        return -1;
    }
    Text text{buffer, kExpositionSize};
    formatExposition(text, totals);
    // Readable by the collector, which runs as its own user.
    const int result = text.full ? -1
                                 : replaceFile(out.fd, kTextfile, {text.data, text.used},
                                               Sync::None, 0644);
    if (text.full)
        warn("%s: too much to write", kTextfile);
    std::free(buffer);
    return result;
}

// Opens the view's directory: 1 when opened, 0 when no view is wanted,
// -1 after a message.
int openView(StateDir &out)
{
    const char *path = textfilePath();
    if (path == nullptr)
        return 0;
    return openTextfileDir(path, out) == 0 ? 1 : -1;
}

}

int refreshView(int dirFd, const Stamp &before, const Record *added)
{
    StateDir out;
    if (const int wanted = openView(out); wanted <= 0)
        return wanted;
    Totals totals;
    if (updateTotals(dirFd, before, added, totals) != 0)
        return -1;
    return writeView(out, totals);
}

int clearView()
{
    StateDir out;
    if (const int wanted = openView(out); wanted <= 0)
        return wanted;
    return writeView(out, Totals{});
}

}
