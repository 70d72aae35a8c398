/*
 * Turns DNS packets into Message values and Message values back into packets. Reading moves one
 * Reader forward through the header, the questions and the three record sections, while a second
 * Reader, cut off at the end of a record's data, decodes the names and numbers inside it. Writing
 * builds each record's data in a buffer of its own, because the length goes out before the data.
 * Reading fails with a corruption error and writing with an invalid argument, and neither gives a
 * partial result. Both directions apply the same limit to a name, so a name that was read can be
 * written again.
 */
#include "lurren_embed/dns_message.h"

#include <algorithm>
#include <cctype>

#include "base/coding.h"

namespace tambrel::lurren_embed::dns {

namespace {

// Going backwards is not enough to end a name: a label at 12 followed by a pointer at 14 back to
// 12 points backwards each time round. The 33rd jump is refused.
constexpr int kMaxPointerJumps = 32;
// Both top bits set mark a pointer and both clear mark a plain label, which leaves six bits, at
// most 63, for a label's length.
constexpr uint8_t kPointerMark = 0xC0;

base::Error bad(const std::string& what) {
    return base::Error::corruption("malformed DNS message: " + what);
}

// The cast matters: tolower is undefined for negative values, which a plain char above 127 can be.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// A cursor over a packet. The position never passes the end, so remaining() cannot wrap below
// zero. A failed u16, u32 or take leaves the position where it was; a failed name may already have
// moved it.
class Reader {
public:
    explicit Reader(base::ByteView data) : m_data(data) {}

    [[nodiscard]] size_t position() const { return m_pos; }
    [[nodiscard]] size_t remaining() const { return m_data.size() - m_pos; }

    base::Result<uint16_t> u16() {
        if (remaining() < 2) return bad("truncated");
        const uint16_t v = base::decode_fixed16_be(m_data.data() + m_pos);
        m_pos += 2;
        return v;
    }
    base::Result<uint32_t> u32() {
        if (remaining() < 4) return bad("truncated");
        const uint32_t v = base::decode_fixed32_be(m_data.data() + m_pos);
        m_pos += 4;
        return v;
    }
    base::Result<base::ByteView> take(size_t n) {
        if (remaining() < n) return bad("truncated");
        auto out = m_data.subspan(m_pos, n);
        m_pos += n;
        return out;
    }

