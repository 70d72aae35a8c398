#include "api/bridge_codec.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "base/coding.h"

namespace tambrel::api {

namespace {
// The message the caller sees for any read past the end; the app matches on none of it, but it
// names the cause plainly.
constexpr std::string_view kShortBuffer = "failed to fill whole buffer";
}  // namespace

base::Status BridgeReader::need(size_t n) const {
    if (m_size - m_pos < n) {
        return base::Error::out_of_range(std::string(kShortBuffer) + " (need " + std::to_string(n) +
                                         " bytes at offset " + std::to_string(m_pos) + ", " +
                                         std::to_string(m_size - m_pos) + " left)");
    }
    return base::ok_status();
}

base::Result<uint8_t> BridgeReader::u8() {
    TAMBREL_RETURN_IF_ERROR(need(1));
    return m_data[m_pos++];
}

base::Result<bool> BridgeReader::boolean() {
    auto v = u8();
    if (!v.ok()) return std::move(v).error();
    return *v != 0;
}

base::Result<uint16_t> BridgeReader::u16() {
    TAMBREL_RETURN_IF_ERROR(need(2));
    uint16_t v = base::decode_fixed16_le(m_data + m_pos);
    m_pos += 2;
    return v;
}

base::Result<uint32_t> BridgeReader::u32() {
    TAMBREL_RETURN_IF_ERROR(need(4));
    uint32_t v = base::decode_fixed32_le(m_data + m_pos);
    m_pos += 4;
    return v;
}

base::Result<uint64_t> BridgeReader::u64() {
    TAMBREL_RETURN_IF_ERROR(need(8));
    uint64_t v = base::decode_fixed64_le(m_data + m_pos);
    m_pos += 8;
    return v;
}

base::Result<size_t> BridgeReader::length(std::string_view what) {
    TAMBREL_RETURN_IF_ERROR(need(4));
    auto n = static_cast<int32_t>(base::decode_fixed32_le(m_data + m_pos));
    if (n < 0) {
        return base::Error::invalid_argument("negative " + std::string(what) + " " +
                                             std::to_string(n) + " at offset " +
                                             std::to_string(m_pos));
    }
    m_pos += 4;
    return static_cast<size_t>(n);
}

base::Result<base::Bytes> BridgeReader::bytes() {
    auto view = bytes_view();
    if (!view.ok()) return std::move(view).error();
    return base::Bytes(view->begin(), view->end());
}

base::Result<base::ByteView> BridgeReader::bytes_view() {
    auto n = length("length");
    if (!n.ok()) return std::move(n).error();
    TAMBREL_RETURN_IF_ERROR(need(*n));
    const base::ByteView out(m_data + m_pos, *n);
    m_pos += *n;
    return out;
}

base::Result<std::string> BridgeReader::string() {
    size_t start = m_pos;
    auto raw = bytes();
    if (!raw.ok()) return std::move(raw).error();
    std::string text(raw->begin(), raw->end());
    if (!is_valid_utf8(text)) {
        return base::Error::invalid_argument("invalid UTF-8 in the string at offset " +
                                             std::to_string(start));
    }
    return text;
}

base::Result<std::vector<uint32_t>> BridgeReader::u32_list() {
    auto n = length("count");
    if (!n.ok()) return std::move(n).error();
    // Check the whole list is there before allocating for it: the count is the caller's word.
    if (*n > (m_size - m_pos) / 4) TAMBREL_RETURN_IF_ERROR(need(*n * 4));
    std::vector<uint32_t> out;
    out.reserve(*n);
    for (size_t i = 0; i < *n; ++i) {
        auto v = u32();
        if (!v.ok()) return std::move(v).error();
        out.push_back(*v);
    }
    return out;
}

base::Result<std::vector<base::Bytes>> BridgeReader::bytes_list() {
    auto n = length("count");
    if (!n.ok()) return std::move(n).error();
    std::vector<base::Bytes> out;
    // Every item takes at least its 4-byte length, which bounds what a bogus count can reserve.
    out.reserve(std::min(*n, (m_size - m_pos) / 4));
    for (size_t i = 0; i < *n; ++i) {
        auto v = bytes();
        if (!v.ok()) return std::move(v).error();
        out.push_back(std::move(*v));
    }
    return out;
}

base::Result<BridgeReader::PackedBytes> BridgeReader::bytes_list_packed() {
    auto n = length("count");
    if (!n.ok()) return std::move(n).error();
    PackedBytes out;
    // Both bounded by what is left of the caller's buffer, whatever the count says.
    out.ends.reserve(std::min(*n, (m_size - m_pos) / 4));
    out.data.reserve(m_size - m_pos);
    for (size_t i = 0; i < *n; ++i) {
        auto len = length("length");
        if (!len.ok()) return std::move(len).error();
        TAMBREL_RETURN_IF_ERROR(need(*len));
        out.data.insert(out.data.end(), m_data + m_pos, m_data + m_pos + *len);
        m_pos += *len;
        out.ends.push_back(out.data.size());
    }
    return out;
}

std::vector<base::ByteView> BridgeReader::PackedBytes::views() const {
    std::vector<base::ByteView> out;
    out.reserve(ends.size());
    size_t begin = 0;
    for (const size_t end : ends) {
        out.emplace_back(data.data() + begin, end - begin);
        begin = end;
    }
    return out;
}

base::Status BridgeReader::finish(int64_t dataLength) const {
    if (dataLength < 0 || static_cast<uint64_t>(dataLength) != m_pos) {
        return base::Error::invalid_argument("the arguments end at byte " + std::to_string(m_pos) +
                                             " but the data length is " +
                                             std::to_string(dataLength));
    }
    return base::ok_status();
}

BridgeWriter& BridgeWriter::u8(uint8_t v) {
    m_out.push_back(v);
    return *this;
}

BridgeWriter& BridgeWriter::boolean(bool v) { return u8(v ? 1 : 0); }

BridgeWriter& BridgeWriter::u16(uint16_t v) {
    base::put_fixed16_le(m_out, v);
    return *this;
}

BridgeWriter& BridgeWriter::u32(uint32_t v) {
    base::put_fixed32_le(m_out, v);
    return *this;
}

BridgeWriter& BridgeWriter::u64(uint64_t v) {
    base::put_fixed64_le(m_out, v);
    return *this;
}

BridgeWriter& BridgeWriter::count(size_t n) {
    if (n > static_cast<size_t>(INT32_MAX)) {
        throw std::length_error("a result value is too large for the bridge encoding");
    }
    base::put_fixed32_le(m_out, static_cast<uint32_t>(n));
    return *this;
}

BridgeWriter& BridgeWriter::bytes(base::ByteView v) {
    count(v.size());
    m_out.insert(m_out.end(), v.begin(), v.end());
    return *this;
}

BridgeWriter& BridgeWriter::string(std::string_view v) { return bytes(base::as_bytes(v)); }

BridgeWriter& BridgeWriter::bool_list(const std::vector<bool>& v) {
    count(v.size());
    for (bool b : v) boolean(b);
    return *this;
}

BridgeWriter& BridgeWriter::bytes_list(const std::vector<base::Bytes>& v) {
    count(v.size());
    for (const auto& item : v) bytes(item);
    return *this;
}

BridgeWriter& BridgeWriter::string_list(const std::vector<std::string>& v) {
    count(v.size());
    for (const auto& item : v) string(item);
    return *this;
}

base::Bytes bytes_result(base::ByteView value) {
    return BridgeWriter(BridgeResultCode::Success).bytes(value).take();
}

base::Bytes bytes_result(base::Bytes&& value) {
    base::Bytes frame = BridgeWriter(BridgeResultCode::Success).count(value.size()).take();
    value.insert(value.begin(), frame.begin(), frame.end());
    return std::move(value);
}

base::Bytes framed_bytes_result(base::Bytes&& framed) {
    write_bytes_result_frame(framed);
    return std::move(framed);
}

void write_bytes_result_frame(std::span<uint8_t> framed) {
    if (framed.size() < kBytesResultFrame) {
        throw std::length_error("a framed bytes result has no room for its frame");
    }
    const base::Bytes frame =
        BridgeWriter(BridgeResultCode::Success).count(framed.size() - kBytesResultFrame).take();
    std::copy(frame.begin(), frame.end(), framed.begin());
}

base::Bytes error_result(std::string_view message) {
    return BridgeWriter(BridgeResultCode::Error).string(message).take();
}

base::Bytes panic_result(std::string_view message) {
    return BridgeWriter(BridgeResultCode::Panic).string(message).take();
}

bool is_valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (n - i < len) return false;
        for (size_t k = 1; k < len; ++k) {
            unsigned char cc = p[i + k];
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += len;
    }
    return true;
}

}  // namespace tambrel::api
