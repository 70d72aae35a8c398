#pragma once

// Ampersand's binary backups: a gzip-compressed MessagePack map, a MessagePack database behind
// the "AMPDB" header, or a MessagePack archive of table records behind the "AMPAR" header, read
// into one JSON-like object (text-keyed maps, lists, texts, numbers, truth values, null).
//
// The reader is strict and bounded: the gzip content may not pass 128 MiB, MessagePack values
// may not nest deeper than 80 levels nor number more than 2,000,000 in one file, and every count
// and length is checked against the bytes left before anything is allocated for it. Each broken
// rule throws FormatError with a sentence naming it; nothing partial is returned.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/bytes.h"
#include "core/json.h"

namespace tambrel::importing {

inline constexpr size_t kMaxAmpersandExpandedBytes = size_t{128} << 20;
inline constexpr int kMaxAmpersandDepth = 80;
inline constexpr size_t kMaxAmpersandValues = 2'000'000;

// A growing byte buffer that refuses to pass its limit: "The expanded archive exceeds 128 MB."
// when one write would take it past kMaxAmpersandExpandedBytes (exactly the limit is accepted).
class BoundedArchiveSink {
public:
    explicit BoundedArchiveSink(size_t limit = kMaxAmpersandExpandedBytes);

    void write(uint8_t byte);
    void write(const uint8_t* data, size_t size);

    [[nodiscard]] const base::Bytes& bytes() const { return m_bytes; }

private:
    void ensureRoom(size_t size) const;

    base::Bytes m_bytes;
    size_t m_limit;
};

// Decompresses a whole gzip stream (one member or several in a row) into `sink`. Throws
// FormatError for a truncated or corrupt stream; the sink's own error passes on.
void gunzipIntoSink(base::ByteView gzip, BoundedArchiveSink& sink);

// One MessagePack stream: reads value after value from the position, counting every value read
// (map keys included) against kMaxAmpersandValues. Byte strings come back as binary values and
// timestamps as ISO 8601 UTC texts; normaliseAmpersandValue gives the JSON-like form.
class AmpersandMessagePackReader {
public:
    explicit AmpersandMessagePackReader(base::ByteView bytes, size_t position = 0);

    [[nodiscard]] Json read(int depth = 0);

    [[nodiscard]] size_t position() const { return m_pos; }
    [[nodiscard]] bool atEnd() const { return m_pos >= m_bytes.size(); }

private:
    const uint8_t* take(size_t size);
    uint64_t readUnsigned(size_t size);
    int64_t readSigned(size_t size);
    std::string readText(size_t size);
    std::string readKey(int depth);
    Json readBinary(size_t size);
    Json readArray(size_t count, int depth);
    Json readMap(size_t count, int depth);
    Json readExtension(size_t size);
    Json readFloat(size_t size);

    base::ByteView m_bytes;
    size_t m_pos;
    size_t m_values = 0;
};

// The JSON-like form of a decoded value: byte strings become lists of byte values, and maps
// tagged by a "_meta" map of type "file" (a data URI), "set" (a list), "map" (a map of its
// entry pairs) or "escaped-meta" (the map with its own "_meta" restored) are resolved.
[[nodiscard]] Json normaliseAmpersandValue(Json value);

class AmpersandDatabaseReader {
public:
    // The backup as one object, or none when the bytes are in no Ampersand form (so that another
    // reader may try them). Throws FormatError when they are in one but break its rules.
    [[nodiscard]] static std::optional<Json> read(base::ByteView bytes);
};

}  // namespace tambrel::importing
