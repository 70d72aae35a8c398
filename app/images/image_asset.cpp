/*
 * Converts picture records to JSON and back and derives the texts that name them: slot keys and
 * blob file names. Reading goes through small helpers that throw FormatError at the first bad
 * value, so fromJson gives a complete record or none. Both written forms begin with writeHead,
 * which keeps their shared keys in one order; sameSyncForm compares records by the resulting text
 * and so leans on that order. The id is checked while reading, because the blob's file name is
 * later built from it.
 */
#include "images/image_asset.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "core/errors.h"

namespace tambrel::images {

namespace {

[[noreturn]] void fail(const std::string& message) { throw FormatError("image asset: " + message); }

const Json& required(const Json& map, const char* key) {
    auto it = map.find(key);
    if (it == map.end()) fail(std::string("missing \"") + key + "\"");
    return *it;
}

std::string requiredText(const Json& map, const char* key) {
    const Json& value = required(map, key);
    if (!value.is_string()) fail(std::string("\"") + key + "\" is not a text");
    return value.get<std::string>();
}

int64_t requiredInteger(const Json& map, const char* key) {
    const Json& value = required(map, key);
    if (!value.is_number_integer()) fail(std::string("\"") + key + "\" is not an integer");
    // The JSON library keeps large positive numbers as unsigned. 9223372036854775808 is one above
    // INT64_MAX and would turn negative in the conversion below, so it is refused first.
    if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(INT64_MAX)) {
        fail(std::string("\"") + key + "\" is out of range");
    }
    return value.get<int64_t>();
}

// Optional keys: absent (or null) gives none; any other type than the expected fails the read.
std::optional<std::string> optionalText(const Json& map, const char* key) {
    auto it = map.find(key);
    if (it == map.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) fail(std::string("\"") + key + "\" is not a text");
    return it->get<std::string>();
}

std::optional<int64_t> optionalInteger(const Json& map, const char* key) {
    auto it = map.find(key);
    if (it == map.end() || it->is_null()) return std::nullopt;
    if (!it->is_number_integer()) fail(std::string("\"") + key + "\" is not an integer");
    return it->get<int64_t>();
}

// `absent` is the answer for a missing key or a null. A value of another type, such as 1 or
// "true", fails the read instead of being converted.
bool optionalBool(const Json& map, const char* key, bool absent) {
    auto it = map.find(key);
    if (it == map.end() || it->is_null()) return absent;
    if (!it->is_boolean()) fail(std::string("\"") + key + "\" is not a truth value");
    return it->get<bool>();
}

template <typename E>
E requiredMember(const Json& map, const char* key, std::optional<E> (*parse)(std::string_view)) {
    const std::string name = requiredText(map, key);
    auto member = parse(name);
    // An unknown name fails the record. Falling back to a default member would file the picture
    // under a role or format it does not have.
    if (!member) fail(std::string("\"") + key + "\" names no known value");
    return *member;
}

// The keys both forms share up to "lossyQuality".
void writeHead(Json& out, const ImageAsset& a, const std::string& localPath) {
    out["id"] = a.id;
    out["ownerType"] = a.ownerType;
    out["ownerId"] = a.ownerId;
    out["role"] = std::string(nameOf(a.role));
    // The path is a parameter so that toSyncJson can blank it. The key itself must stay in both
    // forms, because fromJson requires it.
    out["localPath"] = localPath;
    out["format"] = std::string(nameOf(a.format));
    out["qualityMode"] = std::string(nameOf(a.qualityMode));
    if (a.lossyQuality) out["lossyQuality"] = *a.lossyQuality;
    out["metadataStripped"] = a.metadataStripped;
    out["width"] = a.width;
    out["height"] = a.height;
    out["bytes"] = a.bytes;
    out["createdAt"] = a.createdAt.toText();
    out["isPrimary"] = a.isPrimary;
}

// Windows reserves these names in any letter case, and also with an extension, so "con.jpg" is no
// usable file there. "com7" becomes "COM7" and matches; "COM10" has five characters and passes.
bool isReservedDeviceName(std::string_view id) {
    std::string upper(id);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
    if (std::find(kPlain.begin(), kPlain.end(), upper) != kPlain.end()) return true;
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
           upper[3] >= '0' && upper[3] <= '9';
}

}  // namespace

