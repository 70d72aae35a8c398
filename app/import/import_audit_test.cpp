// Our own export's front rows that end before they start: which are taken out before the import,
// in either shape of the export, and that their links go with them.

#include "import/import_audit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/import_test_support.h"

namespace tambrel::importing {
namespace {

// Each row is run through both shapes of the export: as the second entry of a "frontHistory" list,
// and as the properties of a graph node.
TEST(LeaveOutRowsEndingBeforeStart, OnlyEndedRowsWhoseEndLiesBeforeTheirStart) {
    // Only 20 to 10 with "isLive" false or missing is taken out. Equal times, a null or missing
    // time, times held as text and a row without an id stay, as does a live row.
    const struct {
        const char* name;
        const char* row;
        bool leftOut;
    } cases[] = {
        {"ended, end before start", R"({"id":"r","startTime":20,"endTime":10,"isLive":false})",
         true},
        {"no live flag, end before start", R"({"id":"r","startTime":20,"endTime":10})", true},
        {"live, end before start", R"({"id":"r","startTime":20,"endTime":10,"isLive":true})",
         false},
        {"ends as it starts", R"({"id":"r","startTime":20,"endTime":20})", false},
        {"open", R"({"id":"r","startTime":20,"endTime":null})", false},
        {"no start", R"({"id":"r","endTime":10})", false},
        {"times as text", R"({"id":"r","startTime":"20","endTime":"10"})", false},
        {"no id: the audit lists it", R"({"startTime":20,"endTime":10})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The sound row "a" (1 to 2) comes first and must survive, so the tested row is reported
        // as "#2": positions count from one.
        Json sections = parseJson(std::string(R"({"format":"tambrel","frontHistory":[{"id":"a",)"
                                              R"("startTime":1,"endTime":2},)") +
                                  c.row + "]}");
        // The call edits the document in place, so the sizes below are read from the same object.
        const ImportSkips listed = leaveOutRowsEndingBeforeStart(sections);
        EXPECT_EQ(sections["frontHistory"].size(), c.leftOut ? 1u : 2u);
        EXPECT_EQ(testing::describeAll(listed),
                  c.leftOut ? std::vector<std::string>{"frontHistory #2 (r): ends before it starts"}
                            : std::vector<std::string>{});

        const Json row = parseJson(c.row);
        Json node = {{"type", "frontEvent"}, {"properties", row}};
        // A missing id stays missing on the node as well, so the graph covers that case too.
        if (row.contains("id")) node["id"] = row["id"];
        // Edge "e" starts at the tested row and "k" only touches the member. In the case without
        // an id no node is called "r", yet "e" must stay, because nothing was taken out.
        Json graph = {{"format", "tambrel"},
                      {"graph",
                       {{"nodes", Json::array({Json{{"id", "m"}, {"type", "member"}}, node})},
                        {"edges", Json::array({Json{{"id", "e"}, {"from", "r"}, {"to", "m"}},
                                               Json{{"id", "k"}, {"from", "m"}, {"to", "m"}}})}}}};
        const ImportSkips fromGraph = leaveOutRowsEndingBeforeStart(graph);
        EXPECT_EQ(graph["graph"]["nodes"].size(), c.leftOut ? 1u : 2u);
        // The row's link goes with it; the others stay.
        EXPECT_EQ(graph["graph"]["edges"].size(), c.leftOut ? 1u : 2u);
        EXPECT_EQ(testing::describeAll(fromGraph),
                  c.leftOut ? std::vector<std::string>{"nodes #2 (r): ends before it starts"}
                            : std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace tambrel::importing