    // A name at the current position (moving past it), following pointers backwards.
    base::Result<Name> name() {
        Name out;
        size_t bytes = 1;  // the final zero counts: the wire form holds at most 255 bytes
        // This walks through the labels and may jump about, while m_pos moves once, to the byte
        // after the name as it stands in the stream.
        size_t pos = m_pos;
        bool jumped = false;
        int jumps = 0;
        for (;;) {
            if (pos >= m_data.size()) return bad("name runs past the end");
            const uint8_t length = m_data[pos];
            if ((length & kPointerMark) == kPointerMark) {
                if (pos + 1 >= m_data.size()) return bad("name runs past the end");
                // The offset is 14 bits wide: C0 0C gives 12. It counts from the start of m_data,
                // so a Reader used for names must begin at the packet's first byte.
                const size_t target = ((length & 0x3F) << 8) | m_data[pos + 1];
                // Only backwards, and only so often: no loops.
                if (target >= pos || ++jumps > kMaxPointerJumps) return bad("bad name pointer");
                // The name ends in the stream with its first pointer, two bytes long. Later jumps
                // happen elsewhere in the packet and must not move the position again.
                if (!jumped) m_pos = pos + 2;
                jumped = true;
                pos = target;
                continue;
            }
            // Exactly one of the two bits is set here; below this line a length is at most 63.
            if ((length & kPointerMark) != 0) return bad("unknown label kind");
            if (length == 0) {
                if (!jumped) m_pos = pos + 1;
                return out;
            }
            // A label that ends exactly at the end of the data passes here, but the next round
            // then finds no byte for its length and refuses the name.
            if (pos + 1 + length > m_data.size()) return bad("label runs past the end");
            // Labels reached through pointers count too, so the limit holds for the expanded name
            // and a small packet cannot unfold into a long one.
            bytes += length + 1;
            if (bytes > kMaxNameBytes) return bad("name too long");
            out.emplace_back(reinterpret_cast<const char*>(m_data.data() + pos + 1), length);
            pos += 1 + length;
        }
    }

private:
    base::ByteView m_data;
    size_t m_pos = 0;
};

// Expects the reader at the first byte of a record and leaves it just after the record's data,
// however much of that data the type's decoding uses.
base::Result<Record> read_record(Reader& reader, base::ByteView packet) {
    Record r;
    auto name = reader.name();
    if (!name.ok()) return name.error();
    r.name = std::move(name).value();
    auto type = reader.u16();
    // Each read runs only if the one before it succeeded, and an error is handed down the chain.
    // The one check on length therefore covers all four, and the values taken out below it exist.
    auto klass = type.ok() ? reader.u16() : type;
    auto ttl = klass.ok() ? reader.u32() : base::Result<uint32_t>(bad("truncated"));
    auto length = ttl.ok() ? reader.u16() : base::Result<uint16_t>(bad("truncated"));
    if (!length.ok()) return length.error();
    r.type = *type;
    r.klass = *klass;
    r.ttl = *ttl;
    const size_t start = reader.position();
    auto data = reader.take(*length);
    if (!data.ok()) return data.error();
    r.rdata.assign(data->begin(), data->end());

    // Names inside the data may point anywhere before them in the packet.
    Reader inner(packet.first(start + *length));
    (void)inner.take(start);
    // The inner reader now stands at the first data byte and ends with the last, so a field cannot
    // run into the next record, yet pointers still reach all that comes before.
    switch (static_cast<Type>(r.type)) {
        case Type::Ptr: {
            auto target = inner.name();
            if (!target.ok()) return target.error();
            r.target = std::move(target).value();
            break;
        }
        case Type::Srv: {
            auto priority = inner.u16();
            auto weight = priority.ok() ? inner.u16() : priority;
            auto port = weight.ok() ? inner.u16() : weight;
            if (!port.ok()) return port.error();
            auto host = inner.name();
            if (!host.ok()) return host.error();
            r.priority = *priority;
            r.weight = *weight;
            r.port = *port;
            r.target = std::move(host).value();
            break;
        }
        case Type::Txt: {
            size_t i = 0;
            while (i < r.rdata.size()) {
                // Each string follows its length byte. Data 05 61 has n = 5 and needs 6 bytes
                // where there are 2, so it is refused. A zero length gives an empty string, and
                // empty data gives no strings.
                const size_t n = r.rdata[i];
                if (i + 1 + n > r.rdata.size()) return bad("TXT string runs past its record");
                r.texts.emplace_back(reinterpret_cast<const char*>(r.rdata.data() + i + 1), n);
                i += 1 + n;
            }
            break;
        }
        case Type::A:
            if (r.rdata.size() != 4)
                return bad("A record of " + std::to_string(r.rdata.size()) + " bytes");
            r.ipv4 = base::decode_fixed32_be(r.rdata.data());
            break;
        default:
            break;
    }
    return r;
}

// Appends the name uncompressed; an empty Name becomes the single zero byte of the root. On
// failure the labels already written stay in out, so the caller has to drop the buffer, as encode
// does by returning the error.
base::Status write_name(base::Bytes& out, const Name& name) {
    size_t bytes = 1;
    for (const auto& label : name) {
        // An empty label would write a zero, which a reader takes for the end of the name, and a
        // length above 63 would set the bits that mark a pointer.
        if (label.empty() || label.size() > kMaxLabelBytes) {
            return base::Error::invalid_argument("DNS label of " + std::to_string(label.size()) +
                                                 " bytes");
        }
        bytes += label.size() + 1;
        if (bytes > kMaxNameBytes) return base::Error::invalid_argument("DNS name too long");
        out.push_back(static_cast<uint8_t>(label.size()));
        out.insert(out.end(), label.begin(), label.end());
    }
    out.push_back(0);
    return base::ok_status();
}

// PTR, SRV, TXT and A data is rebuilt from the decoded fields, so changing rdata has no effect on
// those types. Other types are written from rdata as it stands.
base::Status write_record(base::Bytes& out, const Record& r) {
    TAMBREL_RETURN_IF_ERROR(write_name(out, r.name));
    base::put_fixed16_be(out, r.type);
    base::put_fixed16_be(out, r.klass);
    base::put_fixed32_be(out, r.ttl);
    base::Bytes data;
    switch (static_cast<Type>(r.type)) {
        case Type::Ptr:
            TAMBREL_RETURN_IF_ERROR(write_name(data, r.target));
            break;
        case Type::Srv:
            base::put_fixed16_be(data, r.priority);
            base::put_fixed16_be(data, r.weight);
            base::put_fixed16_be(data, r.port);
            TAMBREL_RETURN_IF_ERROR(write_name(data, r.target));
            break;
        case Type::Txt:
            for (const auto& text : r.texts) {
                if (text.size() > kMaxTxtString) {
                    return base::Error::invalid_argument("TXT entry of " +
                                                         std::to_string(text.size()) +
                                                         " bytes is longer than 255 bytes");
                }
                data.push_back(static_cast<uint8_t>(text.size()));
                data.insert(data.end(), text.begin(), text.end());
            }
            // A TXT record is never empty: no entries is one empty string.
            if (r.texts.empty()) data.push_back(0);
            break;
        case Type::A:
            base::put_fixed32_be(data, r.ipv4);
            break;
        default:
            data = r.rdata;
            break;
    }
    // The length field has 16 bits. Entries that are each allowed can still add up to too much:
    // 256 TXT strings of 255 bytes take 65536 bytes with their lengths.
    if (data.size() > 0xFFFF) return base::Error::invalid_argument("DNS record too long");
    base::put_fixed16_be(out, static_cast<uint16_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return base::ok_status();
}

}  // namespace

// Compares label by label, so a single label "a.b" differs from the two labels "a" and "b".
bool same_name(const Name& a, const Name& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].size() != b[i].size()) return false;
        for (size_t j = 0; j < a[i].size(); ++j) {
            if (lower(a[i][j]) != lower(b[i][j])) return false;
        }
    }
    return true;
}

