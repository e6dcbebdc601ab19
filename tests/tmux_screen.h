// A real terminal for the tests: a detached tmux session on a server of
// its own, whose screen is read back with capture-pane.
#pragma once

#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "child.h"

namespace pt::test {

class TmuxScreen {
public:
    static constexpr const char *kTmux = "/usr/bin/tmux";

    static bool installed() { return access(kTmux, X_OK) == 0; }

    TmuxScreen() = default;
    TmuxScreen(const TmuxScreen &) = delete;
    TmuxScreen &operator=(const TmuxScreen &) = delete;
    ~TmuxScreen() { stop(); }

    // Runs `command` in a shell on a terminal of `width` columns; the
    // server's socket is `socket`, a fresh path each time, since a server
    // just killed may still hold its name. Returns 0, or -1.
    int start(const std::string &socket, int width, const std::string &command, int height = 80)
    {
        stop();
        socket_ = socket;
        const Outcome started = tmux({"new-session", "-d", "-x", std::to_string(width), "-y",
                                      std::to_string(height), command});
        return started.status == 0 ? 0 : -1;
    }

    // The shell command that signals `name` to waitFor, on the server at
    // `socket`.
    static std::string signal(const std::string &socket, const std::string &name)
    {
        return std::string(kTmux) + " -S " + socket + " wait-for -S " + name;
    }

    // Waits for `name`, at most `seconds`, so that a command that never
    // ends fails rather than hangs. Returns 0, or -1.
    int waitFor(const std::string &name, int seconds = 60) const
    {
        const Outcome waited = runProgram(
            "/usr/bin/timeout", {"timeout", std::to_string(seconds), kTmux, "-S", socket_, "wait-for", name},
            kEnvironment);
        return waited.status == 0 ? 0 : -1;
    }

    // The screen's lines, wrapped lines joined (so that a line too wide
    // shows as one), trailing blanks cut.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> lines;
        std::istringstream text(tmux({"capture-pane", "-p", "-J"}).out);
        for (std::string line; std::getline(text, line);)
            lines.push_back(line.substr(0, line.find_last_not_of(' ') + 1));
        return lines;
    }

    std::string screen() const
    {
        std::string all;
        for (const std::string &line : lines())
            all += line + '\n';
        return all;
    }

    // Keys typed at the terminal, in tmux's names ("C-s").
    void type(const std::string &keys) const { (void)tmux({"send-keys", keys}); }

    void stop()
    {
        if (!socket_.empty())
            (void)tmux({"kill-server"});
        socket_.clear();
    }

private:
    Outcome tmux(std::vector<std::string> arguments) const
    {
        arguments.insert(arguments.begin(), {"tmux", "-S", socket_});
        return runProgram(kTmux, arguments, kEnvironment);
    }

    inline static const std::vector<std::string> kEnvironment{"PATH=/usr/bin:/bin", "TERM=xterm"};
    std::string socket_;
};

}
