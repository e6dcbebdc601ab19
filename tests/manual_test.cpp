// The manual is the one complete reference: it names every setting the
// stand-in reads, every output format it knows and every member of the
// documents it prints, each in its own section.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "standin_fixture.h"

namespace {

using namespace pt::test;
using Names = std::set<std::string>;

// The words the manual sets in bold, by section heading, as man shows
// them: on lines long enough that nothing is hyphenated or broken, with
// bold written as overstrikes ("x\bx"). A name the manual gives is bold;
// the same word in its prose is not.
std::map<std::string, Names> boldBySection()
{
    const Outcome shown = runProgram(
        "/usr/bin/groff",
        {"groff", "-man", "-Tascii", "-P-c", "-rLL=2000n", "-rHY=0", PT_SOURCE_DIR "/doc/pt.8"},
        {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    std::map<std::string, Names> sections;
    std::string heading;
    std::istringstream lines(shown.out);
    for (std::string line; std::getline(lines, line);) {
        std::string plain, bold;
        for (size_t i = 0; i < line.size(); ++i) {
            const bool struck = i + 2 < line.size() && line[i + 1] == '\b';
            const char c = struck ? line[i + 2] : line[i];
            plain += c;
            bold += struck && line[i] == c ? c : ' ';
            i += struck ? 2 : 0;
        }
        if (std::regex_match(plain, std::regex("[A-Z][A-Z ]*"))) {
            heading = plain;
            continue;
        }
        const std::regex word("[A-Za-z0-9_]+");
        for (auto it = std::sregex_iterator(bold.begin(), bold.end(), word);
             it != std::sregex_iterator(); ++it)
            sections[heading].insert(it->str());
    }
    return sections;
}

// Every first group of `pattern` in `text`.
Names matches(const std::string &text, const std::string &pattern)
{
    Names found;
    const std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
         ++it)
        found.insert((*it)[1]);
    return found;
}

// The settings the stand-in's own code reads, its tests left out.
Names settingsRead()
{
    Names settings;
    for (const auto &entry :
         std::filesystem::recursive_directory_iterator(PT_SOURCE_DIR "/standin")) {
        const std::string path = entry.path().string();
        if (!entry.is_regular_file() || path.ends_with("_test.cpp") ||
            !(path.ends_with(".cpp") || path.ends_with(".h")))
            continue;
        settings.merge(matches(readFile(path), R"re(secure_getenv\("(PT_[A-Z0-9_]+)"\))re"));
    }
    return settings;
}

TEST(Manual, NamesEverySettingTheStandInReads)
{
    const Names settings = settingsRead();
    ASSERT_TRUE(settings.contains("PT_STATE_DIR")) << "the scan of standin/ found none";
    const Names environment = boldBySection()["ENVIRONMENT"];
    for (const std::string &setting : settings)
        EXPECT_TRUE(environment.contains(setting)) << setting << " is read but not in ENVIRONMENT";
}

TEST(Manual, NamesEveryOutputFormat)
{
    // The formats PT_FORMAT accepts, from the stand-in's own list.
    const Names formats = matches(readFile(PT_SOURCE_DIR "/standin/show/output.cpp"),
                                  R"re(\{"([a-z]+)", Format::[a-z]+\})re");
    ASSERT_TRUE(formats.contains("json")) << "no list of formats in output.cpp";
    const Names section = boldBySection()["OUTPUT FORMATS"];
    for (const std::string &format : formats)
        EXPECT_TRUE(section.contains(format)) << format << " is not in OUTPUT FORMATS";
}

class ManualMembers : public StandInFixture {};

// Every member of every JSON document and every CSV column, as the shows
// print them with records, a comparison, symbols and a log.
TEST_F(ManualMembers, NamesEveryMemberOfEveryDocument)
{
    for (const char *n : {"1", "2"}) {
        ok({"fpBTrace", n});
        ok({"fpETrace", n});
    }
    ok({"fpSample", "1"});
    ok({"fpEnterSymbols"});
    const Names section = boldBySection()["OUTPUT FORMATS"];
    for (const char *show : {"fpShowPerformance", "fpShowSymbols", "fpShowLog"}) {
        std::vector<std::string> environment = env();
        environment.push_back("PT_FORMAT=json");
        const Outcome json = runProgram(PT_BINARY, {show}, environment);
        ASSERT_EQ(json.status, 0) << show << json.err;
        Names members = matches(json.out, R"re("([a-z0-9_]+)": )re");
        ASSERT_FALSE(members.empty()) << show << json.out;

        environment.back() = "PT_FORMAT=csv";
        const Outcome csv = runProgram(PT_BINARY, {show}, environment);
        ASSERT_EQ(csv.status, 0) << show << csv.err;
        members.merge(matches(csv.out.substr(0, csv.out.find('\r')) + ",", "([a-z0-9_]+),"));

        for (const std::string &member : members)
            EXPECT_TRUE(section.contains(member)) << show << " prints " << member
                                                << ", which OUTPUT FORMATS does not name";
    }
}

}