std::string name_text(const Name& name) {
    std::string out;
    for (const auto& label : name) {
        for (char c : label) {
            if (c == '.' || c == '\\') out.push_back('\\');
            out.push_back(c);
        }
        out.push_back('.');
    }
    return out;
}

// A backslash is an ordinary character here, so the escapes that name_text writes are not undone.
// Empty labels are dropped: "a..b" gives "a" and "b", and "." gives an empty Name.
Name name_of(std::string_view dotted) {
    Name out;
    std::string label;
    for (char c : dotted) {
        if (c == '.') {
            if (!label.empty()) out.push_back(std::move(label));
            // A moved-from string has no guaranteed content, so it is emptied before the next
            // label.
            label.clear();
        } else {
            label.push_back(c);
        }
    }
    if (!label.empty()) out.push_back(std::move(label));
    return out;
}

base::Result<Message> parse(base::ByteView packet) {
    Reader reader(packet);
    Message m;
    // In wire order: questions, answers, authorities, additionals.
    uint16_t counts[4] = {};
    auto id = reader.u16();
    auto flags = id.ok() ? reader.u16() : id;
    if (!flags.ok()) return flags.error();
    m.id = *id;
    m.flags = *flags;
    for (auto& count : counts) {
        auto c = reader.u16();
        if (!c.ok()) return c.error();
        count = *c;
    }
    // A question takes at least 5 bytes and a record at least 11: counts that the packet cannot
    // hold are refused before anything is reserved.
    if (size_t{counts[0]} * 5 + (size_t{counts[1]} + counts[2] + counts[3]) * 11 >
        reader.remaining()) {
        return bad("counts exceed the packet");
    }
    for (uint16_t i = 0; i < counts[0]; ++i) {
        Question q;
        auto name = reader.name();
        if (!name.ok()) return name.error();
        q.name = std::move(name).value();
        auto type = reader.u16();
        auto klass = type.ok() ? reader.u16() : type;
        if (!klass.ok()) return klass.error();
        q.type = *type;
        q.klass = *klass;
        m.questions.push_back(std::move(q));
    }
    std::vector<Record>* sections[3] = {&m.answers, &m.authorities, &m.additionals};
    for (int s = 0; s < 3; ++s) {
        for (uint16_t i = 0; i < counts[s + 1]; ++i) {
            // Records get the whole packet besides the reader, because name pointers count from
            // its first byte.
            auto record = read_record(reader, packet);
            if (!record.ok()) return record.error();
            sections[s]->push_back(std::move(record).value());
        }
    }
    return m;
}

// The four counts go out before any section, and the sections follow in the same order, which
// parse relies on. The first name or record that cannot be written fails the whole message.
base::Result<base::Bytes> encode(const Message& m) {
    base::Bytes out;
    base::put_fixed16_be(out, m.id);
    base::put_fixed16_be(out, m.flags);
    for (size_t n :
         {m.questions.size(), m.answers.size(), m.authorities.size(), m.additionals.size()}) {
        if (n > 0xFFFF) return base::Error::invalid_argument("too many DNS records");
        base::put_fixed16_be(out, static_cast<uint16_t>(n));
    }
    for (const auto& q : m.questions) {
        TAMBREL_RETURN_IF_ERROR(write_name(out, q.name));
        base::put_fixed16_be(out, q.type);
        base::put_fixed16_be(out, q.klass);
    }
    for (const auto* section : {&m.answers, &m.authorities, &m.additionals}) {
        for (const auto& r : *section) TAMBREL_RETURN_IF_ERROR(write_record(out, r));
    }
    return out;
}

// The class keeps its top bit clear, unlike in the three functions below: several servers may own
// a PTR record of the same name, and a cache told to replace it would forget the others.
Record ptr_record(Name name, Name target, uint32_t ttl) {
    Record r;
    r.name = std::move(name);
    r.type = static_cast<uint16_t>(Type::Ptr);
    r.ttl = ttl;
    r.target = std::move(target);
    return r;
}

// Priority and weight stay 0. The class becomes 0x8001, the top bit together with the Internet
// class.
Record srv_record(Name name, uint16_t port, Name host, uint32_t ttl) {
    Record r;
    r.name = std::move(name);
    r.type = static_cast<uint16_t>(Type::Srv);
    r.klass = kClassIn | kTopBit;
    r.ttl = ttl;
    r.port = port;
    r.target = std::move(host);
    return r;
}

Record txt_record(Name name, std::vector<std::string> texts, uint32_t ttl) {
    Record r;
    r.name = std::move(name);
    r.type = static_cast<uint16_t>(Type::Txt);
    r.klass = kClassIn | kTopBit;
    r.ttl = ttl;
    r.texts = std::move(texts);
    return r;
}

Record a_record(Name name, uint32_t ipv4, uint32_t ttl) {
    Record r;
    r.name = std::move(name);
    r.type = static_cast<uint16_t>(Type::A);
    r.klass = kClassIn | kTopBit;
    r.ttl = ttl;
    r.ipv4 = ipv4;
    return r;
}

}  // namespace tambrel::lurren_embed::dns
