/*
 * Builds, seals and reopens the debug capture file. On the writing side, log lines, the shape and
 * the performance report are merged into one list, turned into redacted JSON text and then
 * encrypted to the public key behind a nine-byte header. The reading side checks that header field
 * by field before decrypting, and turns each JSON entry back into a log line with defaults for
 * whatever is missing. Sealing and opening must agree on the header layout and on the size limit.
 */
#include "devmode/debug_capture.h"

#include <sodium.h>

#include <QtCore/QString>
#include <cmath>

namespace tambrel::devmode {

namespace {

// Most significant byte first, so 300 is written as 00 00 01 2C.
void putU32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

// Needs four readable bytes at p. Each byte is widened to an unsigned 32-bit value before the
// shift, so a top byte of 0x80 or more does not reach a sign bit.
uint32_t getU32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Works on a copy, so the caller's line keeps its full text; time and level pass through
// unchanged.
CapturedLogLine redacted(const CapturedLogLine& line) {
    CapturedLogLine out = line;
    out.message = redactSecrets(line.message);
    out.scope = redactSecrets(line.scope);
    return out;
}

}  // namespace

Json DebugCaptureHeader::toJson() const {
    Json h = Json::object();
    h["appVersion"] = appVersion;
    h["buildStamp"] = commit;
    h["gitSha"] = commit;
    h["capturedAtMs"] = capturedAtMs;
    h["deviceModel"] = "linux";
    h["platform"] = "linux";
    return h;
}

std::optional<CaptureKey> parseCaptureKey(std::string_view hex) {
    if (hex.size() != kCaptureKeySize * 2) return std::nullopt;
    CaptureKey key{};
    size_t written = 0;
    // With no ignore set and no end pointer, libsodium rejects separators and trailing characters
    // that are not hex digits, so 64 characters with a colon among them give none.
    if (sodium_hex2bin(key.data(), key.size(), hex.data(), hex.size(), nullptr, &written,
                       nullptr) != 0 ||
        written != key.size()) {
        return std::nullopt;
    }
    return key;
}

std::optional<CaptureKey> buildCapturePublicKey() {
    return parseCaptureKey(TAMBREL_DEBUG_CAPTURE_PUBLIC_KEY);
}

// The log lines passed in keep their own times; only the added shape and perf lines get nowMs.
std::vector<CapturedLogLine> captureLines(std::vector<CapturedLogLine> logLines, const Json& shape,
                                          const std::string& perfReport, int64_t nowMs) {
    if (shape.is_object() && !shape.empty()) {
        logLines.push_back(CapturedLogLine{nowMs, "shape", "I", shape.dump()});
    }
    size_t start = 0;
    // An end of text counts as a line end, and empty pieces are skipped: "a\n\nb" gives two lines,
    // and an empty report gives none.
    while (start <= perfReport.size()) {
        size_t end = perfReport.find('\n', start);
        if (end == std::string::npos) end = perfReport.size();
        if (end > start) {
            logLines.push_back(
                CapturedLogLine{nowMs, "perf", "I", perfReport.substr(start, end - start)});
        }
        start = end + 1;
    }
    return logLines;
}

std::string debugCapturePayload(const DebugCaptureHeader& header,
                                const std::vector<CapturedLogLine>& phone,
                                const std::vector<CapturedLogLine>& watch) {
    Json doc = Json::object();
    doc["h"] = header.toJson();
    Json phoneList = Json::array();
    for (const CapturedLogLine& line : phone) phoneList.push_back(redacted(line).toJson());
    Json watchList = Json::array();
    for (const CapturedLogLine& line : watch) watchList.push_back(redacted(line).toJson());
    doc["phone"] = std::move(phoneList);
    doc["watch"] = std::move(watchList);
    // Invalid UTF-8 in a log message is replaced instead of making dump throw, so one bad line
    // cannot cost the whole capture.
    return doc.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::vector<uint8_t> sealDebugCapture(const CaptureKey& publicKey, const std::string& payload) {
    // The limit also keeps the sealed length within the 32-bit field written below.
    if (payload.size() > kMaxCaptureBytes) {
        throw ArgumentError(QStringLiteral("the debug capture is too large"));
    }
    std::vector<uint8_t> out(kCaptureMagic, kCaptureMagic + 4);
    out.push_back(kCaptureVersion);
    // The box is longer than the payload by a fixed 48 bytes, so a payload of 100 bytes gives a
    // box of 148 and a file of 157.
    const size_t sealedSize = payload.size() + crypto_box_SEALBYTES;
    putU32(out, static_cast<uint32_t>(sealedSize));
    const size_t at = out.size();
    out.resize(at + sealedSize);
    // The target pointer is taken after the resize, which may have moved the buffer.
    if (crypto_box_seal(out.data() + at, reinterpret_cast<const unsigned char*>(payload.data()),
                        payload.size(), publicKey.data()) != 0) {
        throw ArgumentError(QStringLiteral("the debug capture could not be sealed"));
    }
    return out;
}

std::string openDebugCapture(const CaptureKey& publicKey, const CaptureKey& secretKey,
                             const std::vector<uint8_t>& file) {
    // The size test comes first, so the version and length bytes read below are known to exist.
    if (file.size() < kCaptureHeaderSize || std::string(file.begin(), file.begin() + 4) != "TLOG") {
        throw CaptureFormatError(QStringLiteral("not a debug capture"));
    }
    if (file[4] != kCaptureVersion) {
        throw CaptureFormatError(QStringLiteral("debug capture version %1 is not supported")
                                     .arg(static_cast<int>(file[4])));
    }
    const uint32_t sealedSize = getU32(file.data() + 5);
    // The lower bound keeps the subtraction below from wrapping around, and the exact match also
    // refuses extra bytes at the end.
    if (sealedSize < crypto_box_SEALBYTES || sealedSize > kMaxCaptureBytes + crypto_box_SEALBYTES ||
        file.size() - kCaptureHeaderSize != sealedSize) {
        throw CaptureFormatError(QStringLiteral("the debug capture is cut short or too long"));
    }
    std::string payload(sealedSize - crypto_box_SEALBYTES, '\0');
    if (crypto_box_seal_open(reinterpret_cast<unsigned char*>(payload.data()),
                             file.data() + kCaptureHeaderSize, sealedSize, publicKey.data(),
                             secretKey.data()) != 0) {
        throw CaptureFormatError(
            QStringLiteral("the debug capture does not open with this key, or it was changed"));
    }
    return payload;
}

// Never fails on odd input: a field that is absent or of the wrong type keeps its default, and a
// value that is not an object gives a line of defaults.
CapturedLogLine capturedLineFromJson(const Json& map) {
    CapturedLogLine line;
    line.scope = "unknown";
    line.level = "D";
    if (!map.is_object()) return line;
    if (auto t = map.find("t"); t != map.end() && t->is_number()) {
        const double v = t->get<double>();
        // Truncates toward zero, so 1500.9 becomes 1500.
        if (std::isfinite(v)) line.time = static_cast<int64_t>(std::trunc(v));
    }
    if (auto s = map.find("s"); s != map.end() && s->is_string()) line.scope = s->get<std::string>();
    if (auto l = map.find("l"); l != map.end() && l->is_string()) line.level = l->get<std::string>();
    if (auto m = map.find("m"); m != map.end() && m->is_string()) line.message = m->get<std::string>();
    return line;
}

std::string debugCaptureFileName(const std::string& commit, int64_t ms) {
    return "tambrel-" + commit + "-" + std::to_string(ms) + ".tlog";
}

}  // namespace tambrel::devmode
