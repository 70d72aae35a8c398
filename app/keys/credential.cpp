/*
 * Turns credentials and credential sets into JSON and back, and derives changed sets from existing
 * ones. Reading goes through small helpers that separate an absent key, a null and a wrong type; a
 * set hands each list entry to Credential::fromJson, so one bad entry fails the whole set. Writing
 * leaves out empty optional parts, and reading restores them as defaults. Changes are made on a
 * copy, so the set they start from stays as it was.
 */
#include "keys/credential.h"

#include <QtCore/QUuid>

#include "core/errors.h"
#include "keys/byte_text.h"

namespace tambrel::keys {

namespace {

// Also used for required keys that are missing, so the message does not tell an absent value from
// a mistyped one.
[[noreturn]] void wrongType(std::string_view what) {
    throw FormatError("credential set: " + std::string(what) + " has the wrong type");
}

// The pointer refers into the given object and is good only while that object lives unchanged. A
// null pointer means the key is absent; a key holding JSON null gives a real pointer, which
// absentOrNull treats alike.
const Json* find(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool absentOrNull(const Json* value) { return value == nullptr || value->is_null(); }

// A JSON number as an integer; fractions are truncated toward zero. A number no int64_t holds
// has the wrong type.
int64_t integerOf(const Json& value, std::string_view what) {
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number_unsigned()) return static_cast<int64_t>(value.get<uint64_t>());
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // The upper bound is exclusive because 2^63 itself does not fit in int64_t. Writing the
        // test as a negated range also refuses NaN, which fails both comparisons.
        if (!(d >= -0x1p63 && d < 0x1p63)) wrongType(what);
        return static_cast<int64_t>(d);
    }
    wrongType(what);
}

std::string textOf(const Json& value, std::string_view what) {
    if (!value.is_string()) wrongType(what);
    return value.get<std::string>();
}

// Absent and null both read as not set, but a present value of another type still throws. The key
// doubles as the name in the error.
std::optional<int64_t> optionalInteger(const Json& object, const char* key) {
    const Json* value = find(object, key);
    if (absentOrNull(value)) return std::nullopt;
    return integerOf(*value, key);
}

}  // namespace

std::string Credential::newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

// Absent, mistyped and truly empty values look the same to the caller; withCredential relies on
// this to treat each as "no id to compare".
std::string Credential::publicText(std::string_view key) const {
    auto it = publicFields.find(std::string(key));
    if (it == publicFields.end() || !it->is_string()) return {};
    return it->get<std::string>();
}

// The presence of the key is enough; the value under it is not looked at here.
bool Credential::isRecoveryCredential() const {
    return !revokedAt.has_value() && secret.is_object() && secret.contains("rootSeedEnvelope");
}

Json Credential::toJson() const {
    Json json = Json::object();
    json["id"] = id;
    json["routeId"] = routeId;
    json["label"] = label;
    // fromJson refuses a credential without a "public" object, so one is written even when the
    // field holds something else.
    json["public"] = publicFields.is_object() ? publicFields : Json::object();
    if (secret.is_object() && !secret.empty()) json["secret"] = secret;
    if (!delegation.empty()) json["delegation"] = base64Encode(delegation);
    json["enrolledAt"] = enrolledAt;
    if (revokedAt) json["revokedAt"] = *revokedAt;
    if (lastUnlockAt) json["lastUnlockAt"] = *lastUnlockAt;
    if (rotationCount > 0) json["rotationCount"] = rotationCount;
    return json;
}

Credential Credential::fromJson(const Json& json) {
    if (!json.is_object()) wrongType("credential");
    Credential c;
    const Json* id = find(json, "id");
    // A credential stored without an id gets a new random one on each read, so the id stays stable
    // only once the set has been written back.
    c.id = absentOrNull(id) ? newId() : textOf(*id, "id");

    const Json* routeId = find(json, "routeId");
    const Json* label = find(json, "label");
    const Json* publicFields = find(json, "public");
    // These three keys are required. A null routeId or label passes this check but is refused by
    // textOf below.
    if (routeId == nullptr) wrongType("routeId");
    if (label == nullptr) wrongType("label");
    if (publicFields == nullptr || !publicFields->is_object()) wrongType("public");
    c.routeId = textOf(*routeId, "routeId");
    c.label = textOf(*label, "label");
    c.publicFields = *publicFields;

    const Json* secret = find(json, "secret");
    if (!absentOrNull(secret)) {
        if (!secret->is_object()) wrongType("secret");
        c.secret = *secret;
    }
    const Json* delegation = find(json, "delegation");
    if (!absentOrNull(delegation)) {
        auto bytes = base64Decode(textOf(*delegation, "delegation"));
        if (!bytes) throw FormatError("credential set: delegation is not base64");
        c.delegation = std::move(*bytes);
    }
    const Json* enrolledAt = find(json, "enrolledAt");
    if (enrolledAt == nullptr) wrongType("enrolledAt");
    c.enrolledAt = integerOf(*enrolledAt, "enrolledAt");
    c.revokedAt = optionalInteger(json, "revokedAt");
    c.lastUnlockAt = optionalInteger(json, "lastUnlockAt");
    c.rotationCount = static_cast<int>(optionalInteger(json, "rotationCount").value_or(0));
    return c;
}