bool isSafeAssetId(std::string_view id) {
    if (id.empty() || id.size() > 128) return false;
    for (const char c : id) {
        // The ranges are spelled out because std::isalnum depends on the locale. The dot is not
        // among them, so an id cannot bring an extension of its own.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return !isReservedDeviceName(id);
}

std::string slotKeyOf(std::string_view id, std::string_view ownerId, ImageRole role) {
    std::string key;
    // Two separators and ten bytes for the role name. This is a size hint; a longer name just
    // makes the string grow.
    key.reserve(id.size() + ownerId.size() + 12);
    key.append(id);
    // The separators keep the parts apart: without them id "ab" with owner "c" would give the same
    // key as id "a" with owner "bc".
    key.push_back('\0');
    key.append(ownerId);
    key.push_back('\0');
    key.append(nameOf(role));
    return key;
}

std::string ImageAsset::slotKey() const { return slotKeyOf(id, ownerId, role); }

std::string ImageAsset::blobFileName() const {
    return id + "." + std::string(fileExtension(format));
}

Json ImageAsset::toJson() const {
    Json out = Json::object();
    writeHead(out, *this, localPath);
    if (remoteUrl) out["remoteUrl"] = *remoteUrl;
    // A false wish is left out, and fromJson reads the missing key as false, so the value survives
    // the round trip.
    if (wantsRemoteUpload) out["wantsRemoteUpload"] = true;
    if (lastUploadError) out["lastUploadError"] = *lastUploadError;
    if (wantsEncryptedSync) out["wantsEncryptedSync"] = true;
    if (encryptedSyncedAt) out["encryptedSyncedAt"] = encryptedSyncedAt->toText();
    if (lastSyncError) out["lastSyncError"] = *lastSyncError;
    if (wasStubbedFrom) out["wasStubbedFrom"] = *wasStubbedFrom;
    return out;
}

Json ImageAsset::toSyncJson() const {
    Json out = Json::object();
    writeHead(out, *this, std::string());
    if (wasStubbedFrom) out["wasStubbedFrom"] = *wasStubbedFrom;
    return out;
}

ImageAsset ImageAsset::fromJson(const Json& map) {
    if (!map.is_object()) fail("not an object");
    ImageAsset a;
    a.id = requiredText(map, "id");
    if (!isSafeAssetId(a.id)) fail("\"id\" is not a safe file name");
    a.ownerType = requiredText(map, "ownerType");
    a.ownerId = requiredText(map, "ownerId");
    a.role = requiredMember<ImageRole>(map, "role", &parseImageRole);
    a.localPath = requiredText(map, "localPath");
    a.format = requiredMember<ImageFormat>(map, "format", &parseImageFormat);
    a.qualityMode = requiredMember<ImageQualityMode>(map, "qualityMode", &parseImageQualityMode);
    a.lossyQuality = optionalInteger(map, "lossyQuality");
    a.metadataStripped = optionalBool(map, "metadataStripped", true);
    a.width = requiredInteger(map, "width");
    a.height = requiredInteger(map, "height");
    a.bytes = requiredInteger(map, "bytes");
    auto created = ImageDateTime::parse(requiredText(map, "createdAt"));
    if (!created) fail("\"createdAt\" is not a date-time");
    a.createdAt = *created;
    a.isPrimary = optionalBool(map, "isPrimary", false);
    a.remoteUrl = optionalText(map, "remoteUrl");
    a.wantsRemoteUpload = optionalBool(map, "wantsRemoteUpload", false);
    a.lastUploadError = optionalText(map, "lastUploadError");
    a.wantsEncryptedSync = optionalBool(map, "wantsEncryptedSync", false);
    // Lenient on purpose: a damaged sync time only means the picture is confirmed again.
    auto synced = map.find("encryptedSyncedAt");
    if (synced != map.end() && synced->is_string()) {
        a.encryptedSyncedAt = ImageDateTime::parse(synced->get<std::string>());
    }
    a.lastSyncError = optionalText(map, "lastSyncError");
    a.wasStubbedFrom = optionalText(map, "wasStubbedFrom");
    return a;
}

// An outer optional that holds an empty inner one clears the field: passing
// std::optional<std::string>() for lastUploadError sets it to none. Fields without a counterpart
// in ImageAssetChanges, such as id, role and format, are carried over unchanged.
ImageAsset ImageAsset::copyWith(const ImageAssetChanges& c) const {
    ImageAsset next = *this;
    if (c.localPath) next.localPath = *c.localPath;
    if (c.isPrimary) next.isPrimary = *c.isPrimary;
    if (c.remoteUrl) next.remoteUrl = *c.remoteUrl;
    if (c.wantsRemoteUpload) next.wantsRemoteUpload = *c.wantsRemoteUpload;
    if (c.lastUploadError) next.lastUploadError = *c.lastUploadError;
    if (c.wantsEncryptedSync) next.wantsEncryptedSync = *c.wantsEncryptedSync;
    if (c.encryptedSyncedAt) next.encryptedSyncedAt = *c.encryptedSyncedAt;
    if (c.lastSyncError) next.lastSyncError = *c.lastSyncError;
    return next;
}

// Records that differ just in localPath, remoteUrl or the sync fields compare equal, since the
// sync form blanks the first and omits the others. A different isPrimary makes them differ.
bool sameSyncForm(const ImageAsset& a, const ImageAsset& b) {
    return toJsonText(a.toSyncJson()) == toJsonText(b.toSyncJson());
}

}  // namespace tambrel::images
