/*
 * Keeps envelope slots in memory and decides each request in handle(): first the path prefix, then
 * a scripted answer if one waits, then the route for the method. A put or delete goes through
 * checkSignature(), which rebuilds the signed message from the request itself, before a slot is
 * touched. Refusals go through refuse(), which records the reason and builds the error answer. The
 * test's setters and handle() share the slots, raw bodies and script queue, so a change takes
 * effect with the next request.
 */
#include "core/testing/fake_envelope_vault.h"

#include <QtCore/QDateTime>
#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "base/bytes.h"
#include "core/json.h"
#include "crypto/ed25519.h"
#include "crypto/testing/peer_crypto.h"

namespace tambrel::testing {

namespace {

// The label opens the signed message, so a signature made for a put does not verify for a delete.
constexpr const char* kPutLabel = "tambrel/vault/put/v1";
constexpr const char* kDeleteLabel = "tambrel/vault/delete/v1";

std::string lowerCase(std::string text) {
    // std::tolower is undefined for negative values, hence the unsigned char parameter.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Only the request's key is lowered, so name must be passed in lower case. The first matching
// header wins.
std::optional<std::string> headerOf(const FakeHttpRequest& request, const std::string& name) {
    for (const auto& [key, value] : request.headers) {
        if (lowerCase(key) == name) return value;
    }
    return std::nullopt;
}

// Appends the lowest bytes of value, most significant first: 300 in 4 bytes becomes 00 00 01 2c.
void appendBe(QByteArray& out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.append(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Layout: the label, a zero byte, each part behind its 4-byte length, then the time in 8 bytes.
// The lengths keep the parts apart: without them ("ab", "c") and ("a", "bc") would give the same
// message. A client must produce these bytes exactly or its signature fails.
QByteArray domainMessage(const std::string& label, const std::vector<QByteArray>& parts,
                         int64_t timeMs) {
    QByteArray out = QByteArray::fromStdString(label);
    out.append('\0');
    for (const QByteArray& part : parts) {
        appendBe(out, static_cast<uint64_t>(part.size()), 4);
        out.append(part);
    }
    appendBe(out, static_cast<uint64_t>(timeMs), 8);
    return out;
}

base::ByteView view(const QByteArray& bytes) {
    return {reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())};
}

// The abort option makes a stray character an error instead of being skipped. Callers must check
// ok before they use the result.
QByteArray fromBase64Url(const std::string& text, bool* ok) {
    auto decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromStdString(text),
        QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    *ok = static_cast<bool>(decoded);
    return *decoded;
}

// The credential id of a TEM1 object, or none when the bytes are not one.
std::optional<QByteArray> credentialIdOf(const QByteArray& object) {
    // Byte 4 must be 1, and bytes 6 and 7 hold the id's length, high byte first. With 0x00 0x10
    // there, n is 16, the id is bytes 8 to 23, and the object must have at least 28 bytes. The
    // first size check keeps these reads in range, and the uint8_t casts stop a byte above 0x7f
    // from turning negative.
    if (object.size() < 8 || !object.startsWith("TEM1") || object[4] != 1) return std::nullopt;
    const auto n = static_cast<qsizetype>((static_cast<uint8_t>(object[6]) << 8) |
                                          static_cast<uint8_t>(object[7]));
    if (object.size() < 12 + n) return std::nullopt;
    return object.mid(8, n);
}

FakeHttpAnswer answerWith(int status, QByteArray body = {}) {
    FakeHttpAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
}

}  // namespace

FakeEnvelopeVault::FakeEnvelopeVault(std::string path)
    : m_path(std::move(path)), m_nowMs([] { return QDateTime::currentMSecsSinceEpoch(); }) {}

void FakeEnvelopeVault::install(FakeOnlineServer& server) {
    server.setHttpHandler([this](const FakeHttpRequest& request) { return handle(request); });
}

std::string FakeEnvelopeVault::baseUrl(const FakeOnlineServer& server) const {
    return server.httpUrl(m_path);
}

std::vector<QByteArray> FakeEnvelopeVault::objects(const std::string& locator) const {
    std::vector<QByteArray> out;
    auto it = m_slots.find(locator);
    if (it == m_slots.end()) return out;
    for (const Stored& s : it->second) out.push_back(s.object);
    return out;
}

void FakeEnvelopeVault::seedObject(const std::string& locator, const QByteArray& object) {
    // Bytes that are not an envelope are filed under an empty id, so a test can seed a broken
    // object. Nothing is replaced here, so seeding the same id twice leaves two entries.
    m_slots[locator].push_back({credentialIdOf(object).value_or(QByteArray()), object});
}

void FakeEnvelopeVault::setRawSlotBody(const std::string& locator, QByteArray body) {
    // Affects GETs alone: puts and deletes still change the slot behind the raw body.
    m_rawBodies[locator] = std::move(body);
}

void FakeEnvelopeVault::scriptAnswer(int status, QByteArray body) {
    m_scripted.push_back({status, std::move(body), false});
}

void FakeEnvelopeVault::scriptSilence() { m_scripted.push_back({0, {}, true}); }

// Records path and method refusals too, not just signature ones; plain 404s made with answerWith()
// leave no record. The reason is pasted into the JSON unescaped, so it must hold no quote or
// backslash.
FakeHttpAnswer FakeEnvelopeVault::refuse(int status, const std::string& reason) {
    m_refusals.push_back(reason);
    FakeHttpAnswer answer;
    answer.status = status;
    answer.body = QByteArray::fromStdString(R"({"error":")" + reason + R"("})");
    return answer;
}

// The first failing check names the reason. The time is compared before the signature is verified,
// so a stale request is reported as clock skew even if its signature is wrong as well.
std::optional<std::string> FakeEnvelopeVault::checkSignature(
    const FakeHttpRequest& request, const std::string& label,
    const std::vector<QByteArray>& parts) const {
    const auto ns = headerOf(request, "x-tambrel-namespace");
    const auto ts = headerOf(request, "x-tambrel-ts");
    const auto sig = headerOf(request, "x-tambrel-sig");
    if (!ns || !ts || !sig) return "missing signature";
    base::Bytes publicKey;
    if (ns->size() != 64 || !base::from_hex(*ns, publicKey)) return "bad namespace";
    int64_t timeMs = 0;
    try {
        size_t used = 0;
        timeMs = std::stoll(*ts, &used);
        // std::stoll stops at the first character that is no digit, so "123abc" would pass as 123
        // without this comparison. Text without a number, or one out of range, throws and ends in
        // the catch below.
        if (used != ts->size()) return "bad time";
    } catch (...) {
        return "bad time";
    }
    // The limit itself is still allowed: 300000 ms off passes, 300001 is refused, whether early or
    // late.
    if (std::llabs(m_nowMs() - timeMs) > kAllowedSkewMs) return "clock skew too large";
    bool ok = false;
    const QByteArray signature = fromBase64Url(*sig, &ok);
    if (!ok) return "bad signature";
    const QByteArray message = domainMessage(label, parts, timeMs);
    if (!crypto::ed25519_verify(publicKey, view(message), view(signature))) return "bad signature";
    return std::nullopt;
}

FakeHttpAnswer FakeEnvelopeVault::handle(const FakeHttpRequest& request) {
    const std::string prefix = m_path + "/";
    // The prefix ends in a slash, so with the default path "/vault/envelopes/x" does not match. A
    // request refused here does not use up a scripted answer.
    if (!request.target.starts_with(prefix)) return refuse(404, "not a vault path");
    if (!m_scripted.empty()) {
        // Copied, because pop_front() destroys the queue's element.
        const Scripted next = m_scripted.front();
        m_scripted.pop_front();
        FakeHttpAnswer answer = answerWith(next.status, next.body);
        answer.neverAnswer = next.silent;
        return answer;
    }
    const std::string rest = request.target.substr(prefix.size());
    const auto slash = rest.find('/');
    // For "abc/ZGV2" slash is 3 and the locator "abc". Without a slash, npos makes substr take the
    // whole rest.
    const std::string locator = rest.substr(0, slash);
    if (locator.empty()) return refuse(404, "no locator");

    if (request.method == "GET" && slash == std::string::npos) {
        if (auto raw = m_rawBodies.find(locator); raw != m_rawBodies.end()) {
            FakeHttpAnswer answer;
            answer.body = raw->second;
            return answer;
        }
        auto it = m_slots.find(locator);
        // A delete can leave an empty slot in the map, which must look the same as one never
        // written.
        if (it == m_slots.end() || it->second.empty()) return answerWith(404);
        Json list = Json::array();
        for (const Stored& s : it->second) list.push_back(s.object.toBase64().toStdString());
        FakeHttpAnswer answer;
        answer.headers.emplace_back("Content-Type", "application/json");
        answer.body = QByteArray::fromStdString(list.dump());
        return answer;
    }
    if (request.method == "PUT" && slash == std::string::npos) {
        // The signature is checked before the content, so an unsigned malformed object gets 401,
        // not 400.
        if (auto refused = checkSignature(request, kPutLabel,
                                          {QByteArray::fromStdString(locator), request.body})) {
            return refuse(401, *refused);
        }
        const auto credentialId = credentialIdOf(request.body);
        if (!credentialId) return refuse(400, "not an envelope object");
        auto& slot = m_slots[locator];
        auto same = std::find_if(slot.begin(), slot.end(),
                                 [&](const Stored& s) { return s.credentialId == *credentialId; });
        // Replacing in place keeps the object's position in the list that a GET returns.
        if (same != slot.end()) {
            same->object = request.body;
        } else {
            slot.push_back({*credentialId, request.body});
        }
        return answerWith(200, "{}");
    }
    if (request.method == "DELETE" && slash != std::string::npos) {
        bool ok = false;
        // The id is decoded before the signature check, because the decoded bytes are what was
        // signed. A badly encoded id therefore gets 400 whether or not the request is signed.
        const QByteArray credentialId = fromBase64Url(rest.substr(slash + 1), &ok);
        if (!ok) return refuse(400, "bad credential id");
        if (auto refused = checkSignature(request, kDeleteLabel,
                                          {QByteArray::fromStdString(locator), credentialId})) {
            return refuse(401, *refused);
        }
        auto& slot = m_slots[locator];
        auto same = std::find_if(slot.begin(), slot.end(),
                                 [&](const Stored& s) { return s.credentialId == credentialId; });
        if (same == slot.end()) return answerWith(404);
        slot.erase(same);
        return answerWith(200);
    }
    // Also reached by a GET or PUT with a further slash after the locator, and by a DELETE without
    // one.
    return refuse(405, "method not allowed");
}

}  // namespace tambrel::testing
