// fpSample's progress line, read from a real terminal (tmux): shown
// while it runs, gone with its result; never drawn piped, in the
// background, or into a terminal stopped with Ctrl-S.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "standin_fixture.h"
#include "tmux_screen.h"

namespace {

using namespace pt::test;

// Long enough, at about a millisecond a unit, to pass the second after
// which the line is drawn, on a machine several times faster.
constexpr const char *kUnits = "6000";

class SampleProgress : public StandInFixture {
protected:
    void SetUp() override
    {
        StandInFixture::SetUp();
        if (IsSkipped())
            return;
        ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
    }

    void TearDown() override
    {
        tmux_.stop();
        StandInFixture::TearDown();
    }

    // Runs `shell` in a terminal of 80 columns, `sample` standing for
    // fpSample's command line; the terminal is signalled "done" after it.
    void run(const std::string &shell)
    {
        std::string command = shell;
        const std::string sample = "env -i PATH=" PT_BIN_DIR ":/usr/bin:/bin PT_STATE_DIR=" + state_
                                   + " LD_LIBRARY_PATH=" PT_STANDIN_DIR " fpSample " + kUnits;
        command.replace(command.find("SAMPLE"), 6, sample);
        const std::string socket = dir_ + "/tmux";
        command += "; " + TmuxScreen::signal(socket, "done") + "; sleep 60";
        ASSERT_EQ(tmux_.start(socket, 80, command, 24), 0);
    }

    // The screens seen every 50 ms until `until` holds of one, or 60 s.
    template <typename Until>
    std::vector<std::string> watch(Until until) const
    {
        std::vector<std::string> screens;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            screens.push_back(tmux_.screen());
            if (until(screens.back()))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return screens;
    }

    TmuxScreen tmux_;
};

const std::regex kLine(R"((^|\n)fpSample: (\d+) of 6000 units, (\d+)%, \d+ (s|min \d\d s) left\n)");

bool finished(const std::string &screen)
{
    return contains(screen, "Sample program: 6000 units in ");
}

// Shown while it runs, counting up, and gone, with the result on its
// line, at the end.
TEST_F(SampleProgress, ShownWhileItRunsGoneAtTheEnd)
{
    if (!TmuxScreen::installed())
        GTEST_SKIP() << "tmux is not installed";
    run("SAMPLE");
    const std::vector<std::string> screens = watch(finished);
    long last = -1;
    int seen = 0;
    for (const std::string &screen : screens) {
        std::smatch found;
        if (!std::regex_search(screen, found, kLine))
            continue;
        ++seen;
        const long done = std::stol(found[2]);
        EXPECT_GE(done, last) << screen;
        EXPECT_EQ(std::stol(found[3]), done * 100 / 6000) << screen;
        last = done;
    }
    EXPECT_GT(seen, 0) << "no progress line in " << screens.size() << " screens";
    ASSERT_EQ(tmux_.waitFor("done"), 0);
    const std::vector<std::string> lines = tmux_.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines[0].starts_with("Sample program: 6000 units in ")) << tmux_.screen();
    EXPECT_FALSE(contains(tmux_.screen(), "fpSample:")) << tmux_.screen();
}

// Started in the background of a shell with job control, it draws
// nothing, and is not stopped: its result comes.
TEST_F(SampleProgress, NothingInTheBackground)
{
    if (!TmuxScreen::installed())
        GTEST_SKIP() << "tmux is not installed";
    const std::string out = dir_ + "/out";
    run("set -m; SAMPLE > " + out + " & wait");
    const auto ended = [&](const std::string &) { return !readFile(out).empty(); };
    for (const std::string &screen : watch(ended))
        if (contains(screen, "fpSample:") || contains(screen, "Stopped")) {
            ADD_FAILURE() << screen;
            break;
        }
    ASSERT_EQ(tmux_.waitFor("done"), 0);
    EXPECT_TRUE(readFile(out).starts_with("Sample program: 6000 units in ")) << readFile(out);
}

// A terminal stopped with Ctrl-S does not hold the run up: its result
// reaches the file while the terminal stays stopped.
TEST_F(SampleProgress, AStoppedTerminalHoldsNothingUp)
{
    if (!TmuxScreen::installed())
        GTEST_SKIP() << "tmux is not installed";
    const std::string out = dir_ + "/out";
    run("SAMPLE > " + out);
    watch([](const std::string &screen) { return std::regex_search(screen, kLine); });
    tmux_.type("C-s");
    const int waited = tmux_.waitFor("done", 30);
    tmux_.type("C-q");
    EXPECT_EQ(waited, 0) << "the run waited for the stopped terminal";
    EXPECT_TRUE(readFile(out).starts_with("Sample program: 6000 units in ")) << readFile(out);
}

// Piped, nothing but the result: no line, no blanks, no carriage return.
TEST_F(SampleProgress, NothingPiped)
{
    const Outcome sampled = pt({"fpSample", "3000"});
    EXPECT_EQ(sampled.status, 0);
    EXPECT_EQ(sampled.err, "");
    EXPECT_TRUE(sampled.out.starts_with("Sample program: 3000 units in ")) << sampled.out;
}

}
