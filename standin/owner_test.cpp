/*
 * Compares escapePath's output with the expected text for a table of paths, then with a buffer too
 * small for the whole result.
 */
#include "owner.h"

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
    // The slash and one four-character escape take 6 bytes with the terminator; a second escape
    // would need 10, so the output stops after the first.
    char small[8];
    escapePath("/\n\n\n\n", small, sizeof small);
    EXPECT_STREQ(small, "/\\x0a") << "cut at a whole escape";
}

}
