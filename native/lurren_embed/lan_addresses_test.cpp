/*
 * Checks the ranking, ordering and filtering of LAN addresses on fixed lists, and then the real
 * interface list of the machine running the test. Addresses are built with ip() and mostly
 * compared as dotted text, so that a failure is readable.
 */
#include "lurren_embed/lan_addresses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tambrel::lurren_embed {
namespace {

// Expects octets of 0 to 255; a larger one would spill into its neighbour.
Ipv4 ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

std::vector<std::string> texts(const std::vector<Ipv4>& addresses) {
    std::vector<std::string> out;
    for (Ipv4 a : addresses) out.push_back(ipv4_text(a));
    return out;
}

TEST(LanAddressesTest, Ranks) {
    struct Case {
        Ipv4 address;
        int rank;
    };
    const Case cases[] = {
        {ip(10, 0, 0, 5), 0},    {ip(172, 16, 0, 1), 0},  {ip(172, 31, 255, 255), 0},
        {ip(192, 168, 1, 2), 0}, {ip(172, 32, 0, 1), 1},  {ip(192, 169, 0, 1), 1},
        {ip(8, 8, 4, 4), 1},     {ip(100, 128, 0, 1), 1}, {ip(100, 63, 255, 255), 1},
        {ip(172, 15, 0, 1), 1},  {ip(100, 64, 0, 0), 2},  {ip(100, 127, 255, 255), 2},
        {ip(169, 254, 3, 4), 3}, {ip(127, 0, 0, 1), 4},   {ip(127, 255, 0, 9), 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rank_lan_address(c.address), c.rank) << ipv4_text(c.address);
    }
}

TEST(LanAddressesTest, OrderedByRankThenNumber) {
    const std::vector<Ipv4> all = {ip(192, 168, 1, 10), ip(10, 0, 0, 5),   ip(100, 70, 1, 1),
                                   ip(8, 8, 4, 4),      ip(172, 20, 0, 3), ip(192, 168, 1, 2)};
    EXPECT_EQ(texts(usable_lan_addresses(all)),
              (std::vector<std::string>{"10.0.0.5", "172.20.0.3", "192.168.1.2", "192.168.1.10",
                                        "8.8.4.4", "100.70.1.1"}));
}

TEST(LanAddressesTest, LoopbackLinkLocalAndRepeatsLeftOut) {
    const std::vector<Ipv4> all = {ip(127, 0, 0, 1), ip(169, 254, 3, 4), ip(192, 168, 0, 7),
                                   ip(192, 168, 0, 7)};
    EXPECT_EQ(texts(usable_lan_addresses(all)), std::vector<std::string>{"192.168.0.7"});
    EXPECT_TRUE(usable_lan_addresses({ip(127, 0, 0, 1), ip(169, 254, 9, 9)}).empty());
}

// Depends on the machine, so it checks only what must be absent; an empty list passes too.
TEST(LanAddressesTest, MachineListingHoldsNoLoopback) {
    auto listed = collect_lan_addresses();
    ASSERT_TRUE(listed.ok()) << listed.error().text;
    for (Ipv4 a : *listed) {
        EXPECT_NE(a >> 24, 127u);
        EXPECT_NE(a >> 16, 0xA9FEu);
    }
}

}  // namespace
}  // namespace tambrel::lurren_embed
