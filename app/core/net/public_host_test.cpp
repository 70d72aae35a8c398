/*
 * Checks isLocalOrPrivateHost against a table of host texts and expected answers, covering names,
 * IPv4 and IPv6 literals and odd numeric spellings.
 */
#include "core/net/public_host.h"

#include <gtest/gtest.h>

namespace tambrel {
namespace {

TEST(PublicHostTest, LocalAndPrivateHostsAreToldFromPublicOnes) {
    struct Case {
        const char* host;
        bool local;
    };
    const Case cases[] = {
        {"example.org", false},
        {"docs.example.org.", false},
        {"8.8.8.8", false},
        {"[2001:db8::1]", false},  // documentation range, but not a local one
        {"172.32.0.1", false},     // just past 172.16/12
        {"100.128.0.1", false},    // just past 100.64/10
        {"", true},
        {"localhost", true},
        {"LOCALHOST.", true},
        {"api.localhost", true},
        {"printer.local", true},
        {"127.0.0.1", true},
        {"127.255.255.254", true},
        {"10.1.2.3", true},
        {"172.16.0.1", true},
        {"172.31.255.255", true},
        {"192.168.1.1", true},
        {"169.254.169.254", true},
        {"100.64.0.1", true},
        {"0.0.0.0", true},
        {"224.0.0.251", true},
        {"255.255.255.255", true},
        {"[::1]", true},
        {"[::]", true},
        {"[fe80::1]", true},
        {"[fd12:3456::1]", true},
        {"[::ffff:127.0.0.1]", true},
        {"[::ffff:10.0.0.1]", true},
        {"[not-an-address]", true},
        // Numeric forms some resolvers read as addresses are never taken as names.
        {"127.1", true},
        {"2130706433", true},
        {"0x7f.0.0.1", true},
        {"0177.0.0.1", true},
    };
    for (const Case& c : cases) {
        // The host is printed on failure because all rows share this one check.
        EXPECT_EQ(isLocalOrPrivateHost(c.host), c.local) << c.host;
    }
}

}  // namespace
}  // namespace tambrel
