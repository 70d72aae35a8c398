#include "wtp_server/wtp_reader.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/coding.h"
#include "willow/willow_codec.h"

namespace tambrel::wtp_server {

CodecResult<uint8_t> WtpReader::read_byte() {
    if (m_pos >= m_data.size()) return CodecError::underflow(m_pos, 1, 0);
    return m_data[m_pos++];
}

CodecResult<uint64_t> WtpReader::read_var_u64() {
    uint64_t value = 0;
    for (int k = 0; k < 10; ++k) {
        if (m_pos >= m_data.size()) return CodecError::underflow(m_pos, 1, 0);
        const uint8_t byte = m_data[m_pos++];
        if (k == 9) {
            // Only one bit of the tenth group fits into 64 bits; the rest of it is not looked at.
            if (byte & 0x80) return CodecError::var_u64_overflow();
            return value | (static_cast<uint64_t>(byte & 0x01) << 63);
        }
        value |= static_cast<uint64_t>(byte & 0x7F) << (7 * k);
        if ((byte & 0x80) == 0) return value;
    }
    return value;  // not reached: the tenth byte always returns
}

CodecResult<uint64_t> WtpReader::read_u64_le() {
    if (remaining() < 8) return CodecError::underflow(m_pos, 8, remaining());
    const uint64_t value = base::decode_fixed64_le(m_data.data() + m_pos);
    m_pos += 8;
    return value;
}

CodecResult<base::ByteView> WtpReader::read_exact_bytes(uint64_t n) {
    if (remaining() < n) return CodecError::underflow(m_pos, n, remaining());
    base::ByteView out = m_data.subspan(m_pos, static_cast<size_t>(n));
    m_pos += static_cast<size_t>(n);
    return out;
}

CodecResult<Id32> WtpReader::read_id32() {
    TAMBREL_WTP_TRY(bytes, read_exact_bytes(32));
    Id32 out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

CodecResult<Signature64> WtpReader::read_signature() {
    TAMBREL_WTP_TRY(bytes, read_exact_bytes(64));
    Signature64 out{};
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
}

CodecResult<base::Bytes> WtpReader::decode_length_prefixed_bytes() {
    TAMBREL_WTP_TRY(n, read_var_u64());
    TAMBREL_WTP_TRY(bytes, read_exact_bytes(n));
    return base::Bytes(bytes.begin(), bytes.end());
}

CodecResult<WillowPath> WtpReader::decode_path() {
    TAMBREL_WTP_TRY(count, read_var_u64());
    std::vector<std::string> components;
    // Every component takes at least one byte, so a count above the bytes left fails before the
    // list outgrows the message; the reservation follows the bytes, never the count alone.
    components.reserve(static_cast<size_t>(std::min<uint64_t>(count, remaining())));
    for (uint64_t i = 0; i < count; ++i) {
        TAMBREL_WTP_TRY(bytes, decode_length_prefixed_bytes());
        if (auto fault = validate_utf8(bytes)) {
            return CodecError::invalid_utf8(std::move(bytes), *fault);
        }
        components.emplace_back(bytes.begin(), bytes.end());
    }
    auto path = WillowPath::create(std::move(components));
    if (!path.ok()) {
        // Both validators accept exactly strict UTF-8; this only guards against their drifting
        // apart.
        return CodecError::invalid("path", path.error().text);
    }
    return std::move(path).value();
}

void write_var_u64(base::Bytes& out, uint64_t v) { willow::append_var_u64(out, v); }

void write_u64_le(base::Bytes& out, uint64_t v) { base::put_fixed64_le(out, v); }

void encode_path(base::Bytes& out, const WillowPath& path) { willow::append_var_path(out, path); }

void write_length_prefixed_bytes(base::Bytes& out, base::ByteView bytes) {
    write_var_u64(out, bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace tambrel::wtp_server
