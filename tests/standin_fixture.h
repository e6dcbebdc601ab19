// The stand-in library behind the real front end, in a private state
// directory that lives for one test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "child.h"
#include "credentials.h"

namespace pt::test {

inline bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

inline size_t lines(const std::string &text)
{
    size_t n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

class StandInFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = makeTempDir();
        state_ = dir_ + "/state";
    }
    void TearDown() override { removeTree(dir_); }

    std::vector<std::string> env() const
    {
        // The stand-in, even where a library is installed in /malvo/lib.
        return {"PT_STATE_DIR=" + state_, "LD_LIBRARY_PATH=" PT_STANDIN_DIR};
    }

    // `setup` runs in the child before the exec, as for runProgram.
    Outcome pt(const std::vector<std::string> &argv,
               const std::function<int()> &setup = {}) const
    {
        return runProgram(PT_BINARY, argv, env(), setup);
    }

    // Runs a command that must succeed quietly on stderr.
    std::string ok(const std::vector<std::string> &argv) const
    {
        const Outcome outcome = pt(argv);
        EXPECT_EQ(outcome.status, 0) << argv[0];
        EXPECT_EQ(outcome.err, "") << argv[0];
        return outcome.out;
    }

    std::string dir_;
    std::string state_;
};

}
