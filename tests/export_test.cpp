// What the shows give programs (PT_FORMAT's JSON and CSV) and the
// Prometheus view (pt.prom in PT_TEXTFILE_DIR), checked with the tools
// that read them: Python's json and csv, promtool, node_exporter.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <netinet/in.h>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "exposition.h"
#include "standin_fixture.h"

namespace {

using namespace pt::test;
using Strings = std::vector<std::string>;

constexpr const char *kRefused = "libpt: PT_FORMAT is not one of table, json, csv, markdown, html\n";

class Formats : public StandInFixture {
protected:
    Outcome as(const char *format, const Strings &argv) const
    {
        Strings environment = env();
        environment.push_back(std::string("PT_FORMAT=") + format);
        return runProgram(PT_BINARY, argv, environment);
    }

    // The show in each format, checked against each other by Python.
    // `before` runs before each show, so that each sees the same files.
    void agree(const char *kind, const char *command, const std::function<void()> &before = {})
    {
        Strings paths;
        for (const char *format : {"table", "json", "csv"}) {
            if (before)
                before();
            const Outcome shown = as(format, {command});
            EXPECT_EQ(shown.err, "") << command << ' ' << format;
            paths.push_back(dir_ + "/shown." + format);
            ASSERT_EQ(writeFile(paths.back(), shown.out), 0);
        }
        const Outcome checked = runProgram(
            kPython,
            {"python3", PT_SOURCE_DIR "/tests/formats_check.py", kind, paths[0], paths[1], paths[2]},
            {"PATH=/usr/bin:/bin"});
        EXPECT_EQ(checked.status, 0) << kind << ":\n" << checked.out << checked.err << "table:\n"
                                     << readFile(paths[0]) << "json:\n" << readFile(paths[1]);

        // Markdown as a parser from the distribution renders it: the
        // table's figures and the JSON's lists, in a terminal's words.
        if (before)
            before();
        const Outcome shown = as("markdown", {command});
        EXPECT_EQ(shown.err, "") << command << " markdown";
        const std::string markdown = dir_ + "/shown.md";
        ASSERT_EQ(writeFile(markdown, shown.out), 0);
        const Outcome rendered = runProgram(
            kPython,
            {"python3", PT_SOURCE_DIR "/tests/markdown_check.py", kind, markdown, paths[1], paths[0]},
            {"PATH=/usr/bin:/bin"});
        if (rendered.status == 77)
            GTEST_SKIP() << "cmark-gfm is not installed: markdown is not read back";
        EXPECT_EQ(rendered.status, 0) << kind << ":\n" << rendered.out << rendered.err
                                      << "markdown:\n" << shown.out;
    }
};

// Uneven values, one value, many equal values, and more values than are
// kept for exact percentiles.
std::string recordsFixture()
{
    std::string records = "trace5 1234567 1\ntrace5 2000000 2\ntrace5 9000000 3\n"
                          "sample 7000500 4\n";
    for (int i = 0; i < 2000; ++i)
        records += "trace9 3000000 5\n";
    for (int i = 1; i <= 5000; ++i)
        records += "trace12 " + std::to_string(i * 1000) + " 6\n";
    return records;
}

TEST_F(Formats, PerformanceInJsonAndCsvMatchesTheTable)
{
    if (!havePython())
        GTEST_SKIP() << "python3 is not installed";
    ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
    agree("performance", "fpShowPerformance");   // nothing recorded: an empty list
    ASSERT_EQ(writeFile(state_ + "/records", recordsFixture()), 0);
    agree("performance", "fpShowPerformance");

    const std::string table = ok({"fpShowPerformance"});
    EXPECT_EQ(rowOf(table, "trace9"),
              (Strings{"trace9", "2000", "3.000", "0.000", "3.000", "3.000", "3.000", "3.000",
                       "3.000", "6000.000"}))
        << "many equal values have no spread, whatever the histogram's buckets\n" << table;
    // 1 to 5000 us: median 2500.5 us, p95 4750.05 us, p99 4950.01 us, taken
    // from the histogram here, within 1%.
    const Strings row = rowOf(table, "trace12");
    ASSERT_EQ(row.size(), 10u) << table;
    EXPECT_EQ(row[1], "5000");
    EXPECT_EQ(row[4], "0.001");
    EXPECT_EQ(row[8], "5.000");
    EXPECT_EQ(row[9], "12502.500");
    EXPECT_EQ(row[2], "2.501");
    EXPECT_EQ(row[3], "1.444") << "sample deviation of 1..5000 us";
    for (const auto &[cell, exact] : {std::pair{5, 2.5005}, {6, 4.75005}, {7, 4.95001}})
        EXPECT_NEAR(std::stod(row[cell]), exact, exact * 0.01) << "column " << cell;
}

// Totals past 64 bits and means that end in half a nanosecond, exactly
// in every format: seven records of 2^64 - 1 ns, and 1 and 2 ns.
TEST_F(Formats, TotalsAndMeansAreExact)
{
    ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
    std::string records = "trace2 1 1\ntrace2 2 1\n";
    for (int i = 0; i < 7; ++i)
        records += "trace1 18446744073709551615 1\n";
    ASSERT_EQ(writeFile(state_ + "/records", records), 0);
    EXPECT_EQ(rowOf(ok({"fpShowPerformance"}), "trace1").back(), "129127208515966.861");
    const std::string json = as("json", {"fpShowPerformance"}).out;
    EXPECT_TRUE(contains(json, "\"total_seconds\": 129127208515.966861305, \"label\": null}")) << json;
    EXPECT_TRUE(contains(json, "\"mean_seconds\": 0.000000002,")) << "1.5 ns, halves up\n" << json;
    const std::string csv = as("csv", {"fpShowPerformance"}).out;
    EXPECT_TRUE(contains(csv, ",129127208515.966861305,")) << csv;
}

// The exact percentiles of each name, in Python's integers, against the
// table (ms, three decimals) and JSON (s, nine): each the exact figure
// rounded halves up to its last digit.
constexpr const char *kPercentileOracle = R"(
import json, sys
from fractions import Fraction
records, shown_json, shown_table = sys.argv[1:]
names = {}
for line in open(records):
    name, elapsed, _ = line.split()
    names.setdefault(name, []).append(int(elapsed))
rows = {m["name"]: m for m in json.load(open(shown_json), parse_float=str)["measurements"]}
cells = {line.split()[0]: line.split() for line in open(shown_table).read().splitlines()[1:]}
def rounded(q):
    return (q + Fraction(1, 2)).__floor__()
for name, values in sorted(names.items()):
    values.sort()
    for p, key, cell in ((50, "median_seconds", 5), (95, "p95_seconds", 6), (99, "p99_seconds", 7)):
        position = Fraction((len(values) - 1) * p, 100)
        below = position.__floor__()
        low, high = values[below], values[min(below + 1, len(values) - 1)]
        exact = low + (high - low) * (position - below)
        ns, us = rounded(exact), rounded(exact / 1000)
        seconds, ms = f"{ns // 10**9}.{ns % 10**9:09d}", f"{us // 1000}.{us % 1000:03d}"
        if str(rows[name][key]) != seconds:
            print(f"{name} ({len(values)} records) {key}: JSON {rows[name][key]}, exactly {seconds}")
        if cells[name][cell] != ms:
            print(f"{name} ({len(values)} records) p{p}: table {cells[name][cell]}, exactly {ms}")
)";

