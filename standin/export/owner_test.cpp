#include "owner.h"

#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace pt::perflib;

// Whatever a directory is called, its owner line stays one line of
// printable ASCII.
TEST(EscapePath, LeavesOneLineOfPrintableAscii)
{
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/var/lib/pt", "/var/lib/pt"},
        {"/a b", "/a b"},
        {"/x\ntrace7 999999999 1", "/x\\x0atrace7 999999999 1"},
        {"/back\\slash", "/back\\\\slash"},
        {"/\x1b[2J\x7f", "/\\x1b[2J\\x7f"},
        {"/caf\xc3\xa9", "/caf\\xc3\\xa9"},
    };
    for (const auto &[path, escaped] : cases) {
        char out[kEscapedMax];
        escapePath(path.c_str(), out, sizeof out);
        EXPECT_EQ(out, escaped) << path;
    }
    char small[8];
    escapePath("/\n\n\n\n", small, sizeof small);
    EXPECT_STREQ(small, "/\\x0a") << "cut at a whole escape";
}

// The longest path there is, every byte of it escaped, fits the owner's
// buffer; one an escape short cuts it at a whole escape. Nothing is
// written past either: each is a heap block of exactly that size, for
// the sanitizer to watch.
TEST(EscapePath, TheLongestPathStaysWithinItsBuffer)
{
    const std::string path(PATH_MAX - 1, '\x01');
    for (const auto &[size, kept] : std::vector<std::pair<size_t, size_t>>{
             {kEscapedMax, 4 * (PATH_MAX - 1)}, {4 * (PATH_MAX - 1), 4 * (PATH_MAX - 2)}}) {
        std::vector<char> out(size, 'x');
        escapePath(path.c_str(), out.data(), out.size());
        EXPECT_EQ(strnlen(out.data(), out.size()), kept) << size;
    }
}

}
