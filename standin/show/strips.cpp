/*
 * Turns each slot's figures into up to two boxes, current then baseline, appended to the caller's
 * arrays. Box names are views into strips.names, so a copied Strips would still point into the
 * original's text. Only baseline names widen nameWidth; the caller's value has to cover the plain
 * ones.
 */
#include "strips.h"

#include <cstdio>
#include <cstring>

namespace pt::perflib {
namespace {

Box boxOf(std::string_view name, const Figures &f)
{
    return {name, static_cast<long double>(f.min), percentileOf(f, 25), percentileOf(f, 50),
            percentileOf(f, 75), static_cast<long double>(f.max)};
}

void add(Strips &strips, int slot, std::string_view name, const Figures &f, bool before)
{
    // Needs no bounds check: at most two boxes per slot fit the 2 * kSlots entries.
    strips.boxes[strips.count] = boxOf(name, f);
    strips.before[strips.count] = before;
    strips.slots[strips.count++] = slot;
}

}

void stripsOf(Strips &strips, const Figures *figures, const Baseline &baseline,
              const Labels &labels, size_t nameWidth)
{
    constexpr const char *kBefore = " (before)";
    strips.count = 0;
    strips.nameWidth = nameWidth;
    for (int slot = 0; slot < kSlots; ++slot) {
        char *text = strips.names[slot];
        const size_t size = sizeof strips.names[slot];
        char name[kLabelMost + 24];
        labelledName(slot, &labels, name, sizeof name);
        if (figures[slot].count > 0) {
            std::snprintf(text, size, "%s", name);
            add(strips, slot, text, figures[slot], false);
        }
        if (baseline.before == nullptr || baseline.before[slot].count == 0)
            continue;
        // The name's own strip keeps its length: its text is the start of this one.
        const size_t width = std::strlen(name) + std::strlen(kBefore);
        // name holds at most kLabelMost + 23 characters, so the nine of kBefore still fit in
        // kLabelMost + 40.
        std::snprintf(text, size, "%s%s", name, kBefore);
        add(strips, slot, text, baseline.before[slot], true);
        if (width > strips.nameWidth)
            strips.nameWidth = width;
    }
}

}
