// The front end's entry function with any argv[0] and argv[1], and a
// recording library linked in. It must end with 0 or 64, write only the
// system's own texts, and make at most one library call, with a value the
// command's rule allows. It runs as root: for anyone else every input
// stops at the gate, and the fuzzer would report success having
// explored nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>
#include <sys/mman.h>
#include <unistd.h>

#include "front_end.h"
#include "expected.h"
#include "recorded_calls.h"
#include "reference.h"

namespace {

using namespace pt::test;

// The command names, and one more that gets the listing.
constexpr size_t kNames = std::size(kLibraryFunctions) + 1;

const char *nameAt(size_t at)
{
    return at < std::size(kLibraryFunctions) ? kLibraryFunctions[at].name : "pt";
}

struct Call {
    const char *name;
    bool hasValue;
    int value;
};

int calls;
Call last;

int out = -1;

std::string captured()
{
    std::fflush(stdout);
    std::string text;
    char buffer[4096];
    for (off_t at = 0;;) {
        const ssize_t n = pread(out, buffer, sizeof buffer, at);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
        at += n;
    }
    ftruncate(out, 0);
    lseek(out, 0, SEEK_SET);
    return text;
}

void require(bool condition)
{
    if (!condition)
        std::abort();
}

}

int pt::test::record(const char *name)
{
    ++calls;
    last = {name, false, 0};
    return 1;
}

int pt::test::record(const char *name, int value)
{
    ++calls;
    last = {name, true, value};
    return 1;
}

extern "C" {

int LLVMFuzzerInitialize(int *, char ***)
{
    if (getuid() != 0) {
        std::fputs("front_end_fuzz: run as root; as another user every input stops at the "
                   "root gate\n", stderr);
        std::abort();
    }
    out = memfd_create("stdout", 0);
    dup2(out, STDOUT_FILENO);
    return 0;
}

// Input: a flag byte, then argv[0] and argv[1] split at a NUL. Flag bit 0:
// argv[1] is present; bit 1: argv[0] is a known name, chosen by the next
// byte, with bit 2 turning it upper case.
int LLVMFuzzerTestOneInput(const std::uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const std::uint8_t flags = data[0];
    std::string name;
    std::string_view rest(reinterpret_cast<const char *>(data + 1), size - 1);
    if (flags & 2) {
        name = nameAt(static_cast<std::uint8_t>(rest[0]) % kNames);
        rest.remove_prefix(1);
        if (flags & 4)
            for (char &c : name)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else {
        const size_t nul = rest.find('\0');
        name = std::string(rest.substr(0, nul));
        rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
    }
    const std::string argument(rest.substr(0, rest.find('\0')));
    const bool hasArgument = flags & 1;

    char *argv[] = {name.data(), hasArgument ? const_cast<char *>(argument.c_str()) : nullptr,
                    nullptr};
    calls = 0;
    const int status = pt::frontEnd(argv);
    const std::string text = captured();

    require(status == 0 || status == 64);
    require(calls <= 1);
    require(text != std::string_view(kNotRoot));
    if (calls == 1) {
        require(status == 0 && text.empty());
        require(strcasecmp(name.c_str(), last.name) == 0);
        const bool traced = !std::strcmp(last.name, "fpBTrace") || !std::strcmp(last.name, "fpETrace");
        const bool sampled = !std::strcmp(last.name, "fpSample");
        require(last.hasValue == (traced || sampled));
        if (traced)
            require(last.value >= 1 && last.value <= 128);
        if (sampled)
            require(last.value >= 1);
        if (last.hasValue)
            require(last.value == (hasArgument ? referenceValue(argument.c_str())
                                               : traced ? 128 : 1));
        return 0;
    }
    if (text == std::string_view(kListing)) {
        require(status == 0);
        for (const LibraryFunction &function : kLibraryFunctions)
            require(strcasecmp(name.c_str(), function.name) != 0);
        return 0;
    }
    require(status == 64 && hasArgument);
    const int value = referenceValue(argument.c_str());
    if (strcasecmp(name.c_str(), "fpBTrace") == 0)
        require(text == std::string_view(kBTraceRange) && (value < 1 || value > 128));
    else if (strcasecmp(name.c_str(), "fpETrace") == 0)
        require(text == std::string_view(kETraceRange) && (value < 1 || value > 128));
    else {
        char expected[96];
        std::snprintf(expected, sizeof expected,
                      "Invalid argv[1] = %d Enter a value greater than 0\n", value);
        require(strcasecmp(name.c_str(), "fpSample") == 0 && text == expected && value < 1);
    }
    return 0;
}

}
