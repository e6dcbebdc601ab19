/*
 * Turns the PT_LABELS variable into a table of labels indexed by slot, and joins a slot's name
 * with its label for display. readLabels cuts the value at commas, keySlot resolves what stands
 * before the first "=", and isLabel judges the rest; an entry that fails is reported through
 * refuse, and reading goes on. An empty string in the table means no label, which both the check
 * for duplicates and labelledName rely on.
 */
#include "labels.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/escape.h"
#include "base/report.h"

namespace pt::perflib {
namespace {

// Compared by range, so the locale has no say and bytes from 0x80 up are refused. Commas and
// equals signs are not admitted either: "1=a=b" is cut at its first "=" and refused for the label
// "a=b".
bool labelByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.'
           || c == '_' || c == '-';
}

bool isLabel(std::string_view label)
{
    if (label.empty() || label.size() > kLabelMost)
        return false;
    for (char c : label)
        if (!labelByte(c))
            return false;
    return true;
}

// The slot a key names: a measurement name, or a trace number. -1 for none.
int keySlot(std::string_view key)
{
    // One to three digits without a leading zero are a trace number: "7" is looked up as "trace7".
    // Others, such as "07" or "1234", are looked up as they stand.
    if (!key.empty() && key.size() <= 3
        && key.find_first_not_of("0123456789") == std::string_view::npos && key[0] != '0') {
        char name[16];
        std::snprintf(name, sizeof name, "trace%.*s", static_cast<int>(key.size()), key.data());
        return slotOf(name);
    }
    return slotOf(key);
}

void refuse(std::string_view entry, const char *why)
{
    // Room for 64 bytes at four characters each, the length of "\xHH".
    char shown[64 * 4 + 8];
    escape(shown, sizeof shown, entry, kQuotedValue);
    warn("PT_LABELS entry \"%s\" %s; ignored", shown, why);
}

}

void readLabels(Labels &labels)
{
    // The zeros also end each label, since its bytes are copied below without a terminator.
    std::memset(&labels, 0, sizeof labels);
    const char *value = secure_getenv("PT_LABELS");
    if (value == nullptr || *value == '\0')
        return;
    std::string_view rest = value;
    for (;;) {
        // Cut by hand: substr would bring in the C++ runtime's throw.
        const size_t comma = rest.find(',');
        const size_t end = comma == std::string_view::npos ? rest.size() : comma;
        const std::string_view entry(rest.data(), end);
        const size_t equals = entry.find('=');
        const int slot = equals == std::string_view::npos ? -1
                                                          : keySlot({entry.data(), equals});
        const std::string_view label =
            equals == std::string_view::npos
                ? std::string_view()
                : std::string_view(entry.data() + equals + 1, entry.size() - equals - 1);
        // The order matters: `slot` has to be valid before it indexes the table, and a refused
        // label leaves its name free, so "1=a b,1=ok" still labels trace1 "ok". An entry without
        // "=", including the empty one after a trailing comma, ends in the first branch.
        if (slot < 0)
            refuse(entry, "names no measurement");
        else if (!isLabel(label))
            refuse(entry, "is not 1 to 32 of A-Z a-z 0-9 . _ -");
        else if (labels.text[slot][0] != '\0')
            refuse(entry, "gives its name a second label");
        else
            std::memcpy(labels.text[slot], label.data(), label.size());
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
}

// `slot` has to be a valid one, as it indexes the table directly. A result longer than `size` is
// cut short but still terminated.
void labelledName(int slot, const Labels *labels, char *out, size_t size)
{
    char name[16];
    slotName(slot, name, sizeof name);
    if (labels == nullptr || labels->text[slot][0] == '\0')
        std::snprintf(out, size, "%s", name);
    else
        std::snprintf(out, size, "%s (%s)", name, labels->text[slot]);
}

}
