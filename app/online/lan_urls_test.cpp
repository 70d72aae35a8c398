/*
 * Checks the LAN address rules with tables of inputs and expected results: which URLs count as
 * devices on the network, how hosts rank, how a health base is formed and how a peer's URLs are
 * ordered. Nothing here opens a connection.
 */
#include "online/lan_urls.h"

#include <gtest/gtest.h>

namespace tambrel::online {
namespace {

TEST(LanUrls, WhichSavedServersAreDevicesOnThisNetwork) {
    struct Case {
        const char* url;
        bool lan;
    };
    const Case cases[] = {
        {"ws://10.0.0.5:41420/wtp", true},
        {"ws://172.32.0.1:41420/wtp", true},     // an ordinary address, rank 1
        {"ws://169.254.3.3:41420/wtp", true},    // link-local, rank 3
        {"http://desk.local:41420/wtp", true},
        {"  ws://192.168.1.7:1/wtp  ", true},
        {"ws://127.0.0.1:41420/wtp", false},     // loopback, rank 4
        {"wss://192.168.1.2:41420/wtp", false},  // scheme
        {"ws://256.1.1.1:41420/wtp", false},     // not an address
        {"ws://desk:41420/wtp", false},          // a name without ".local"
        {"wss://sync.tambrel.app/wtp", false},
        {"ws:///wtp", false},
        {"not a url", false},
    };
    for (const Case& c : cases) EXPECT_EQ(isLanTargetUrl(c.url), c.lan) << c.url;
}

TEST(LanUrls, HostRankAndDottedAddresses) {
    struct Case {
        const char* host;
        int rank;
    };
    // Several rows sit on either side of a range's edge, such as 172.15 and 172.16, or 100.127 and
    // 100.128. Malformed addresses are ranked like ordinary names, 1.
    const Case cases[] = {
        {"10.1.2.3", 0},     {"192.168.0.1", 0},  {"172.16.0.1", 0},  {"172.31.255.255", 0},
        {"172.15.0.1", 1},   {"8.8.8.8", 1},      {"100.64.0.1", 2},  {"100.127.0.1", 2},
        {"100.128.0.1", 1},  {"169.254.1.1", 3},  {"127.0.0.1", 4},   {"desk.local", 0},
        {"desk", 1},         {"1.2.3", 1},        {"1.2.3.4.5", 1},  
        {"1234.2.3.4", 1},   {"", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(lanHostRank(c.host), c.rank) << c.host;
    EXPECT_FALSE(parseDottedIPv4("1..2.3"));
    EXPECT_FALSE(parseDottedIPv4("1.2.3.-4"));
    // Leading zeros are read as decimal, so "001" is 1.
    EXPECT_EQ(parseDottedIPv4("001.2.3.255"), (std::vector<int>{1, 2, 3, 255}));
}

TEST(LanUrls, HttpBaseOfAWtpUrl) {
    EXPECT_EQ(lanHttpBase(" ws://10.0.0.5:41420/wtp "), "http://10.0.0.5:41420");
    EXPECT_EQ(lanHttpBase("wss://desk.local/wtp"), "https://desk.local");
    EXPECT_EQ(lanHttpBase("http://10.0.0.5:1"), "http://10.0.0.5:1");
}

TEST(LanUrls, PeerUrlsBestFirstWithoutRepeats) {
    LanPeer peer{"Desk", "ab",
                 {"ws://127.0.0.1:9/wtp", "ws://100.64.1.1:9/wtp", "ws://192.168.1.9:9/wtp",
                  "ws://169.254.1.1:9/wtp", "ws://192.168.1.9:9/wtp", "ws://10.0.0.9:9/wtp",
                  "garbage"}};
    EXPECT_EQ(sortedLanUrls(peer),
              (std::vector<std::string>{"ws://10.0.0.9:9/wtp", "ws://192.168.1.9:9/wtp", "garbage",
                                        "ws://100.64.1.1:9/wtp", "ws://169.254.1.1:9/wtp",
                                        "ws://127.0.0.1:9/wtp"}));
    EXPECT_EQ(bestLanUrl(peer), "ws://10.0.0.9:9/wtp");
    EXPECT_EQ(bestLanUrl(LanPeer{}), "");
}

}  // namespace
}  // namespace tambrel::online
