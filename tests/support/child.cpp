#include "child.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pt::test {
namespace {

// Memory files instead of pipes: nothing to drain while the child runs.
std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}

Outcome fork(const std::function<void()> &child)
{
    const int out = memfd_create("stdout", 0);
    const int err = memfd_create("stderr", 0);
    if (out < 0 || err < 0)
        std::abort();
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
        std::abort();
    if (pid == 0) {
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        close(out);
        close(err);
        child();
        _exit(126);
    }
    int raw = 0;
    waitpid(pid, &raw, 0);
    Outcome outcome;
    outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    outcome.out = readAll(out);
    outcome.err = readAll(err);
    return outcome;
}

std::vector<char *> pointers(const std::vector<std::string> &strings)
{
    std::vector<char *> list;
    for (const std::string &s : strings)
        list.push_back(const_cast<char *>(s.c_str()));
    list.push_back(nullptr);
    return list;
}

}

Outcome runInChild(const std::function<int()> &body)
{
    // exit, not _exit: sanitizers check for leaks at exit. Their check
    // stops the world with ptrace, which fails while the real and
    // effective uids differ; real root may take its uid back first.
    return fork([&] {
        const int status = body();
        if (getuid() == 0 && geteuid() != 0 && seteuid(0) != 0)
            _exit(126);
        std::exit(status);
    });
}

Outcome runProgram(const std::string &path, const std::vector<std::string> &argv,
                   const std::vector<std::string> &env,
                   const std::function<int()> &setup)
{
    std::vector<char *> args = pointers(argv);
    std::vector<char *> envp = pointers(env);
    return fork([&] {
        if (setup && setup() != 0)
            _exit(125);
        execve(path.c_str(), args.data(), envp.data());
        _exit(127);
    });
}

int startProgram(const std::string &path, const std::vector<std::string> &argv,
                 const std::vector<std::string> &env, int out)
{
    // posix_spawn does not copy the caller's page tables, so a timed start
    // is mostly the child's own.
    std::vector<char *> args = pointers(argv);
    std::vector<char *> envp = pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, args.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

}
