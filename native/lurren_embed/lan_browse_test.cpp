/*
 * Tests the peer collector, the TXT lookup and the label helpers on hand-built values, with no
 * socket, thread or timer involved. The two helpers ip and service build the resolutions that a
 * responder would otherwise report.
 */
#include "lurren_embed/lan_browse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lurren_embed/mdns_advertisement.h"

namespace tambrel::lurren_embed {
namespace {

// Packs the first octet into the top byte, so ip(10, 0, 0, 1) is 0x0A000001, the host-order form
// the URLs are made from.
Ipv4 ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

MdnsResolved service(std::string name, std::vector<std::string> txt, std::vector<Ipv4> addresses,
                     uint16_t port = 41420) {
    return {name + "._tambrel-wtp._tcp.local.", port, std::move(addresses), std::move(txt)};
}

TEST(LanPeerCollectorTest, PeersFromResolvedServices) {
    LanPeerCollector collector(std::string("00own"));
    collector.add(service("own", {"pk=00own", "dn=Me"}, {ip(10, 0, 0, 1)}));
    collector.add(service("b", {"pk=bb", "dn=Beta"},
                          {ip(192, 168, 1, 20), ip(10, 0, 0, 7), ip(100, 64, 0, 1)}));
    collector.add(service("a", {"pk=aa", "dn=Alpha", "v=1"}, {ip(192, 168, 1, 5)}, 50000));
    collector.add(service("anon", {}, {ip(10, 1, 1, 1)}));
    collector.add(service("v6only", {"pk=cc"}, {}));
    const auto peers = collector.peers();
    // Five services go in and three remain: "own" carries the collector's own key and "v6only" has
    // no address.
    ASSERT_EQ(peers.size(), 3u);
    // Keys in byte order: "aa", the full name of the one without a key, "bb".
    EXPECT_EQ(peers[0], (LanPeer{"Alpha", "aa", {"ws://192.168.1.5:50000/wtp"}}));
    EXPECT_EQ(peers[1].device_name, "anon._tambrel-wtp._tcp.local.");
    EXPECT_EQ(peers[1].public_key_hex, "");
    // Added as 192.168, 10, 100.64; the expected URLs show the LAN order, not the order of
    // arrival.
    EXPECT_EQ(peers[2].urls,
              (std::vector<std::string>{"ws://10.0.0.7:41420/wtp", "ws://192.168.1.20:41420/wtp",
                                        "ws://100.64.0.1:41420/wtp"}));
}

TEST(LanPeerCollectorTest, LatestResolutionWins) {
    LanPeerCollector collector(std::nullopt);
    collector.add(service("b", {"pk=bb", "dn=Beta"}, {ip(10, 0, 0, 7)}));
    // The instance name differs but "pk" is the same, so this replaces the first record, address
    // included.
    collector.add(service("b2", {"pk=bb", "dn=Beta again"}, {ip(10, 0, 0, 8)}));
    const auto peers = collector.peers();
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(peers[0], (LanPeer{"Beta again", "bb", {"ws://10.0.0.8:41420/wtp"}}));
}

TEST(LanPeerCollectorTest, NothingIsExcludedWithoutAnOwnServer) {
    LanPeerCollector collector(std::nullopt);
    collector.add(service("own", {"pk=00own"}, {ip(10, 0, 0, 1)}));
    EXPECT_EQ(collector.peers().size(), 1u);
}

TEST(LanPeerCollectorTest, TxtValues) {
    // Covers an upper-case key, a key without "=", a value that itself holds "=", and a repeated
    // key whose second value must be ignored.
    const std::vector<std::string> txt = {"PK=upper", "flag", "dn=a=b", "dn=second"};
    EXPECT_EQ(txt_value(txt, "pk"), "upper");
    EXPECT_EQ(txt_value(txt, "flag"), "");
    EXPECT_EQ(txt_value(txt, "dn"), "a=b");
    EXPECT_EQ(txt_value(txt, "v"), std::nullopt);
}

TEST(MdnsLabelTest, Labels) {
    struct Case {
        std::string name;
        std::string label;
    };
    // A multi-byte character yields one dash, not one per byte, as the "caf-" case shows. Names
    // that come out as dashes alone, or empty, fall back to the default label.
    const Case cases[] = {
        {"Den PC", "Den-PC"},
        {"  lead", "--lead"},
        {"a..b", "a--b"},
        {"!!!", "tambrel"},
        {"\xC3\xA9\xE6\xBC\xA2", "tambrel"},
        {"caf\xC3\xA9", "caf-"},
        {std::string(40, 'x'), std::string(32, 'x')},
        {"", "tambrel"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_mdns_label(c.name), c.label) << c.name;
    // The key is cut to its first eight characters, "3fa91c07".
    EXPECT_EQ(mdns_instance_name("Den PC", "3fa91c07aabbccdd"), "Den-PC-3fa91c07");
}

}  // namespace
}  // namespace tambrel::lurren_embed
