/*
 * Turns the bytes of a backup into one Json object, or into none when the leading bytes match no
 * known form. AmpersandDatabaseReader::read picks the path: gzip input is expanded into a bounded
 * sink and read as a single map, an AMPDB body is read as a single map after its header, and an
 * AMPAR body is read record by record into tables. The MessagePack reader decodes by recursion
 * over one shared position and one running value count. Finished values then go through
 * normaliseAmpersandValue, which needs whole maps to resolve their tags. Format faults leave
 * through fail as FormatError.
 */
#include "import/ampersand_database_reader.h"

#include <zlib.h>

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "bridge/native_codec.h"
#include "core/errors.h"
#include "export/portable_time.h"
#include "graph/json_value.h"

namespace tambrel::importing {

namespace {

// Being noreturn, it can end a function or a switch case without a return or break after it.
[[noreturn]] void fail(const char* message) { throw FormatError(QString::fromUtf8(message)); }

constexpr const char* kTruncated = "Truncated Ampersand MessagePack data.";
constexpr const char* kBadKey = "Invalid or duplicate MessagePack map key.";
constexpr const char* kBadTimestamp = "Invalid MessagePack timestamp.";
constexpr const char* kMalformedBackup = "Malformed Ampersand backup.";
constexpr const char* kBadHeader = "Unsupported Ampersand archive header.";
constexpr const char* kBadRecord = "Malformed Ampersand archive record.";
constexpr const char* kBadRevision = "Invalid Ampersand archive revision.";

// Five bytes of magic, two zero bytes, the version at index 7, then two more zero bytes.
constexpr size_t kHeaderSize = 10;
constexpr size_t kSinkStartCapacity = 32768;
constexpr size_t kInflateChunk = 65536;

// Appends to an ordered map without the linear key search of its operator[]: the caller has
// already made sure the key is new.
void appendEntry(Json& object, std::string key, Json value) {
    auto& entries = object.get_ref<Json::object_t&>();
    // The base container's emplace_back makes no uniqueness check, so a repeated key would be
    // stored twice. readMap refuses repeats before it calls this, and the escaped-meta branch
    // copies keys from a map that has none.
    static_cast<Json::object_t::Container&>(entries).emplace_back(std::move(key), std::move(value));
}

// readMap accepts text keys only, so being an object is proof enough.
bool isTextKeyedMap(const Json& value) { return value.is_object(); }

// The ISO text of a timestamp `seconds` + `nanos` after the epoch; beyond the printable range
// it is an invalid timestamp rather than an argument error.
std::string timestampText(int64_t seconds, uint32_t nanos) {
    if (nanos > 999'999'999u) fail(kBadTimestamp);
    // formatIsoTime refuses times further than 100,000,000 days from the epoch.
    constexpr int64_t kMaxSeconds = int64_t{100'000'000} * 86'400;
    // This bound also keeps the next multiplication in range: 8.64e12 seconds give 8.64e18
    // microseconds, below the int64_t maximum of about 9.22e18.
    if (seconds > kMaxSeconds || seconds < -kMaxSeconds) fail(kBadTimestamp);
    const int64_t micros = seconds * 1'000'000 + static_cast<int64_t>(nanos / 1000);
    int64_t millis = micros / 1000;
    int64_t rest = micros % 1000;
    // Division truncates towards zero, so times before the epoch can leave a negative remainder.
    // For -1 s and 1000 ns, micros is -999999, giving millis -999 and rest -999; the correction
    // makes them -1000 and 1.
    if (rest < 0) {
        rest += 1000;
        millis -= 1;
    }
    try {
        // The check above looks at whole seconds, so the last allowed second plus a fraction can
        // still be refused here.
        return exporting::formatIsoTime(millis, static_cast<int>(rest));
    } catch (const ArgumentError&) {
        fail(kBadTimestamp);
    }
}

}  // namespace

// --- BoundedArchiveSink ------------------------------------------------------------------------

BoundedArchiveSink::BoundedArchiveSink(size_t limit) : m_limit(limit) {
    m_bytes.reserve(std::min(kSinkStartCapacity, limit));
}

void BoundedArchiveSink::ensureRoom(size_t size) const {
    // The stored size never passes m_limit, so the subtraction cannot wrap, whereas adding the two
    // sizes could. The text names 128 MB whatever limit was given.
    if (size > m_limit - m_bytes.size()) fail("The expanded archive exceeds 128 MB.");
}

void BoundedArchiveSink::write(uint8_t byte) {
    ensureRoom(1);
    m_bytes.push_back(byte);
}

// The room is checked before anything is copied, so a refused write leaves the buffer as it was.
void BoundedArchiveSink::write(const uint8_t* data, size_t size) {
    ensureRoom(size);
    m_bytes.insert(m_bytes.end(), data, data + size);
}

// Feeds the input through one fixed chunk buffer, so memory grows only with what the sink accepts.
// On a throw the sink keeps the output written so far, and the caller has to discard it.
void gunzipIntoSink(base::ByteView gzip, BoundedArchiveSink& sink) {
    z_stream stream{};
    // 16 + the largest window: a gzip wrapper only, its header and checksum checked.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) fail("The gzip decoder could not start.");
    // Frees the zlib state on each way out, including a throw from the sink. It is declared after
    // inflateInit2 has succeeded, so it never ends a stream that was not started.
    struct End {
        z_stream* s;
        ~End() { inflateEnd(s); }
    } end{&stream};

    uint8_t chunk[kInflateChunk];
    size_t offset = 0;
    while (true) {
        const size_t left = gzip.size() - offset;
        stream.next_in = const_cast<Bytef*>(gzip.data() + offset);
        // avail_in is narrower than size_t on 64-bit platforms, so very large input is handed over
        // in pieces; offset carries the progress from one round to the next.
        stream.avail_in = static_cast<uInt>(std::min<size_t>(left, std::numeric_limits<uInt>::max()));
        const uInt given = stream.avail_in;
        // Each call gets an empty output buffer. A call that makes no progress can therefore only
        // be short of input, which the Z_BUF_ERROR test below relies on.
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        const int rc = inflate(&stream, Z_NO_FLUSH);
        offset += given - stream.avail_in;
        // Output is stored before the result code is examined, because the call that reports the
        // end of the stream may also deliver the last bytes.
        sink.write(chunk, sizeof chunk - stream.avail_out);
        if (rc == Z_STREAM_END) {
            if (offset == gzip.size()) return;
            // Another member follows (as `cat a.gz b.gz` gives); anything else is damage.
            if (gzip.size() - offset < 2 || gzip[offset] != 0x1F || gzip[offset + 1] != 0x8B) {
                fail("The gzip stream has trailing data.");
            }
            // Makes the decoder ready for the next member's header while keeping its window
            // setting. The loop sets the input pointer again from offset.
            if (inflateReset(&stream) != Z_OK) fail("The gzip stream is corrupt.");
            continue;
        }
        // No progress with all the input given: the stream stops early.
        if (rc == Z_BUF_ERROR) fail("The gzip stream is truncated.");
        // A wrong checksum in the trailer ends up here too, after the member's content has already
        // gone to the sink.
        if (rc != Z_OK) fail("The gzip stream is corrupt.");
    }
}

// --- AmpersandMessagePackReader ----------------------------------------------------------------

AmpersandMessagePackReader::AmpersandMessagePackReader(base::ByteView bytes, size_t position)
    : m_bytes(bytes), m_pos(std::min(position, bytes.size())) {}

// Every read of the input goes through here, apart from the marker peek in readKey. The
// constructor clamps m_pos to the input size and this check keeps it there, so the subtraction
// cannot wrap even for a forged size.
const uint8_t* AmpersandMessagePackReader::take(size_t size) {
    if (size > m_bytes.size() - m_pos) fail(kTruncated);
    const uint8_t* p = m_bytes.data() + m_pos;
    m_pos += size;
    return p;
}

uint64_t AmpersandMessagePackReader::readUnsigned(size_t size) {
    if (size != 1 && size != 2 && size != 4 && size != 8) fail("Invalid integer size.");
    const uint8_t* p = take(size);
    uint64_t v = 0;
    // Big-endian: the bytes BE EF give 0xBE = 190, then 190 * 256 + 239 = 48879.
    for (size_t i = 0; i < size; ++i) v = (v << 8) | p[i];
    return v;
}

int64_t AmpersandMessagePackReader::readSigned(size_t size) {
    const uint64_t raw = readUnsigned(size);
    const unsigned bits = static_cast<unsigned>(size * 8);
    if (bits == 64) return static_cast<int64_t>(raw);
    const uint64_t sign = uint64_t{1} << (bits - 1);
    // Extends the sign by flipping the top bit and subtracting its weight. For one byte 0xFE: 0xFE
    // ^ 0x80 = 126, and 126 - 128 = -2. Eight bytes return earlier, since there the subtraction
    // could overflow.
    return static_cast<int64_t>(raw ^ sign) - static_cast<int64_t>(sign);
}

std::string AmpersandMessagePackReader::readText(size_t size) {
    const uint8_t* p = take(size);
    if (!bridge::isStrictUtf8({p, size})) fail("Ampersand MessagePack text is not valid UTF-8.");
    return std::string(reinterpret_cast<const char*>(p), size);
}

Json AmpersandMessagePackReader::readBinary(size_t size) {
    const uint8_t* p = take(size);
    return Json::binary(std::vector<uint8_t>(p, p + size));
}

Json AmpersandMessagePackReader::readArray(size_t count, int depth) {
    // An item takes at least one byte, so a count above the bytes left cannot be met and is
    // refused before any memory is reserved.
    if (count > m_bytes.size() - m_pos) fail(kTruncated);
    Json out = Json::array();
    auto& items = out.get_ref<Json::array_t&>();
    // Every item is one value at least, so the value budget bounds what a forged count reserves.
    items.reserve(std::min(count, kMaxAmpersandValues - m_values));
    for (size_t i = 0; i < count; ++i) items.push_back(read(depth + 1));
    return out;
}

Json AmpersandMessagePackReader::readMap(size_t count, int depth) {
    // An entry takes at least two bytes, one for the key and one for the value. Halving the
    // remainder avoids doubling count, which could overflow where size_t is 32 bits wide.
    if (count > (m_bytes.size() - m_pos) / 2) fail(kTruncated);
    Json out = Json::object();
    out.get_ref<Json::object_t&>().reserve(std::min(count, (kMaxAmpersandValues - m_values) / 2));
    // Small maps (records) are checked for repeats by a scan; large ones through a set.
    std::unordered_set<std::string> seen;
    // At 16 entries the scan costs at most 120 comparisons (0 + 1 + ... + 15); past that its cost
    // grows with the square of the count.
    const bool useSet = count > 16;
    for (size_t i = 0; i < count; ++i) {
        std::string text = readKey(depth + 1);
        if (useSet) {
            // The set takes its own copy, because text itself is moved into the map once its value
            // has been read.
            if (!seen.insert(text).second) fail(kBadKey);
        } else {
            for (const auto& [k, v] : out.items()) {
                if (k == text) fail(kBadKey);
            }
        }
        Json value = read(depth + 1);
        appendEntry(out, std::move(text), std::move(value));
    }
    return out;
}

// When a limit is reached or no byte is left, the fast path is skipped as well, and read raises
// the error that fits.
std::string AmpersandMessagePackReader::readKey(int depth) {
    // A text key is read straight into a string; anything else is read as a value (so that its
    // own faults are found first) and refused.
    if (depth <= kMaxAmpersandDepth && m_values < kMaxAmpersandValues && m_pos < m_bytes.size()) {
        const uint8_t marker = m_bytes[m_pos];
        if ((marker >= 0xA0 && marker <= 0xBF) || (marker >= 0xD9 && marker <= 0xDB)) {
            // Mirrors the counting in read, so that a key costs the same on both paths.
            ++m_values;
            ++m_pos;
            if (marker <= 0xBF) return readText(marker & 0x1F);
            // The markers 0xD9, 0xDA and 0xDB announce a length of 1, 2 or 4 bytes, which is 1
            // shifted by the distance from 0xD9.
            return readText(readUnsigned(size_t{1} << (marker - 0xD9)));
        }
    }
    (void)read(depth);
    fail(kBadKey);
}

Json AmpersandMessagePackReader::readFloat(size_t size) {
    double v;
    if (size == 4) {
        const uint32_t raw = static_cast<uint32_t>(readUnsigned(4));
        float f;
        // readUnsigned has already put the bits in host order, so copying them gives the number on
        // any byte order: 0x3FC00000 becomes 1.5.
        std::memcpy(&f, &raw, sizeof f);
        v = f;
    } else {
        const uint64_t raw = readUnsigned(8);
        std::memcpy(&v, &raw, sizeof v);
    }
    if (!std::isfinite(v)) fail("Non-finite MessagePack number.");
    return Json(v);
}

Json AmpersandMessagePackReader::readExtension(size_t size) {
    const int8_t type = static_cast<int8_t>(*take(1));
    // The payload is taken before the type is judged, so an extension that is cut short counts as
    // truncated rather than unsupported.
    const uint8_t* data = take(size);
    if (type != -1 || (size != 4 && size != 8 && size != 12)) fail("Unsupported MessagePack extension.");
    const auto word = [](const uint8_t* p, size_t n) {
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
        return v;
    };
    if (size == 4) return timestampText(static_cast<int64_t>(word(data, 4)), 0);
    if (size == 8) {
        // The low 34 bits are seconds and the high 30 are nanoseconds. (1500 << 34) | 1 is one
        // second and 1500 ns, of which one microsecond survives in the text.
        const uint64_t all = word(data, 8);
        return timestampText(static_cast<int64_t>(all & 0x3'FFFF'FFFFull), static_cast<uint32_t>(all >> 34));
    }
    // The 12-byte form puts four bytes of nanoseconds first, then signed seconds, which is how
    // times before the epoch arrive.
    return timestampText(static_cast<int64_t>(word(data + 4, 8)), static_cast<uint32_t>(word(data, 4)));
}

Json AmpersandMessagePackReader::read(int depth) {
    // The top value has depth 0 and each list or map adds one. Testing the count before raising it
    // keeps m_values within the limit, which the reserve sizes in readArray and readMap subtract
    // from.
    if (depth > kMaxAmpersandDepth || m_values >= kMaxAmpersandValues) fail("Ampersand archive is too complex.");
    ++m_values;
    const uint8_t marker = *take(1);
    if (marker <= 0x7F) return Json(static_cast<int64_t>(marker));
    if (marker <= 0x8F) return readMap(marker & 0x0F, depth);
    if (marker <= 0x9F) return readArray(marker & 0x0F, depth);
    if (marker <= 0xBF) return Json(readText(marker & 0x1F));
    // 0xE0 to 0xFF stand for -32 to -1. With these gone, the switch sees only 0xC0 to 0xDF, which
    // is why its default can be 0xDF alone.
    if (marker >= 0xE0) return Json(static_cast<int64_t>(marker) - 256);
    switch (marker) {
    case 0xC0: return Json();
    case 0xC1: fail("Unsupported MessagePack marker.");
    case 0xC2: return Json(false);
    case 0xC3: return Json(true);
    case 0xC4: return readBinary(readUnsigned(1));
    case 0xC5: return readBinary(readUnsigned(2));
    case 0xC6: return readBinary(readUnsigned(4));
    case 0xC7: return readExtension(readUnsigned(1));
    case 0xC8: return readExtension(readUnsigned(2));
    case 0xC9: return readExtension(readUnsigned(4));
    case 0xCA: return readFloat(4);
    case 0xCB: return readFloat(8);
    case 0xCC: return Json(static_cast<int64_t>(readUnsigned(1)));
    case 0xCD: return Json(static_cast<int64_t>(readUnsigned(2)));
    case 0xCE: return Json(static_cast<int64_t>(readUnsigned(4)));
    // Integers are held as int64_t, so a value with its top bit set comes out negative: eight 0xFF
    // bytes give -1.
    case 0xCF: return Json(static_cast<int64_t>(readUnsigned(8)));
    case 0xD0: return Json(readSigned(1));
    case 0xD1: return Json(readSigned(2));
    case 0xD2: return Json(readSigned(4));
    case 0xD3: return Json(readSigned(8));
    // Here the marker itself gives the length. Sizes 1, 2 and 16 are consumed and then refused, as
    // no timestamp form has them.
    case 0xD4: return readExtension(1);
    case 0xD5: return readExtension(2);
    case 0xD6: return readExtension(4);
    case 0xD7: return readExtension(8);
    case 0xD8: return readExtension(16);
    case 0xD9: return Json(readText(readUnsigned(1)));
    case 0xDA: return Json(readText(readUnsigned(2)));
    case 0xDB: return Json(readText(readUnsigned(4)));
    case 0xDC: return readArray(readUnsigned(2), depth);
    case 0xDD: return readArray(readUnsigned(4), depth);
    case 0xDE: return readMap(readUnsigned(2), depth);
    default: return readMap(readUnsigned(4), depth);  // 0xDF
    }
}

// --- Normalisation -----------------------------------------------------------------------------

namespace {

// A text stands for bytes with one character per byte. It goes through QString because "ÿ" is two
// bytes in UTF-8 but the single byte 0xFF here. The caller passes a text or a list of integers.
std::string fileDataUri(const Json& meta, const Json& value) {
    QByteArray bytes;
    if (value.is_string()) {
        const QString text = QString::fromStdString(value.get<std::string>());
        bytes.reserve(text.size());
        for (const QChar c : text) bytes.append(static_cast<char>(c.unicode() & 0xFF));
    } else {
        bytes.reserve(static_cast<qsizetype>(value.size()));
        for (const Json& item : value) bytes.append(static_cast<char>(item.get<int64_t>() & 0xFF));
    }
    const auto mime = graph::textAt(meta, "mimeType");
    std::string uri = "data:";
    uri += mime ? std::string(*mime) : std::string("application/octet-stream");
    uri += ";base64,";
    uri += bytes.toBase64().toStdString();
    return uri;
}

// An empty list passes, so an empty file becomes a URI with no payload.
bool isIntegerList(const Json& value) {
    if (!value.is_array()) return false;
    for (const Json& item : value) {
        if (!graph::isInteger(item)) return false;
    }
    return true;
}

Json normalisePlainMap(Json value) {
    for (auto& [key, item] : value.get_ref<Json::object_t&>()) item = normaliseAmpersandValue(std::move(item));
    return value;
}

}  // namespace

Json normaliseAmpersandValue(Json value) {
    if (value.is_binary()) {
        Json list = Json::array();
        for (const uint8_t b : value.get_binary()) list.push_back(static_cast<int64_t>(b));
        return list;
    }
    if (value.is_array()) {
        for (Json& item : value) item = normaliseAmpersandValue(std::move(item));
        return value;
    }
    if (!value.is_object()) return value;
    const Json* meta = graph::findKey(value, "_meta");
    if (meta == nullptr || !meta->is_object()) return normalisePlainMap(std::move(value));
    const auto type = graph::textAt(*meta, "type");
    const Json* inner = graph::findKey(value, "value");
    if (type == "file" && inner != nullptr) {
        // Works on a copy, so that value is still whole if the content fits neither shape and the
        // last line returns it as a plain map.
        Json content = normaliseAmpersandValue(*inner);
        if (content.is_string() || isIntegerList(content)) {
            Json out = Json::object();
            out["_meta"] = *meta;
            out["value"] = fileDataUri(*meta, content);
            return out;
        }
    } else if (type == "set" && inner != nullptr) {
        Json content = normaliseAmpersandValue(*inner);
        if (content.is_array()) return content;
    } else if (type == "map" && inner != nullptr && inner->is_array()) {
        Json out = Json::object();
        bool wellFormed = true;
        for (const Json& entry : *inner) {
            if (!entry.is_array() || entry.size() != 2) {
                wellFormed = false;
                break;
            }
            Json key = normaliseAmpersandValue(entry[0]);
            // A key that is not a text is replaced by its JSON text, so 7 becomes "7". When two
            // pairs give the same key, the later value wins.
            out[key.is_string() ? key.get<std::string>() : key.dump()] = normaliseAmpersandValue(entry[1]);
        }
        if (wellFormed) return out;
    } else if (type == "escaped-meta") {
        const Json* escaped = graph::findKey(*meta, "value");
        Json out = Json::object();
        for (auto& [key, item] : value.get_ref<Json::object_t&>()) {
            // The "_meta" item must not be moved out of value, since escaped points inside it. The
            // other items can be moved, and the entries keep their order. A missing escaped value
            // becomes null.
            if (key == "_meta") {
                appendEntry(out, key, escaped != nullptr ? normaliseAmpersandValue(*escaped) : Json());
            } else {
                appendEntry(out, key, normaliseAmpersandValue(std::move(item)));
            }
        }
        return out;
    }
    // Any other type, or a tagged value that does not hold what its type says, stays a map.
    return normalisePlainMap(std::move(value));
}

// --- AmpersandDatabaseReader -------------------------------------------------------------------

namespace {

Json readSingleMap(base::ByteView bytes, size_t from) {
    AmpersandMessagePackReader reader(bytes, from);
    Json value = reader.read();
    // The map has to end exactly where the input ends; leftover bytes count as damage.
    if (!isTextKeyedMap(value) || reader.position() != bytes.size()) fail(kMalformedBackup);
    return normaliseAmpersandValue(std::move(value));
}

Json readArchive(base::ByteView bytes, uint8_t version) {
    Json database = Json::object();
    database["systems"] = Json::array();
    database["members"] = Json::array();
    Json result = Json::object();
    result["database"] = Json();  // placed first, filled at the end
    result["archive_version"] = static_cast<int64_t>(version);

    // Version 1 has no revision record. Counting it as seen lets the first record be data and
    // makes any "__revision" an error.
    bool revisionSeen = version == 1;
    size_t records = 0;
    std::set<std::string> metadata;
    // One reader serves the whole archive, so the value limit covers all records together.
    AmpersandMessagePackReader reader(bytes, kHeaderSize);
    while (!reader.atEnd()) {
        Json record = normaliseAmpersandValue(reader.read());
        const auto table = graph::textAt(record, "table");
        const Json* data = graph::findKey(record, "data");
        if (!record.is_object() || !table || data == nullptr) fail(kBadRecord);
        const std::string name(*table);
        if (name == "__revision") {
            if (revisionSeen || records > 0 || !graph::isInteger(*data)) fail(kBadRevision);
            result["__revision"] = *data;
        } else if (!revisionSeen) {
            fail("Ampersand archive revision must come first.");
        } else if (name.rfind("__", 0) == 0) {
            if (!metadata.insert(name).second) fail("Duplicate archive metadata.");
            // Metadata names start with "__" or turn into "config", so they cannot overwrite
            // "database" or "archive_version".
            result[name == "__config" ? std::string("config") : name] = *data;
        } else {
            if (!data->is_object()) fail("Invalid Ampersand table record.");
            const std::string list = name == "system" ? std::string("systems") : name;
            Json& rows = database[list];
            // Indexing with a new table name creates a null entry, which becomes a list at the
            // table's first record.
            if (rows.is_null()) rows = Json::array();
            // data points at the element moved from here and must not be read after this line.
            rows.push_back(std::move(record["data"]));
        }
        ++records;
        revisionSeen = true;
    }
    bool anyRecord = false;
    // The two lists made at the start may be empty, so the rows are looked at rather than the
    // table names. Metadata alone is not enough.
    for (const auto& [name, rows] : database.items()) anyRecord = anyRecord || !rows.empty();
    if (!revisionSeen || !anyRecord) fail("The Ampersand archive contains no database records.");
    result["database"] = std::move(database);
    return result;
}

}  // namespace

std::optional<Json> AmpersandDatabaseReader::read(base::ByteView bytes) {
    if (bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B) {
        BoundedArchiveSink sink;
        gunzipIntoSink(bytes, sink);
        return readSingleMap(sink.bytes(), 0);
    }
    if (bytes.size() < 5) return std::nullopt;
    // The three letters are enough to claim the file. From here on an unknown ending or version is
    // an error, no longer a reason to return none.
    if (bytes[0] != 'A' || bytes[1] != 'M' || bytes[2] != 'P') return std::nullopt;
    if (bytes.size() < kHeaderSize) fail(kBadHeader);
    const std::string_view magic(reinterpret_cast<const char*>(bytes.data()), 5);
    const uint8_t version = bytes[7];
    const bool reservedClear = bytes[5] == 0 && bytes[6] == 0 && bytes[8] == 0 && bytes[9] == 0;
    if (!reservedClear) fail(kBadHeader);
    if (magic == "AMPDB") {
        if (version != 2) fail(kBadHeader);
        return readSingleMap(bytes, kHeaderSize);
    }
    if (magic == "AMPAR") {
        if (version != 1 && version != 2) fail(kBadHeader);
        return readArchive(bytes, version);
    }
    fail(kBadHeader);
}

}  // namespace tambrel::importing
