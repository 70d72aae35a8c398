/*
 * Checks the summary line with zero, one, two, three and five names, and for a system that is not
 * available.
 */
#include "fronts/front_summary.h"

#include <gtest/gtest.h>

namespace tambrel::fronts {
namespace {

TEST(FrontSummaryLine, WordsTheFrontAsTheDisplayShowsIt) {
    struct Case {
        bool available;
        std::vector<std::string> names;
        const char* line;
    };
    // The expected lines are the English source texts, which translate() returns when no
    // translation is installed.
    const Case cases[] = {
        {true, {}, "Nobody fronting"},
        {true, {"Ann"}, "Ann"},
        {true, {"Ann", "Bo"}, "Ann · Bo"},
        {true, {"Ann", "Bo", "Cy"}, "Ann · Bo · +1"},
        {true, {"A", "B", "C", "D", "E"}, "A · B · +3"},
        // A system not loaded here says so, whatever names it lists.
        {false, {}, "Open this system to refresh its front"},
        {false, {"Ann"}, "Open this system to refresh its front"},
    };
    for (const Case& c : cases) {
        FrontSnapshot s;
        s.available = c.available;
        s.names = c.names;
        // The name count helps to find the failing row.
        EXPECT_EQ(frontSummaryLine(s), c.line) << c.names.size() << " names";
    }
}

}  // namespace
}  // namespace tambrel::fronts
