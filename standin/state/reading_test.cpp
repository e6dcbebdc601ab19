// Reading a state file while others append to it.
#include "reading.h"

#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>

#include "child.h"
#include "credentials.h"

namespace {

using namespace pt::perflib;
using namespace pt::test;

// Lines appended while a reader is at work are not its to read: it stops
// at the size it found at open, so it never sees half a line.
TEST(Reading, AReaderStopsAtTheSizeFoundAtOpen)
{
    const std::string dir = makeTempDir();
    const Outcome outcome = runInChild([&] {
        const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        if (writeFile(dir + "/records", "trace1 5 6\ntrace1 7 8\n") != 0)
            return 1;
        LineReader reader;
        if (openLines(reader, dirFd, "records") != Found::There)
            return 2;
        // Half a line, then the rest: neither is in the snapshot.
        if (appendLine(dirFd, "records", "trace3 9") != 0
            || appendLine(dirFd, "records", " 10\ntrace4 1 2\n") != 0)
            return 3;
        std::string seen;
        std::string_view line;
        Next got;
        while ((got = nextLine(reader, line)) == Next::Line)
            seen += std::string(line) + '|';
        std::printf("%s %d %zu", seen.c_str(), got == Next::End ? 0 : -1, reader.skipped);
        return 0;
    });
    removeTree(dir);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "trace1 5 6|trace1 7 8| 0 0");
}

}
