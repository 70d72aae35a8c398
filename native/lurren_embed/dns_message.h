#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

// The part of the DNS message format (RFC 1035) that multicast DNS service discovery uses
// (RFC 6762, RFC 6763): questions and PTR, SRV, TXT and A records. Names are lists of labels;
// compression pointers are read (backwards only, a bounded number of them) and never written.
// Everything a peer sends is checked against its bounds; nothing is trusted.

namespace tambrel::lurren_embed::dns {

using Name = std::vector<std::string>;

enum class Type : uint16_t { A = 1, Ptr = 12, Txt = 16, Aaaa = 28, Srv = 33, Any = 255 };

inline constexpr uint16_t kClassIn = 1;
// In a record: the owner of a unique record asks caches to replace what they hold. In a
// question: the asker would take a unicast answer.
inline constexpr uint16_t kTopBit = 0x8000;
inline constexpr uint16_t kFlagResponse = 0x8000;
inline constexpr uint16_t kFlagAuthoritative = 0x0400;

inline constexpr size_t kMaxNameBytes = 255;
inline constexpr size_t kMaxLabelBytes = 63;
inline constexpr size_t kMaxTxtString = 255;

struct Question {
    Name name;
    uint16_t type = 0;
    uint16_t klass = kClassIn;  // the top bit asks for a unicast answer
};

struct Record {
    Name name;
    uint16_t type = 0;
    uint16_t klass = kClassIn;  // the top bit is the cache-flush bit
    uint32_t ttl = 0;
    // Decoded data of the types used here; other types keep only their raw bytes.
    Name target;                     // PTR: the pointed-to name; SRV: the host
    uint16_t priority = 0;           // SRV
    uint16_t weight = 0;             // SRV
    uint16_t port = 0;               // SRV
    std::vector<std::string> texts;  // TXT
    uint32_t ipv4 = 0;               // A, first octet most significant
    base::Bytes rdata;               // as received
};

struct Message {
    uint16_t id = 0;
    uint16_t flags = 0;
    std::vector<Question> questions;
    std::vector<Record> answers;
    std::vector<Record> authorities;
    std::vector<Record> additionals;

    [[nodiscard]] bool is_response() const { return (flags & kFlagResponse) != 0; }
};

// Case-insensitive (ASCII) equality of names, as DNS compares them.
[[nodiscard]] bool same_name(const Name& a, const Name& b);
// "label.label.": dots and backslashes inside labels escaped with a backslash.
[[nodiscard]] std::string name_text(const Name& name);
// The labels of a dotted name ("_tambrel-wtp._tcp.local."); a final dot is optional.
[[nodiscard]] Name name_of(std::string_view dotted);

// The message, or a corruption error naming what is wrong.
[[nodiscard]] base::Result<Message> parse(base::ByteView packet);
// Fails when a name or label is too long or a TXT string above 255 bytes.
[[nodiscard]] base::Result<base::Bytes> encode(const Message& message);

[[nodiscard]] Record ptr_record(Name name, Name target, uint32_t ttl);
[[nodiscard]] Record srv_record(Name name, uint16_t port, Name host, uint32_t ttl);
[[nodiscard]] Record txt_record(Name name, std::vector<std::string> texts, uint32_t ttl);
[[nodiscard]] Record a_record(Name name, uint32_t ipv4, uint32_t ttl);

}  // namespace tambrel::lurren_embed::dns