// Up to the values kept, the percentiles of durations near 2^64 ns are
// exact in every digit shown: long double holds such a value to the
// nanosecond, but not its interpolation.
TEST_F(Formats, PercentilesOfHugeDurationsAreExact)
{
    if (!havePython())
        GTEST_SKIP() << "python3 is not installed";
    ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
    std::mt19937_64 random(22);
    std::string records;
    int slot = 1;
    for (int count : {2, 3, 4, 5, 7, 10, 20, 33, 101, 299, 300, 1024})
        for (int top : {62, 64}) {
            // Just below 2^top, spread over its upper quarter.
            const std::uint64_t ceiling = top == 64 ? UINT64_MAX : (std::uint64_t{1} << top) - 1;
            for (int i = 0; i < count; ++i)
                records += "trace" + std::to_string(slot) + " "
                           + std::to_string(ceiling - random() % (ceiling / 4)) + " 1\n";
            ++slot;
        }
    ASSERT_EQ(writeFile(state_ + "/records", records), 0);
    const std::string copy = dir_ + "/records.copy", json = dir_ + "/shown.json",
                      table = dir_ + "/shown.table";
    ASSERT_EQ(writeFile(copy, records), 0);
    ASSERT_EQ(writeFile(json, as("json", {"fpShowPerformance"}).out), 0);
    ASSERT_EQ(writeFile(table, ok({"fpShowPerformance"})), 0);
    const Outcome checked = runProgram(kPython, {"python3", "-c", kPercentileOracle, copy, json, table},
                                       {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_EQ(checked.out, "");
}

TEST_F(Formats, SymbolsCarryBothNamesAndACallersCppFunctionsAreDemangled)
{
    if (!havePython())
        GTEST_SKIP() << "python3 is not installed";
    enterCxxCallersSymbols();
    agree("symbols", "fpShowSymbols");

    const std::string table = ok({"fpShowSymbols"});
    const std::string json = as("json", {"fpShowSymbols"}).out;
    // The caller's own C++ functions, as `nm -C` shows them.
    for (const auto &[mangled, shown] :
         {std::pair{"_ZN6caller5parseEPKc", "caller::parse(char const*)"},
          {"_ZNK6caller5Table4findEPKc", "caller::Table::find(char const*) const"},
          {"_ZN6caller3runEiPPc", "caller::run(int, char**)"}}) {
        EXPECT_TRUE(contains(table, std::string("  ") + shown + "  ")) << shown << " in\n" << table;
        EXPECT_TRUE(contains(table, std::string("  ") + mangled + "\n")) << mangled;
        EXPECT_TRUE(contains(json, std::string("\"name\": \"") + shown + "\", \"mangled\": \""
                                       + mangled + "\""))
            << json;
    }
    EXPECT_TRUE(contains(table, "  main  ")) << "a C name is its own";
}

// Names that mean something to Markdown read back as they are: a
// demangled template, emphasis, code, HTML, a link, an entity, math,
// strikethrough and the cell's own delimiter.
TEST_F(Formats, HostileSymbolNamesReadBackLiterally)
{
    if (!havePython())
        GTEST_SKIP() << "python3 is not installed";
    ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
    std::string symbols;
    int address = 16;
    for (const char *name : {"_Z3fooIiEvv", "__init__", "_x_", "a*b*", "`tick`", "<b>bold</b>",
                             "[t](u)", "![i](u)", "a|b\\c\\", "&amp;", "~s~", "$x$", "<http://u>"})
        symbols += std::to_string(address++) + " 4 " + name + "\n";
    agree("symbols", "fpShowSymbols", [&] { ASSERT_EQ(writeFile(state_ + "/symbols", symbols), 0); });
    EXPECT_TRUE(contains(as("json", {"fpShowSymbols"}).out, "\"name\": \"void foo<int>()\""))
        << "the template is demangled, so that Markdown meets its <int>";
}

TEST_F(Formats, LogInJsonAndCsvMatchesTheTable)
{
    if (!havePython())
        GTEST_SKIP() << "python3 is not installed";
    ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
    // A comma and a quote in an outcome, as CSV must quote them; pipes
    // and backslashes, as Markdown must escape them.
    const std::string log = "2026-01-01T00:00:00.000Z fpBTrace 5 started\n"
                            "2026-01-01T00:00:01.500Z fpETrace 5 ended after 1500.000 ms\n"
                            "2026-01-01T00:00:02.000Z fpSample 1 odd, \"quoted\" outcome\n"
                            // A pipe and a backslash, which Markdown escapes.
                            "2026-01-01T00:00:03.000Z fpSample a|b\\|c a|b \\| c\\\n";
    agree("log", "fpShowLog", [&] { ASSERT_EQ(writeFile(state_ + "/perf.log", log), 0); });
}

// The cells of a Markdown table row, split at the pipes that no
// backslash escapes; empty for a line that is not a row.
Strings markdownCells(const std::string &line)
{
    if (!line.starts_with("|") || !line.ends_with("|"))
        return {};
    Strings cells{""};
    for (size_t i = 1; i + 1 < line.size(); ++i) {
        if (line[i] == '\\' && i + 2 < line.size()) {
            cells.back() += line.substr(i, 2);
            ++i;
        } else if (line[i] == '|') {
            cells.push_back("");
        } else {
            cells.back() += line[i];
        }
    }
    for (std::string &cell : cells) {
        const size_t first = cell.find_first_not_of(' ');
        cell = first == std::string::npos ? ""
                                          : cell.substr(first, cell.find_last_not_of(' ') - first + 1);
    }
    return cells;
}

// The columns of each Markdown table in `text` whose body holds numbers
// alone (empty and "-" cells aside) and whose delimiter is not "---:".
// `numeric` counts the number columns found.
std::string leftAlignedNumbers(const std::string &text, int &numeric)
{
    static const std::regex number("-?[0-9]+(\\.[0-9]+)?([eE][-+]?[0-9]+)?");
    std::istringstream in(text);
    std::vector<Strings> table;
    std::string wrong;
    const auto check = [&] {
        if (table.size() < 3)
            return;
        for (size_t column = 0; column < table[0].size(); ++column) {
            bool numbers = false, others = false;
            for (size_t row = 2; row < table.size(); ++row) {
                const std::string cell = column < table[row].size() ? table[row][column] : "";
                if (std::regex_match(cell, number))
                    numbers = true;
                else if (!cell.empty() && cell != "-")
                    others = true;
            }
            if (!numbers || others)
                continue;
            ++numeric;
            if (column >= table[1].size() || table[1][column] != "---:")
                wrong += table[0][column] + " ";
        }
    };
    for (std::string line; std::getline(in, line);) {
        Strings cells = markdownCells(line);
        if (cells.empty()) {
            check();
            table.clear();
        } else {
            table.push_back(cells);
        }
    }
    check();
    return wrong;
}

// Markdown spells DEL out as "\x7f", as the messages do, here in the
// baseline directory's path, and aligns its number columns right in
// every show, whatever they are.
TEST_F(Formats, MarkdownSpellsOutDelAndAlignsNumbersRight)
{
    ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
    ASSERT_EQ(writeFile(state_ + "/records", recordsFixture()), 0);
    const std::string before = dir_ + "/before\x7fx";
    ASSERT_EQ(mkdir(before.c_str(), 0700), 0);
    ASSERT_EQ(writeFile(before + "/records", "trace5 1000000 1\ntrace5 2000000 2\ntrace3 5 1\n"), 0);
    Strings environment = env();
    environment.push_back("PT_FORMAT=markdown");
    environment.push_back("PT_BASELINE=" + before);
    const Outcome shown = runProgram(PT_BINARY, {"fpShowPerformance"}, environment);
    EXPECT_EQ(shown.err, "");
    const std::string &markdown = shown.out;
    EXPECT_EQ(markdown.find('\x7f'), std::string::npos) << markdown;
    EXPECT_TRUE(contains(markdown, dir_ + "/before\\x7fx")) << markdown;
    int numeric = 0;
    EXPECT_EQ(leftAlignedNumbers(markdown, numeric), "") << markdown;
    EXPECT_GT(numeric, 0) << markdown;
    environment.pop_back();
    for (const char *command : {"fpShowLog", "fpShowSymbols"}) {
        if (std::string(command) == "fpShowSymbols")
            enterCxxCallersSymbols();
        const std::string other = runProgram(PT_BINARY, {command}, environment).out;
        EXPECT_EQ(leftAlignedNumbers(other, numeric), "") << command << ":\n" << other;
    }
}

// Nothing but the one line: a script must not take a table for JSON.
// The log says the show failed.
TEST_F(Formats, AnUnknownFormatIsRefusedWithNothingPrinted)
{
    ok({"fpBTrace", "3"});
    ok({"fpETrace", "3"});
    ok({"fpEnterSymbols"});
    for (const char *format : {"xml", "JSON", "json ", "tables", "csv,json"})
        for (const char *command : {"fpShowPerformance", "fpShowSymbols", "fpShowLog"}) {
            const Outcome shown = as(format, {command});
            EXPECT_EQ(shown.out, "") << format << ' ' << command;
            EXPECT_EQ(shown.err, kRefused) << format << ' ' << command;
            const std::string log = readFile(state_ + "/perf.log");
            EXPECT_TRUE(log.ends_with(std::string(" ") + command + " - failed\n"))
                << format << ' ' << command << ":\n" << log;
        }
    EXPECT_EQ(as("", {"fpShowPerformance"}).out, ok({"fpShowPerformance"})) << "empty is the table";
}

// The C++ runtime is loaded by fpShowSymbols alone, and only when it runs.
TEST_F(Formats, OnlyTheSymbolShowLoadsTheCppRuntime)
{
#if defined(PT_SANITIZED) && !defined(__clang__)
    GTEST_SKIP() << "GCC's sanitizer runtime loads the C++ runtime into every run";
#endif
    enterCxxCallersSymbols();   // the runtime is loaded for a C++ name only
    for (const auto &[command, loads] : {std::pair{"fpShowSymbols", true}, {"fpShowPerformance", false},
                                         {"fpShowLog", false}, {"fpBTrace", false}}) {
        // To a file: the demangler's child sends its stderr to /dev/null.
        const std::string debug = dir_ + "/ld." + command;
        Strings environment = env();
        environment.push_back("LD_DEBUG=files");
        environment.push_back("LD_DEBUG_OUTPUT=" + debug);
        ASSERT_EQ(runProgram(PT_BINARY, {command, "1"}, environment).status, 0) << command;
        const Outcome files = runProgram("/bin/sh", {"sh", "-c", "cat \"$0\".*", debug}, {});
        EXPECT_EQ(contains(files.out, "libstdc++"), loads) << command;
    }
}

// A port that was free a moment ago on 127.0.0.1.
int freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

// A started program, stopped at scope exit by its checked pid.
struct Started {
    int pid = -1;
    explicit Started(int started) : pid(started) {}
    Started(const Started &) = delete;
    Started &operator=(const Started &) = delete;
    ~Started()
    {
        if (pid <= 0)   // never kill(-1) or kill(0)
            return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
};

class TextfileView : public StandInFixture {
protected:
    void SetUp() override
    {
        StandInFixture::SetUp();
        if (IsSkipped())
            return;
        textfiles_ = dir_ + "/textfiles";
        ASSERT_EQ(mkdir(textfiles_.c_str(), 0755), 0);
    }

    Outcome viewed(const Strings &argv, const std::string &textfiles) const
    {
        Strings environment = env();
        environment.push_back("PT_TEXTFILE_DIR=" + textfiles);
        return runProgram(PT_BINARY, argv, environment);
    }

    // A round that must record, and print nothing on stderr.
    double round(int trace) const
    {
        const std::string n = std::to_string(trace);
        EXPECT_EQ(viewed({"fpBTrace", n}, textfiles_).err, "");
        const Outcome ended = viewed({"fpETrace", n}, textfiles_);
        EXPECT_EQ(ended.err, "");
        double ms = -1;
        std::sscanf(ended.out.c_str(), ("Measurement " + n + ": %lf ms").c_str(), &ms);
        EXPECT_GE(ms, 0) << ended.out;
        return ms;
    }

    std::string prom() const { return readFile(textfiles_ + "/pt.prom"); }

    std::string textfiles_;
};

TEST_F(TextfileView, EachRecordRewritesAFileThatPromtoolAccepts)
{
    ASSERT_EQ(mkdir(state_.c_str(), 0700), 0);
    // Records from before the view was asked for count too.
    ASSERT_EQ(writeFile(state_ + "/records", "trace5 1000000 1\ntrace5 2000000 2\n"), 0);
    const double first = round(5);
    const double second = round(5);
    const Outcome sampled = viewed({"fpSample", "1"}, textfiles_);
    EXPECT_EQ(sampled.err, "");

    const std::string text = prom();
    EXPECT_EQ(valueOf(text, countSeries("trace5")), "4") << text;
    EXPECT_NEAR(std::stod(valueOf(text, sumSeries("trace5"))), 0.003 + (first + second) / 1000,
                2e-6);
    EXPECT_EQ(valueOf(text, countSeries("sample")), "1");
    EXPECT_EQ(valueOf(text, "pt_measurement_duration_seconds_bucket{measurement=\"trace5\",le=\"+Inf\"}"), "4");
    EXPECT_NEAR(std::stod(valueOf(text, "pt_measurement_last_duration_seconds{measurement=\"trace5\"}")),
                second / 1000, 1e-6);
    const double end = std::stod(valueOf(text, "pt_measurement_last_end_timestamp_seconds{measurement=\"trace5\"}"));
    EXPECT_NEAR(end, static_cast<double>(time(nullptr)), 60) << "seconds since the epoch";
    for (const char *family : {"pt_measurement_duration_seconds histogram",
                               "pt_measurement_last_duration_seconds gauge",
                               "pt_measurement_last_end_timestamp_seconds gauge"})
        EXPECT_TRUE(contains(text, std::string("\n# TYPE ") + family + "\n")) << family;
    EXPECT_EQ(access((textfiles_ + "/.pt.prom.new").c_str(), F_OK), -1) << "the temporary is renamed";
    struct stat st;
    ASSERT_EQ(stat((textfiles_ + "/pt.prom").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "the collector runs as its own user";

    if (access("/usr/bin/promtool", X_OK) != 0) {
        GTEST_SKIP() << "promtool (Debian package prometheus) is not installed";
    }
    expectPromtoolAccepts(textfiles_ + "/pt.prom");
}

// A bucket choice that is neither coarse nor fine is told in one line,
// and the record is shown with the coarse bounds all the same.
TEST_F(TextfileView, AnUnknownBucketChoiceIsToldAndCoarseUsed)
{
    const std::string fine = "pt_measurement_duration_seconds_bucket{measurement=\"sample\",le=\"0.00000125\"}";
    const std::string coarse = "pt_measurement_duration_seconds_bucket{measurement=\"sample\",le=\"0.0000025\"}";
    for (const char *choice : {"bogus", "Fine", "fine ", "coarse,fine", "FINE", "fine\n"}) {
        Strings environment = env();
        environment.push_back("PT_TEXTFILE_DIR=" + textfiles_);
        environment.push_back(std::string("PT_TEXTFILE_BUCKETS=") + choice);
        const Outcome sampled = runProgram(PT_BINARY, {"fpSample", "1"}, environment);
        EXPECT_EQ(sampled.status, 0) << choice;
        EXPECT_TRUE(sampled.out.starts_with("Sample")) << choice << ": " << sampled.out;
        EXPECT_EQ(sampled.err, "libpt: PT_TEXTFILE_BUCKETS is not one of coarse, fine; coarse used\n")
            << choice;
        EXPECT_EQ(valueOf(prom(), fine), "") << choice;
        EXPECT_NE(valueOf(prom(), coarse), "") << choice;
    }
}

// Totals kept for the view follow the records, however they change.
TEST_F(TextfileView, PurgeDestroyAndHandEditsAreFollowed)
{
    round(5);
    round(6);
    EXPECT_EQ(viewed({"fpPurgePerformance"}, textfiles_).err, "");
    EXPECT_EQ(valueOf(prom(), countSeries("trace5")), "") << prom();
    EXPECT_EQ(access((state_ + "/totals").c_str(), F_OK), -1) << "no totals without records";

    round(5);
    // Edited by hand between two records: the next record sees the edit.
    ASSERT_EQ(writeFile(state_ + "/records", "trace7 1000000 1\n"), 0);
    round(5);
    EXPECT_EQ(valueOf(prom(), countSeries("trace5")), "1") << prom();
    EXPECT_EQ(valueOf(prom(), countSeries("trace7")), "1") << prom();

    ASSERT_EQ(writeFile(state_ + "/totals", "stamp 1 2 3 4 5\ngarbage\n"), 0);
    round(5);
    EXPECT_EQ(valueOf(prom(), countSeries("trace5")), "2") << "damaged totals are rebuilt";

    EXPECT_EQ(viewed({"fpDestroy"}, textfiles_).err, "");
    EXPECT_EQ(valueOf(prom(), countSeries("trace5")), "");
    EXPECT_EQ(access((state_ + "/totals").c_str(), F_OK), -1);
}

TEST_F(TextfileView, HostileDirectoriesAreRefusedAndTheRecordKept)
{
    const std::string target = dir_ + "/target";
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    const std::string hostile = dir_ + "/hostile";
    struct Case {
        const char *what;
        std::function<int()> prepare;
        std::string given;
    };
    const std::vector<Case> cases{
        {"a symbolic link", [&] { return symlink(target.c_str(), hostile.c_str()); }, hostile},
        {"a symbolic link and a slash", [&] { return symlink(target.c_str(), hostile.c_str()); },
         hostile + "/"},
        {"a symbolic link and /.", [&] { return symlink(target.c_str(), hostile.c_str()); },
         hostile + "/."},
        {"writable by others", [&] { return mkdir(hostile.c_str(), 0755) | chmod(hostile.c_str(), 0757); },
         hostile},
        {"writable by group", [&] { return mkdir(hostile.c_str(), 0755) | chmod(hostile.c_str(), 0775); },
         hostile},
        {"owned by another user", [&] { return mkdir(hostile.c_str(), 0755) | chown(hostile.c_str(), 1000, 1000); },
         hostile},
        {"missing", [] { return 0; }, hostile},
    };
    int recorded = 0;
    for (const Case &c : cases) {
        removeTree(hostile);
        unlink(hostile.c_str());
        ASSERT_EQ(c.prepare(), 0) << c.what;
        EXPECT_EQ(viewed({"fpBTrace", "4"}, c.given).err, "") << c.what;
        const Outcome ended = viewed({"fpETrace", "4"}, c.given);
        EXPECT_TRUE(ended.out.starts_with("Measurement 4: ")) << c.what << ": " << ended.out;
        EXPECT_TRUE(ended.err.starts_with("libpt: textfile directory " + c.given + " "))
            << c.what << ": " << ended.err;
        EXPECT_TRUE(ended.err.ends_with("; pt.prom not written\n")) << c.what << ": " << ended.err;
        EXPECT_EQ(lines(ended.err), 1u) << c.what;
        EXPECT_EQ(countOf(ok({"fpShowPerformance"}), "trace4"), std::to_string(++recorded))
            << c.what << ": the record is kept";
        const Outcome listing = runProgram("/bin/ls", {"ls", "-A", target}, {});
        EXPECT_EQ(listing.out, "") << c.what << ": written through";
        if (access(hostile.c_str(), F_OK) == 0 && !contains(c.what, "link")) {
            EXPECT_EQ(runProgram("/bin/ls", {"ls", "-A", hostile}, {}).out, "") << c.what;
        }
    }
    unlink(hostile.c_str());
    removeTree(hostile);
}

// A FIFO, a hard link and a symlink planted under each name the view
// writes: the victim stays as it was, nothing hangs, the command says so
// in one line, and the record is kept.
TEST_F(TextfileView, PlantedFilesAreRefusedInOneLineAndTheRecordKept)
{
    const struct {
        const char *name;
        const std::string *dir;
    } files[] = {
        {"totals", &state_},
        {"pt.prom", &textfiles_},
        {".pt.prom.new", &textfiles_},
    };
    enum Kind { Fifo, HardLink, Symlink };
    const std::string victim = dir_ + "/victim";
    Strings environment = env();
    environment.push_back("PT_TEXTFILE_DIR=" + textfiles_);
    const auto alarmed = [] {
        alarm(20);   // kept across the exec: a hang fails, not stalls
        return 0;
    };
    int recorded = 0;
    for (const auto &file : files)
        for (Kind kind : {Fifo, HardLink, Symlink}) {
            const std::string what = std::string(file.name) + (kind == Fifo       ? " as a FIFO"
                                                               : kind == HardLink ? " as a hard link"
                                                                                  : " as a symlink");
            round(4);
            ++recorded;
            ASSERT_EQ(writeFile(victim, "victim\n"), 0);
            const std::string planted = *file.dir + "/" + file.name;
            unlink(planted.c_str());
            ASSERT_EQ(kind == Fifo       ? mkfifo(planted.c_str(), 0600)
                      : kind == HardLink ? link(victim.c_str(), planted.c_str())
                                         : symlink(victim.c_str(), planted.c_str()),
                      0)
                << what;
            EXPECT_EQ(viewed({"fpBTrace", "4"}, textfiles_).err, "") << what;
            const Outcome ended = runProgram(PT_BINARY, {"fpETrace", "4"}, environment, alarmed);
            ++recorded;
            EXPECT_NE(ended.status, 128 + SIGALRM) << what << ": hung";
            EXPECT_TRUE(ended.out.starts_with("Measurement 4: ")) << what << ": " << ended.out;
            EXPECT_EQ(lines(ended.err), 1u) << what << ": " << ended.err;
            EXPECT_TRUE(ended.err.starts_with("libpt: " + std::string(file.name) + " "))
                << what << ": " << ended.err;
            EXPECT_EQ(readFile(victim), "victim\n") << what;
            EXPECT_EQ(countOf(ok({"fpShowPerformance"}), "trace4"), std::to_string(recorded))
                << what << ": the record is kept";
            unlink(planted.c_str());
        }
}

// A real node_exporter's textfile collector serves what pt.prom holds.
TEST_F(TextfileView, NodeExporterServesTheMetrics)
{
    const char *exporter = "/usr/bin/prometheus-node-exporter";
    if (access(exporter, X_OK) != 0 || access("/usr/bin/curl", X_OK) != 0)
        GTEST_SKIP() << "needs prometheus-node-exporter and curl (Debian packages of those names)";
    const double first = round(8);
    const double second = round(8);

    const int port = freePort();
    ASSERT_GT(port, 0);
    const std::string listen = "127.0.0.1:" + std::to_string(port);
    const Started started(startProgram(
        exporter,
        {exporter, "--web.listen-address=" + listen, "--collector.disable-defaults",
         "--collector.textfile", "--collector.textfile.directory=" + textfiles_},
        {"PATH=/usr/bin:/bin"}));
    ASSERT_GT(started.pid, 0) << "cannot start " << exporter;

    // Ready when it answers; a few seconds at most, else it has failed.
    Outcome scraped;
    for (int tries = 0; tries < 100; ++tries) {
        scraped = runProgram("/usr/bin/curl", {"curl", "-sf", "http://" + listen + "/metrics"}, {});
        if (scraped.status == 0)
            break;
        int status;
        ASSERT_EQ(waitpid(started.pid, &status, WNOHANG), 0) << "the exporter stopped";
        usleep(100000);
    }
    ASSERT_EQ(scraped.status, 0) << "no answer from " << listen;
    const std::string &text = scraped.out;
    EXPECT_EQ(valueOf(text, countSeries("trace8")), "2") << text;
    EXPECT_DOUBLE_EQ(std::stod(valueOf(text, sumSeries("trace8"))),
                     std::stod(valueOf(prom(), sumSeries("trace8"))));
    EXPECT_NEAR(std::stod(valueOf(text, sumSeries("trace8"))), (first + second) / 1000, 2e-6);
    EXPECT_TRUE(contains(text, "\n# TYPE pt_measurement_duration_seconds histogram\n"));
    EXPECT_TRUE(contains(text, "\npt_measurement_last_duration_seconds{measurement=\"trace8\"} "));
    EXPECT_EQ(valueOf(text, "node_textfile_scrape_error"), "0") << text;
}

}
