/*
 * Runs the upgrade check over a table of requests, each made by spoiling one valid request, and
 * compares the status and the exact body text. Most rows break a single fact, which ties the
 * refusal to that fact.
 */
#include "lan_server/upgrade_check.h"

#include <gtest/gtest.h>

namespace tambrel::lan_server {
namespace {

// The mixed-case "Upgrade" and "WebSocket" and the two-item Connection list make the accepted case
// also cover case folding and the substring search.
UpgradeRequestFacts good() {
    UpgradeRequestFacts r;
    r.method = "GET";
    r.connection = "keep-alive, Upgrade";
    r.upgrade = "WebSocket";
    r.hasKey = true;
    r.version = "13";
    return r;
}

TEST(UpgradeCheckTest, RefusalsInOrder) {
    struct Case {
        const char* name;
        // A plain function pointer is enough, as the lambdas in the table capture nothing.
        void (*change)(UpgradeRequestFacts&);
        unsigned status;  // 0: accepted
        const char* body;
    };
    const Case cases[] = {
        {"a good request", [](UpgradeRequestFacts&) {}, 0, ""},
        {"not GET, nothing else right either",
         [](UpgradeRequestFacts& r) {
             // Clears the headers too, so a 405 here shows that the method is checked before them.
             r = {};
             r.method = "POST";
         },
         405, "Request method must be `GET`"},
        {"no Connection", [](UpgradeRequestFacts& r) { r.connection.reset(); }, 400,
         "Connection header did not include 'upgrade'"},
        {"Connection without upgrade", [](UpgradeRequestFacts& r) { r.connection = "close"; }, 400,
         "Connection header did not include 'upgrade'"},
        {"Upgrade of another protocol", [](UpgradeRequestFacts& r) { r.upgrade = "h2c"; }, 400,
         "`Upgrade` header did not include 'websocket'"},
        {"no key, any key accepted otherwise", [](UpgradeRequestFacts& r) { r.hasKey = false; },
         400, "`Sec-WebSocket-Key` header missing"},
        {"version 8", [](UpgradeRequestFacts& r) { r.version = "8"; }, 400,
         "`Sec-WebSocket-Version` header did not include '13'"},
        {"no version", [](UpgradeRequestFacts& r) { r.version.reset(); }, 400,
         "`Sec-WebSocket-Version` header did not include '13'"},
        {"HTTP/1.0", [](UpgradeRequestFacts& r) { r.httpVersion = 10; }, 426,
         "WebSocket request couldn't be upgraded since no upgrade state was present"},
    };
    for (const auto& c : cases) {
        // A fresh copy for each row, so no change carries over into the next.
        UpgradeRequestFacts r = good();
        c.change(r);
        const auto refusal = check_websocket_upgrade(r);
        if (c.status == 0) {
            EXPECT_FALSE(refusal) << c.name;
            continue;
        }
        // ASSERT rather than EXPECT, because the lines below dereference the optional; a failure
        // here ends the test and skips the remaining rows.
        ASSERT_TRUE(refusal) << c.name;
        EXPECT_EQ(refusal->status, c.status) << c.name;
        EXPECT_EQ(refusal->body, c.body) << c.name;
    }
}

}  // namespace
}  // namespace tambrel::lan_server
