// The stand-in library behind the real front end, in a private state
// directory that lives for one test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "credentials.h"
#include "python.h"
#include "needs_root.h"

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

// The cells of the performance table's row for `name`, split at blanks;
// empty when there is none.
inline std::vector<std::string> rowOf(const std::string &shown, const std::string &name)
{
    std::istringstream lines(shown);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream cells(line);
        std::vector<std::string> row;
        for (std::string cell; cells >> cell;)
            row.push_back(cell);
        if (!row.empty() && row[0] == name)
            return row;
    }
    return {};
}

// The count the performance table shows for `name`; "" for none.
inline std::string countOf(const std::string &shown, const std::string &name)
{
    const std::vector<std::string> row = rowOf(shown, name);
    return row.size() > 1 ? row[1] : "";
}

class StandInFixture : public ::testing::Test {
protected:
    // A derived SetUp that calls this one checks IsSkipped() after it.
    void SetUp() override
    {
        PT_NEEDS_ROOT("pt lets only root through");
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

    // The symbols of a caller that exports C++ functions of its own
    // (tests/double/cxx_caller.cpp): pt exports C names alone.
    void enterCxxCallersSymbols() const
    {
        const Outcome entered = runProgram(PT_CXX_CALLER, {"cxx_caller"}, env());
        EXPECT_EQ(entered.status, 0) << entered.err;
        EXPECT_EQ(entered.err, "");
        EXPECT_TRUE(entered.out.ends_with(" symbols entered.\n")) << entered.out;
    }

    std::string dir_;
    std::string state_;
};

}
