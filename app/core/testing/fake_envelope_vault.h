#pragma once

#include <QtCore/QByteArray>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/testing/fake_online_server.h"

namespace tambrel::testing {

// A loopback stand-in for the online envelope vault, served as the handler of a
// FakeOnlineServer. Slots live in memory by locator, each a list of envelope objects (one per
// credential id, a later put replacing an earlier one of the same id).
//
//   GET    <path>/<locator>                 200 with a JSON array of base64 objects; 404 when
//                                           the slot is empty (or never written)
//   PUT    <path>/<locator>                 signed over (locator, body); stores the object
//   DELETE <path>/<locator>/<credential id> signed over (locator, decoded id); 404 when absent
//
// A signed request must carry "x-tambrel-namespace" (64 hex digits, the Ed25519 public key),
// "x-tambrel-ts" (ms) and "x-tambrel-sig" (base64url); the signature must verify over the
// request's label, parts and time, which is how a wrong label or a signature made for another
// slot is refused (401 "bad signature"). A time more than five minutes from the vault's clock is
// refused with 401 "clock skew too large". Scripted answers (500s, silence, malformed bodies)
// are served first, in order; every request is still recorded by the server.
//
// The message layout is written out here independently of the client, so a test against this
// fake checks the client's bytes, not the client against itself. UI thread.
class FakeEnvelopeVault {
public:
    static constexpr int64_t kAllowedSkewMs = 5 * 60 * 1000;

    explicit FakeEnvelopeVault(std::string path = "/vault/envelope");

    // Makes this vault the server's HTTP handler. Requires: the vault outlives the server's use.
    void install(FakeOnlineServer& server);
    [[nodiscard]] std::string baseUrl(const FakeOnlineServer& server) const;

    [[nodiscard]] FakeHttpAnswer handle(const FakeHttpRequest& request);

    // The vault's clock for the signature's time check; by default the real clock.
    void setClock(std::function<int64_t()> nowMs) { m_nowMs = std::move(nowMs); }

    // The encoded objects of a slot, in order.
    [[nodiscard]] std::vector<QByteArray> objects(const std::string& locator) const;
    // Files an object without a signature (a slot that other devices wrote).
    void seedObject(const std::string& locator, const QByteArray& object);
    // GETs of this slot answer 200 with exactly this body (a malformed answer).
    void setRawSlotBody(const std::string& locator, QByteArray body);

    // The next request to the vault answers with this status and body, or is never answered.
    void scriptAnswer(int status, QByteArray body = {});
    void scriptSilence();

    // Why signed requests were refused, in order ("bad signature", "clock skew too large", ...).
    [[nodiscard]] const std::vector<std::string>& refusals() const { return m_refusals; }

private:
    struct Scripted {
        int status = 200;
        QByteArray body;
        bool silent = false;
    };
    struct Stored {
        QByteArray credentialId;
        QByteArray object;
    };

    // The refusal reason, or none when the request is signed as it must be.
    [[nodiscard]] std::optional<std::string> checkSignature(
        const FakeHttpRequest& request, const std::string& label,
        const std::vector<QByteArray>& parts) const;
    FakeHttpAnswer refuse(int status, const std::string& reason);

    std::string m_path;
    std::function<int64_t()> m_nowMs;
    std::map<std::string, std::vector<Stored>> m_slots;
    std::map<std::string, QByteArray> m_rawBodies;
    std::deque<Scripted> m_scripted;
    std::vector<std::string> m_refusals;
};

}  // namespace tambrel::testing
