// Reading pt.prom's series, and checking it against the records it shows.
#pragma once

#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <string>

#include "child.h"

namespace pt::test {

// The value of the series `series` in an exposition, or "".
inline std::string valueOf(const std::string &exposition, const std::string &series)
{
    const size_t at = exposition.find("\n" + series + " ");
    if (at == std::string::npos)
        return "";
    const size_t start = at + series.size() + 2;
    return exposition.substr(start, exposition.find('\n', start) - start);
}

inline std::string countSeries(const std::string &name)
{
    return "pt_measurement_duration_seconds_count{measurement=\"" + name + "\"}";
}

inline std::string sumSeries(const std::string &name)
{
    return "pt_measurement_duration_seconds_sum{measurement=\"" + name + "\"}";
}

// Where pt.prom and the records file it shows disagree, in a line for
// each name; empty where they agree: every name with records has its
// exact count and sum, and no other name has a series.
inline std::string disagreement(const std::string &records, const std::string &exposition)
{
    std::map<std::string, std::pair<unsigned long long, unsigned __int128>> kept;
    std::istringstream lines(records);
    for (std::string line; std::getline(lines, line);) {
        char name[16];
        unsigned long long ns, wall;
        char extra;
        if (std::sscanf(line.c_str(), "%15s %llu %llu%c", name, &ns, &wall, &extra) == 3) {
            ++kept[name].first;
            kept[name].second += ns;
        }
    }
    std::string wrong;
    size_t series = 0;
    for (size_t at = 0; (at = exposition.find("\npt_measurement_duration_seconds_count{", at)) != std::string::npos; ++at)
        ++series;
    if (series != kept.size())
        wrong += std::to_string(series) + " names shown, " + std::to_string(kept.size()) + " recorded\n";
    for (const auto &[name, figures] : kept) {
        char sum[48];
        std::snprintf(sum, sizeof sum, "%llu.%09llu",
                      static_cast<unsigned long long>(figures.second / 1000000000),
                      static_cast<unsigned long long>(figures.second % 1000000000));
        const std::string count = std::to_string(figures.first);
        if (valueOf(exposition, countSeries(name)) != count || valueOf(exposition, sumSeries(name)) != sum)
            wrong += name + ": recorded " + count + " of " + sum + " s, shown "
                     + valueOf(exposition, countSeries(name)) + " of "
                     + valueOf(exposition, sumSeries(name)) + " s\n";
    }
    return wrong;
}

// promtool's verdict on the exposition at `path`: accepted, with not a
// word of lint. Call it where /usr/bin/promtool is installed.
inline void expectPromtoolAccepts(const std::string &path)
{
    const Outcome checked = runProgram("/bin/sh", {"sh", "-c", "promtool check metrics < \"$1\"", "sh", path},
                                       {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
    EXPECT_EQ(checked.out + checked.err, "") << path;
}

}
