#include "fuzz_check.h"
#include "lurren_embed/dns_message.h"

// The mDNS message parser and writer, fed any packet.
// Properties: a parsed message writes back (names uncompressed), and what was written parses
// to the same message (names, types, classes, TTLs and the decoded data of PTR, SRV, TXT and A
// records; raw data of other types) and writes back to the very same bytes (the written form is
// canonical); every name equals itself ignoring case and its text form has one dot per label.

using namespace tambrel;
namespace dns = tambrel::lurren_embed::dns;

namespace {

// The written form holds no empty TXT record: no strings are written as one empty string.
std::vector<std::string> textsAsWritten(const dns::Record& r) {
    if (r.texts.empty()) return {std::string()};
    return r.texts;
}

void checkName(const dns::Name& name) {
    FUZZ_CHECK(dns::same_name(name, name));
    size_t dots = 0;
    bool escaped = false;
    for (char c : dns::name_text(name)) {
        if (escaped) {
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == '.') {
            ++dots;
        }
    }
    FUZZ_CHECK(dots == name.size());
}

void checkSameRecord(const dns::Record& a, const dns::Record& b) {
    FUZZ_CHECK(a.name == b.name && a.type == b.type && a.klass == b.klass && a.ttl == b.ttl);
    switch (static_cast<dns::Type>(a.type)) {
        case dns::Type::Ptr:
            FUZZ_CHECK(a.target == b.target);
            break;
        case dns::Type::Srv:
            FUZZ_CHECK(a.priority == b.priority && a.weight == b.weight && a.port == b.port &&
                       a.target == b.target);
            break;
        case dns::Type::Txt:
            FUZZ_CHECK(textsAsWritten(a) == b.texts);
            break;
        case dns::Type::A:
            FUZZ_CHECK(a.ipv4 == b.ipv4);
            break;
        default:
            FUZZ_CHECK(a.rdata == b.rdata);
            break;
    }
}

void checkSameSection(const std::vector<dns::Record>& a, const std::vector<dns::Record>& b) {
    FUZZ_CHECK(a.size() == b.size());
    for (size_t i = 0; i < a.size(); ++i) checkSameRecord(a[i], b[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto parsed = dns::parse({data, size});
    if (!parsed.ok()) {
        FUZZ_CHECK(parsed.error().code == base::ErrorCode::Corruption);
        return 0;
    }
    const dns::Message& m = *parsed;
    for (const auto& q : m.questions) checkName(q.name);
    for (const auto* section : {&m.answers, &m.authorities, &m.additionals}) {
        for (const auto& r : *section) {
            checkName(r.name);
            checkName(r.target);
        }
    }

    auto written = dns::encode(m);
    if (!written.ok()) {
        std::fprintf(stderr, "a parsed message does not write back: %s\n",
                     written.error().text.c_str());
        std::abort();
    }
    auto reread = dns::parse(*written);
    FUZZ_CHECK(reread.ok());
    const dns::Message& n = *reread;
    FUZZ_CHECK(n.id == m.id && n.flags == m.flags && n.questions.size() == m.questions.size());
    for (size_t i = 0; i < m.questions.size(); ++i) {
        FUZZ_CHECK(n.questions[i].name == m.questions[i].name);
        FUZZ_CHECK(n.questions[i].type == m.questions[i].type);
        FUZZ_CHECK(n.questions[i].klass == m.questions[i].klass);
    }
    checkSameSection(m.answers, n.answers);
    checkSameSection(m.authorities, n.authorities);
    checkSameSection(m.additionals, n.additionals);

    auto rewritten = dns::encode(n);
    FUZZ_CHECK(rewritten.ok() && *rewritten == *written);
    return 0;
}
