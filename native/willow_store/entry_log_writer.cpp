/*
 * Turns a StoredEntry into one JSON object appended to a string, ending in a CRC-32C of the
 * record's earlier bytes. The small helpers each append one piece of text, and append_disk_record
 * calls them in a fixed key order. The checksum has to come last, since it is taken over the text
 * already in the buffer.
 */
#include "willow_store/entry_log_writer.h"

#include <array>
#include <charconv>

#include "willow_store/crc32c.h"
#include "willow_store/entry_log_format.h"

namespace tambrel::willow_store {

namespace {

// "0" to "255", so a byte is written without number formatting.
struct ByteTexts {
    // Four characters are set aside per byte value, of which at most three are used, so the text
    // of b starts at b * 4.
    std::array<char, 256 * 4> text{};
    std::array<uint8_t, 256> length{};
    constexpr ByteTexts() {
        for (int b = 0; b < 256; ++b) {
            char* out = &text[static_cast<size_t>(b) * 4];
            if (b >= 100) {
                out[0] = static_cast<char>('0' + b / 100);
                // For 207: 207 / 100 is 2, 207 / 10 % 10 is 0, and 207 % 10 is 7.
                out[1] = static_cast<char>('0' + b / 10 % 10);
                out[2] = static_cast<char>('0' + b % 10);
                length[static_cast<size_t>(b)] = 3;
            } else if (b >= 10) {
                out[0] = static_cast<char>('0' + b / 10);
                out[1] = static_cast<char>('0' + b % 10);
                length[static_cast<size_t>(b)] = 2;
            } else {
                out[0] = static_cast<char>('0' + b);
                length[static_cast<size_t>(b)] = 1;
            }
        }
    }
};

constexpr ByteTexts kByteTexts;

// With n of 0 the pointer is not read and may be null; the result is "[]".
void append_bytes(std::string& out, const uint8_t* bytes, size_t n) {
    out.push_back('[');
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) out.push_back(',');
        out.append(&kByteTexts.text[size_t{bytes[i]} * 4], kByteTexts.length[bytes[i]]);
    }
    out.push_back(']');
}

void append_number(std::string& out, uint64_t v) {
    // The largest uint64_t has 20 digits, so the conversion always fits.
    char buffer[24];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
    out.append(buffer, end);
}

// The key is not escaped, so it must not hold characters JSON would require escaping for.
void append_key(std::string& out, std::string_view key) {
    out.push_back('"');
    out.append(key);
    out.append("\":");
}

}  // namespace

PayloadText append_disk_record(std::string& out, const StoredEntry& entry) {
    namespace f = log_format;
    // The buffer may already hold earlier text, which must stay out of this record's checksum.
    const size_t start = out.size();
    size_t payloadSize = entry.payload ? entry.payload->size() : 0;
    size_t capabilitySize = entry.capability ? entry.capability->size() : 0;
    // A byte takes at most three digits and a comma, hence the 4; the ids, digest and token are 32
    // + 32 + 32 + 64 = 160 bytes. Path bytes are not counted, so a long path may make the string
    // grow again.
    out.reserve(out.size() + 128 + 4 * (160 + payloadSize + capabilitySize));

    out.push_back('{');
    append_key(out, f::kNamespace);
    append_bytes(out, entry.namespace_id.data(), entry.namespace_id.size());
    out.push_back(',');
    append_key(out, f::kSubspace);
    append_bytes(out, entry.subspace_id.data(), entry.subspace_id.size());
    out.push_back(',');
    append_key(out, f::kPath);
    out.push_back('[');
    for (size_t i = 0; i < entry.path.size(); ++i) {
        if (i > 0) out.push_back(',');
        const std::string_view component = entry.path[i];
        append_bytes(out, reinterpret_cast<const uint8_t*>(component.data()), component.size());
    }
    out.push_back(']');
    out.push_back(',');
    append_key(out, f::kTimestamp);
    append_number(out, entry.timestamp);
    out.push_back(',');
    append_key(out, f::kPayloadLength);
    append_number(out, entry.payload_length);
    out.push_back(',');
    append_key(out, f::kPayloadDigest);
    append_bytes(out, entry.payload_digest.data(), entry.payload_digest.size());
    out.push_back(',');
    append_key(out, f::kAuthToken);
    append_bytes(out, entry.auth_token.data(), entry.auth_token.size());
    out.push_back(',');
    append_key(out, f::kPayload);
    // Taken after the key, so the offset points at the '['; it counts from the start of `out`, not
    // of the record.
    PayloadText payloadText{out.size(), 0};
    append_bytes(out, entry.payload ? entry.payload->data() : nullptr, payloadSize);
    payloadText.length = out.size() - payloadText.offset;
    // A capability that is present but empty is still written, as "[]".
    if (entry.capability) {
        out.push_back(',');
        append_key(out, f::kCapability);
        append_bytes(out, entry.capability->data(), entry.capability->size());
    }

    // Must run before the marker is appended, or the checksum would cover its own key.
    const uint32_t check = crc32c(std::string_view(out).substr(start));
    out.append(f::kChecksumMarker);
    append_number(out, check);
    out.push_back('}');
    return payloadText;
}

}  // namespace tambrel::willow_store
