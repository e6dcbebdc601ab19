// The stand-in's folders and the includes allowed between them, as the
// table in layers.txt gives them: every include of the product's
// sources, quoted or relative, is followed to the file it names, and an
// edge the table does not allow fails the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "credentials.h"

namespace {

namespace fs = std::filesystem;

// For each folder (relative to the stand-in's root, "." for the root
// itself), the folders it may include from besides its own, or single
// files of a folder, by their path: a layer reached through one header.
using Table = std::map<std::string, std::set<std::string>>;

// Reads the table: a line a folder, the folder first, then those it may
// include; '#' begins a comment.
bool readTable(const fs::path &file, Table &table, std::string &error)
{
    std::ifstream in(file);
    if (!in) {
        error = "cannot read " + file.string();
        return false;
    }
    for (std::string line; std::getline(in, line);) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string folder;
        if (!(words >> folder))
            continue;
        std::set<std::string> &allowed = table[folder];
        for (std::string to; words >> to;)
            allowed.insert(to);
    }
    return true;
}

std::string folderOf(const fs::path &relative)
{
    const fs::path parent = relative.parent_path();
    return parent.empty() ? "." : parent.generic_string();
}

// The quoted includes of `file`.
std::vector<std::string> includesOf(const fs::path &file)
{
    std::vector<std::string> names;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const size_t hash = line.find_first_not_of(" \t");
        if (hash == std::string::npos || line.compare(hash, 1, "#") != 0)
            continue;
        const size_t word = line.find_first_not_of(" \t", hash + 1);
        if (word == std::string::npos || line.compare(word, 7, "include") != 0)
            continue;
        const size_t open = line.find('"', word + 7);
        const size_t close = open == std::string::npos ? open : line.find('"', open + 1);
        if (close != std::string::npos)
            names.push_back(line.substr(open + 1, close - open - 1));
    }
    return names;
}

bool productSource(const fs::path &path)
{
    const std::string name = path.filename().string();
    const std::string ext = path.extension().string();
    return (ext == ".cpp" || ext == ".h") && !name.ends_with("_test.cpp");
}

// Every include in the product's sources under `root` that the table
// does not allow, or that leads nowhere, one line each. `outside` are
// the folders beyond the tree that an include may reach, by the name the
// table gives them.
std::vector<std::string> forbiddenEdges(const fs::path &root, const Table &table,
                                        const std::map<std::string, fs::path> &outside)
{
    std::vector<std::string> wrong;
    const fs::path top = fs::canonical(root);
    for (const fs::directory_entry &entry : fs::recursive_directory_iterator(top)) {
        if (!entry.is_regular_file() || !productSource(entry.path()))
            continue;
        const fs::path from = fs::relative(entry.path(), top);
        const std::string folder = folderOf(from);
        const auto row = table.find(folder);
        if (row == table.end()) {
            wrong.push_back(from.generic_string() + ": its folder is not in the table");
            continue;
        }
        for (const std::string &name : includesOf(entry.path())) {
            // As the compiler looks: beside the file, then from the root,
            // then in the folders outside.
            std::string to, file;
            for (const fs::path &base : {entry.path().parent_path(), top}) {
                if (fs::exists(base / name)) {
                    const fs::path found = fs::weakly_canonical(base / name);
                    const fs::path inside = fs::relative(found, top);
                    to = inside.empty() || inside.begin()->string() == ".." ? "" : folderOf(inside);
                    file = inside.generic_string();
                    break;
                }
            }
            for (const auto &[label, dir] : outside)
                if (to.empty() && fs::exists(dir / name))
                    to = label;
            if (to.empty())
                wrong.push_back(from.generic_string() + " includes \"" + name
                                + "\", which is nowhere in reach");
            else if (to != folder && row->second.count(to) == 0 && row->second.count(file) == 0)
                wrong.push_back(from.generic_string() + " (" + folder + ") includes \"" + name
                                + "\" (" + to + ")");
        }
    }
    return wrong;
}

std::string joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += line + "\n";
    return text;
}

TEST(Layers, TheStandInKeepsItsTable)
{
    const fs::path root = fs::path(PT_SOURCE_DIR) / "standin";
    Table table;
    std::string error;
    ASSERT_TRUE(readTable(root / "layers.txt", table, error)) << error;
    const std::map<std::string, fs::path> outside{{"perflib", fs::path(PT_SOURCE_DIR) / "perflib"}};
    EXPECT_EQ(joined(forbiddenEdges(root, table, outside)), "");
}

// A small tree of three layers, each case adding one file to it.
TEST(Layers, AnEdgeTheTableDoesNotAllowFails)
{
    const struct {
        const char *what;
        const char *file;
        const char *text;
        const char *expected;
    } cases[] = {
        {"a sibling, relative", "show/view.cpp", "#include \"../export/prom.h\"\n",
         "show/view.cpp (show) includes \"../export/prom.h\" (export)\n"},
        {"a sibling, from the root", "export/view.cpp", "#  include \"show/table.h\"\n",
         "export/view.cpp (export) includes \"show/table.h\" (show)\n"},
        {"upwards", "base/text.cpp", "#include \"../show/table.h\"\n",
         "base/text.cpp (base) includes \"../show/table.h\" (show)\n"},
        {"nowhere", "show/lost.h", "#include \"gone.h\"\n",
         "show/lost.h includes \"gone.h\", which is nowhere in reach\n"},
        {"a folder not in the table", "extra/new.cpp", "#include \"base/text.h\"\n",
         "extra/new.cpp: its folder is not in the table\n"},
        {"allowed: downwards, its own folder, system headers", "show/ok.cpp",
         "#include <cstdio>\n#include \"table.h\"\n#include \"../base/text.h\"\n", ""},
        {"allowed: a test beside the code", "base/text_test.cpp", "#include \"../show/table.h\"\n",
         ""},
        {"allowed: the one header of a folder", "front/go.cpp", "#include \"export/prom.h\"\n", ""},
        {"another header of that folder", "front/go.cpp", "#include \"../export/other.h\"\n",
         "front/go.cpp (front) includes \"../export/other.h\" (export)\n"},
    };
    for (const auto &c : cases) {
        const fs::path root = pt::test::makeTempDir();
        for (const char *dir : {"base", "show", "export", "extra", "front"})
            fs::create_directory(root / dir);
        std::ofstream(root / "base/text.h") << "";
        std::ofstream(root / "show/table.h") << "#include \"../base/text.h\"\n";
        std::ofstream(root / "export/prom.h") << "#include \"base/text.h\"\n";
        std::ofstream(root / "export/other.h") << "";
        std::ofstream(root / c.file) << c.text;
        const Table table{{"base", {}},
                          {"show", {"base"}},
                          {"export", {"base"}},
                          {"front", {"base", "export/prom.h"}}};
        EXPECT_EQ(joined(forbiddenEdges(root, table, {})), c.expected) << c.what;
        fs::remove_all(root);
    }
}

}
