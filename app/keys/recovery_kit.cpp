/*
 * Packs a recovery-code envelope object into one self-contained kit and reads it back, as binary
 * or as armored text. readRecoveryKitFile picks the form from the first bytes, turns armored text
 * into binary through parseArmoredRecoveryKit, and runs parseRecoveryKit on the result either way.
 * Checking goes from the outside in: the kit's own fields, the envelope object, then the header of
 * the seed envelope in its payload. Nothing is decrypted here, so a kit can be checked without the
 * phrase.
 */
#include "keys/recovery_kit.h"

#include <QtCore/QString>
#include <algorithm>
#include <optional>

#include "base/coding.h"
#include "core/errors.h"
#include "keys/byte_text.h"
#include "keys/root_seed_envelope.h"

namespace tambrel::keys {

namespace fmt = recovery_kit_format;

namespace {

[[noreturn]] void truncated() { throw FormatError("truncated recovery kit"); }

// The size test has to come first, because std::equal reads as many bytes as the magic has without
// looking for the end of the input.
bool startsWithMagic(base::ByteView bytes) {
    return bytes.size() >= fmt::kMagic.size() &&
           std::equal(fmt::kMagic.begin(), fmt::kMagic.end(), bytes.begin());
}

}  // namespace

// The id has to equal the one inside the object's payload, since parseRecoveryKit refuses a kit
// whose two copies differ.
base::Bytes encodeRecoveryKit(base::ByteView namespaceId, const EnvelopeObject& object) {
    if (namespaceId.size() != 32) throw ArgumentError("namespacePub must be 32 bytes");
    if (object.route != EnvelopeRouteId::RecoveryCode) {
        throw ArgumentError("kit envelope must be a recovery-code object");
    }
    const base::Bytes encoded = encodeEnvelopeObject(object);
    base::Bytes out = base::to_bytes(fmt::kMagic);
    out.reserve(fmt::kHeaderSize + encoded.size());
    out.push_back(fmt::kVersion);
    out.insert(out.end(), namespaceId.begin(), namespaceId.end());
    base::put_fixed32_be(out, static_cast<uint32_t>(encoded.size()));
    out.insert(out.end(), encoded.begin(), encoded.end());
    return out;
}

std::string armorRecoveryKit(base::ByteView kit) {
    return std::string(fmt::kArmorPrefix) + base64UrlEncode(kit);
}

ParsedRecoveryKit parseRecoveryKit(base::ByteView bytes) {
    if (bytes.size() < 4) truncated();
    if (!startsWithMagic(bytes)) throw FormatError("not a recovery kit (bad magic)");
    if (bytes.size() < 5) truncated();
    if (bytes[4] != fmt::kVersion) throw FormatError("unsupported recovery kit version");
    if (bytes.size() < fmt::kLengthOffset) truncated();
    ParsedRecoveryKit kit;
    std::copy_n(bytes.begin() + fmt::kNamespaceOffset, 32, kit.namespaceId.begin());
    if (bytes.size() < fmt::kHeaderSize) truncated();
    const size_t n = base::decode_fixed32_be(bytes.data() + fmt::kLengthOffset);
    // The header check above keeps this subtraction from wrapping. With 141 bytes, rest is 100: n
    // = 101 counts as truncated, n = 99 leaves a trailing byte, and only n = 100 goes on.
    const size_t rest = bytes.size() - fmt::kHeaderSize;
    if (rest < n) truncated();
    if (rest > n) throw FormatError("trailing bytes after recovery kit");

    try {
        kit.object = parseEnvelopeObject(bytes.subspan(fmt::kHeaderSize, n));
    } catch (const FormatError&) {
        throw;
    } catch (...) {
        throw FormatError("bad embedded envelope object");
    }
    if (kit.object.route != EnvelopeRouteId::RecoveryCode) {
        throw FormatError("kit envelope is not a recovery-code object");
    }
    std::optional<RootSeedEnvelopeHeader> header;
    // The header parser reports trouble as EnvelopeOpenFailure; callers of a kit reader get a
    // FormatError instead.
    try {
        header = parseRootSeedEnvelopeHeader(kit.object.payload);
    } catch (...) {
        throw FormatError("bad embedded seed envelope");
    }
    if (!constantTimeEquals(header->namespaceId, kit.namespaceId)) {
        throw FormatError("kit namespace does not match its embedded envelope");
    }
    return kit;
}

base::Bytes parseArmoredRecoveryKit(std::string_view text) {
    // Mail clients and editors also insert spaces from beyond ASCII (a no-break space, a line
    // separator); none of them belongs to the prefix or the base64url alphabet.
    const QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // Spaces go before the prefix is compared, so a line break inside the prefix itself does no
    // harm.
    QString kept;
    kept.reserve(decoded.size());
    for (const QChar c : decoded) {
        if (!c.isSpace()) kept.append(c);
    }
    const std::string compact = kept.toStdString();
    if (!std::string_view(compact).starts_with(fmt::kArmorPrefix)) {
        throw FormatError("not an armored recovery kit");
    }
    std::optional<base::Bytes> kit =
        base64UrlDecode(std::string_view(compact).substr(fmt::kArmorPrefix.size()));
    if (!kit) throw FormatError("bad recovery kit encoding");
    return std::move(*kit);
}

base::Bytes readRecoveryKitFile(base::ByteView fileBytes) {
    base::Bytes kit;
    // A file shorter than the magic takes the text branch, so an empty one fails as "not an
    // armored recovery kit" and not as truncated.
    if (startsWithMagic(fileBytes)) {
        kit.assign(fileBytes.begin(), fileBytes.end());
    } else {
        // Decoding with replacement characters: a stray byte from an editor then fails as a
        // text that is not a kit, never as an encoding error of its own.
        const QString text = QString::fromUtf8(reinterpret_cast<const char*>(fileBytes.data()),
                                               static_cast<qsizetype>(fileBytes.size()));
        kit = parseArmoredRecoveryKit(text.toUtf8().toStdString());
    }
    (void)parseRecoveryKit(kit);
    return kit;
}

}  // namespace tambrel::keys
