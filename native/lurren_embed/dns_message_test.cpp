/*
 * Tests the DNS message code in both directions, by parsing what it encoded itself and by parsing
 * packets spelled out in hex. The hand-written packets reach what the encoder does not produce,
 * such as compressed names and broken lengths. The size limits are tried on both sides of their
 * edge.
 */
#include "lurren_embed/dns_message.h"

#include <gtest/gtest.h>

#include <string>

namespace tambrel::lurren_embed::dns {
namespace {

// Spaces are dropped so that packets can be grouped by field. A wrong digit fails the test but
// does not stop it.
base::Bytes hex(std::string_view text) {
    base::Bytes out;
    std::string digits;
    for (char c : text) {
        if (c != ' ') digits.push_back(c);
    }
    EXPECT_TRUE(base::from_hex(digits, out));
    return out;
}

// Sends one record of each decoded type through encode and parse. The sizes are checked with
// ASSERT, which leaves the test, because the lines after them index into the vectors.
TEST(DnsMessageTest, RoundTrip) {
    Message m;
    m.flags = kFlagResponse | kFlagAuthoritative;
    m.questions.push_back(
        {name_of("_tambrel-wtp._tcp.local."), static_cast<uint16_t>(Type::Ptr), kClassIn});
    const Name full = name_of("Den-PC-3fa91c07._tambrel-wtp._tcp.local.");
    m.answers.push_back(ptr_record(name_of("_tambrel-wtp._tcp.local."), full, 4500));
    m.additionals.push_back(srv_record(full, 41420, name_of("Den-PC-3fa91c07.local."), 120));
    m.additionals.push_back(txt_record(full, {"pk=ab", "dn=Den PC", "v=1"}, 4500));
    m.additionals.push_back(a_record(name_of("Den-PC-3fa91c07.local."), 0xC0A80102, 120));
    auto bytes = encode(m);
    ASSERT_TRUE(bytes.ok());
    auto parsed = parse(*bytes);
    ASSERT_TRUE(parsed.ok()) << parsed.error().text;
    EXPECT_TRUE(parsed->is_response());
    ASSERT_EQ(parsed->questions.size(), 1u);
    ASSERT_EQ(parsed->answers.size(), 1u);
    EXPECT_TRUE(same_name(parsed->answers[0].target, full));
    ASSERT_EQ(parsed->additionals.size(), 3u);
    EXPECT_EQ(parsed->additionals[0].port, 41420);
    // The cache-flush bit is part of the class field and has to survive the trip.
    EXPECT_EQ(parsed->additionals[0].klass, kClassIn | kTopBit);
    EXPECT_EQ(name_text(parsed->additionals[0].target), "Den-PC-3fa91c07.local.");
    EXPECT_EQ(parsed->additionals[1].texts,
              (std::vector<std::string>{"pk=ab", "dn=Den PC", "v=1"}));
    EXPECT_EQ(parsed->additionals[2].ipv4, 0xC0A80102u);
}

TEST(DnsMessageTest, NamesCompareIgnoringCaseAndEscapeDots) {
    EXPECT_TRUE(same_name(name_of("A.Local."), name_of("a.local")));
    EXPECT_FALSE(same_name(name_of("a.local."), name_of("a.b.local.")));
    EXPECT_EQ(name_text({"my.printer", "local"}), "my\\.printer.local.");
}

TEST(DnsMessageTest, CompressedNamesAreFollowedBackwards) {
    // One answer: PTR "_x._tcp.local" -> "a" + pointer to offset 12 (the question's name).
    const base::Bytes packet =
        hex("0000 8400 0001 0001 0000 0000"
            "025f78 045f746370 056c6f63616c 00 000c 0001"  // question at 12
            "c00c 000c 0001 00001194 0004 0161 c00c");
    auto parsed = parse(packet);
    ASSERT_TRUE(parsed.ok()) << parsed.error().text;
    EXPECT_EQ(name_text(parsed->answers[0].name), "_x._tcp.local.");
    EXPECT_EQ(name_text(parsed->answers[0].target), "a._x._tcp.local.");
}

TEST(DnsMessageTest, MalformedPacketsAreRefused) {
    struct Case {
        const char* name;
        const char* packet;
    };
    // Both pointer cases hold one question at offset 12. C0 0E aims at 14 and C0 0C at 12 itself,
    // and neither lies below 12. In the data case the record announces 16 bytes and 4 follow.
    const Case cases[] = {
        {"short header", "0000 8400 00"},
        {"counts beyond the packet", "0000 8400 ffff 0000 0000 0000"},
        {"a pointer forwards", "0000 0000 0001 0000 0000 0000 c00e 000c 0001"},
        {"a pointer to itself", "0000 0000 0001 0000 0000 0000 c00c 000c 0001"},
        {"a label past the end", "0000 0000 0001 0000 0000 0000 0561 00"},
        {"an A record of 3 bytes",
         "0000 8400 0000 0001 0000 0000 0161 00 0001 0001 00000078 0003 010203"},
        {"record data past the end",
         "0000 8400 0000 0001 0000 0000 0161 00 0001 0001 00000078 0010 01020304"},
        {"a TXT string past its record",
         "0000 8400 0000 0001 0000 0000 0161 00 0010 0001 00000078 0002 0561"},
    };
    for (const auto& c : cases) {
        // Only the refusal is checked, not its text; the case's name is printed when a packet is
        // accepted.
        EXPECT_FALSE(parse(hex(c.packet)).ok()) << c.name;
    }
}

// A name's wire form, its final zero included, holds at most 255 bytes, when it is read as when
// it is written: a parsed message always writes back.
TEST(DnsMessageTest, NamesAreBoundedAlikeWhenReadAndWritten) {
    struct Case {
        const char* name;
        size_t lastLabel;
        bool fits;
    };
    // Three labels of 63 bytes (192 bytes with their lengths), the last label, the final zero.
    const Case cases[] = {{"255 bytes", 61, true}, {"256 bytes", 62, false}};
    for (const Case& c : cases) {
        const Name name{std::string(63, 'a'), std::string(63, 'b'), std::string(63, 'c'),
                        std::string(c.lastLabel, 'd')};
        Message m;
        m.questions.push_back({name, static_cast<uint16_t>(Type::Ptr), kClassIn});
        EXPECT_EQ(encode(m).ok(), c.fits) << c.name;

        // The packet is put together by hand because encode refuses the longer name, and parse has
        // to be shown refusing it too.
        base::Bytes packet = hex("0000 0000 0001 0000 0000 0000");
        for (const auto& label : name) {
            packet.push_back(static_cast<uint8_t>(label.size()));
            packet.insert(packet.end(), label.begin(), label.end());
        }
        const base::Bytes tail = hex("00 000c 0001");
        packet.insert(packet.end(), tail.begin(), tail.end());
        auto parsed = parse(packet);
        EXPECT_EQ(parsed.ok(), c.fits) << c.name;
        if (parsed.ok()) {
            EXPECT_EQ(parsed->questions.at(0).name, name) << c.name;
        }
    }
}

TEST(DnsMessageTest, EncodingRefusesWhatDnsCannotHold) {
    Message m;
    // "dn=" and 253 letters make 256 bytes, one too many; with 252 letters below, the entry is
    // exactly 255 and fits.
    m.answers.push_back(txt_record(name_of("a.local."), {"dn=" + std::string(253, 'x')}, 1));
    auto tooLong = encode(m);
    ASSERT_FALSE(tooLong.ok());
    EXPECT_EQ(tooLong.error().text, "TXT entry of 256 bytes is longer than 255 bytes");
    m.answers = {txt_record(name_of("a.local."), {"dn=" + std::string(252, 'x')}, 1)};
    EXPECT_TRUE(encode(m).ok());
    // A label of 64 letters is one above the limit, though the whole name is far below 255 bytes.
    m.answers = {a_record({std::string(64, 'l'), "local"}, 1, 1)};
    EXPECT_FALSE(encode(m).ok());
}

}  // namespace
}  // namespace tambrel::lurren_embed::dns
