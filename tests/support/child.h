// Running code in a child process and collecting what it wrote.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace pt::test {

struct Outcome {
    int status = -1;     // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs `body` in a forked child with stdout and stderr captured; its
// return value is the exit status.
Outcome runInChild(const std::function<int()> &body);

// Execs `path` in a child with exactly `argv` and `env`. `setup` runs in
// the child first; a nonzero return aborts the exec with status 125.
Outcome runProgram(const std::string &path, const std::vector<std::string> &argv,
                   const std::vector<std::string> &env,
                   const std::function<int()> &setup = {});

// Starts `path` with its output discarded, or its stdout on `out` where
// that is not negative; returns its pid at once, or -1.
int startProgram(const std::string &path, const std::vector<std::string> &argv,
                 const std::vector<std::string> &env, int out = -1);

}
