#include "html_performance.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

using namespace pt::perflib;

// A label reaches the page through PT_LABELS, which admits no markup;
// wherever the page draws one, it is escaped all the same.
TEST(HtmlPerformance, LabelsAreEscapedWhereverDrawn)
{
    auto *figures = static_cast<Figures *>(std::calloc(kSlots, sizeof(Figures)));
    ASSERT_NE(figures, nullptr);
    for (std::uint64_t v : {1000000u, 1100000u, 1200000u, 1300000u})
        addValue(figures[1], v), addValue(figures[2], 2 * v);
    settle(figures[1]);
    settle(figures[2]);
    Labels labels{};
    std::snprintf(labels.text[2], sizeof labels.text[2], "<script>&\"'");
    Baseline baseline;
    baseline.slot = 1;
    Comparison comparisons[kSlots];
    comparisons[2] = compareSlot(figures, baseline, 2);

    char *data = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&data, &size);
    const std::string_view row[kHtmlCells] = {"trace2", "4", "", "", "", "", "", "", "", "",
                                              labels.text[2]};
    const HtmlShow show{figures, &baseline, comparisons, &labels};
    printHtmlPerformance(out, show, &row, 1);
    std::fclose(out);
    const std::string page(data, size);
    std::free(data);
    std::free(figures);

    EXPECT_EQ(page.find("<script"), std::string::npos) << page;
    // The table's cell, the strip's name and each mark's title, the
    // shift's name and its titles.
    size_t escaped = 0;
    for (size_t at = 0; (at = page.find("&lt;script&gt;&amp;&quot;&#39;", at)) != std::string::npos;
         ++at)
        ++escaped;
    EXPECT_GE(escaped, 9u) << page;
}

}