bool isLivePasskeyCredential(const Credential& credential) {
    return credential.routeId == kRoutePasskey && !credential.revokedAt.has_value();
}

CredentialSet CredentialSet::single(Credential credential, const willow::WillowAddress& address,
                                    int64_t nowMs) {
    CredentialSet set;
    set.systemAddress = address;
    // Must come before the next line, which moves the credential away.
    set.primaryId = credential.id;
    set.credentials.push_back(std::move(credential));
    set.createdAt = nowMs;
    set.updatedAt = nowMs;
    return set;
}

CredentialSet CredentialSet::withCredential(Credential credential, bool makePrimary,
                                            int64_t nowMs) const {
    // When both sides have a public credential id, that alone decides: differing ids mean no match
    // even if the id fields agree. If one side has "" and the other "abc", the id fields are
    // compared instead.
    auto matches = [&credential](const Credential& existing) {
        if (existing.routeId != credential.routeId) return false;
        if (credential.routeId == kRouteLocalDevice) return existing.label == credential.label;
        const std::string a = existing.publicText("credentialIdB64Url");
        const std::string b = credential.publicText("credentialIdB64Url");
        if (!a.empty() && !b.empty()) return a == b;
        return existing.id == credential.id;
    };
    CredentialSet next = *this;
    // Copied now because the credential is moved into the list before the primary is chosen.
    const std::string newId = credential.id;
    bool replaced = false;
    for (auto& existing : next.credentials) {
        if (matches(existing)) {
            existing = std::move(credential);
            replaced = true;
            // The loop has to stop here: matches refers to the credential that was just moved
            // from. It also limits the change to the first match.
            break;
        }
    }
    if (!replaced) next.credentials.push_back(std::move(credential));
    if (makePrimary || next.primaryId.empty()) next.primaryId = newId;
    next.updatedAt = nowMs;
    return next;
}

Json CredentialSet::toJson() const {
    Json json = Json::object();
    json["schema"] = kCredentialSetSchema;
    json["systemAddress"] = systemAddress.key();
    json["primaryId"] = primaryId;
    json["createdAt"] = createdAt;
    json["updatedAt"] = updatedAt;
    Json list = Json::array();
    for (const auto& c : credentials) list.push_back(c.toJson());
    json["credentials"] = std::move(list);
    return json;
}

std::optional<CredentialSet> CredentialSet::fromJson(const Json& json) {
    if (!json.is_object()) wrongType("set");
    const Json* schema = find(json, "schema");
    // The schema is checked before the other fields, so a set of another schema gives none instead
    // of an error about fields laid out differently. A missing or non-numeric schema gives none
    // too.
    if (schema == nullptr || !schema->is_number() ||
        integerOf(*schema, "schema") != kCredentialSetSchema) {
        return std::nullopt;
    }
    const Json* address = find(json, "systemAddress");
    // Unlike the fields below, a missing or mistyped address gives none and does not throw.
    if (address == nullptr || !address->is_string()) return std::nullopt;
    auto parsed = willow::WillowAddress::parseKey(address->get<std::string>());
    if (!parsed) return std::nullopt;

    CredentialSet set;
    set.systemAddress = *parsed;
    const Json* primary = find(json, "primaryId");
    // Absent and null both become the empty text that stands for no primary.
    set.primaryId = absentOrNull(primary) ? std::string() : textOf(*primary, "primaryId");
    const Json* createdAt = find(json, "createdAt");
    const Json* updatedAt = find(json, "updatedAt");
    if (createdAt == nullptr) wrongType("createdAt");
    if (updatedAt == nullptr) wrongType("updatedAt");
    set.createdAt = integerOf(*createdAt, "createdAt");
    set.updatedAt = integerOf(*updatedAt, "updatedAt");
    const Json* credentials = find(json, "credentials");
    if (credentials == nullptr || !credentials->is_array()) wrongType("credentials");
    for (const auto& item : *credentials) {
        if (!item.is_object()) wrongType("credentials item");
        set.credentials.push_back(Credential::fromJson(item));
    }
    return set;
}

}  // namespace tambrel::keys
