#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "core/errors.h"
#include "core/net/http_client.h"
#include "crypto/ed25519.h"
#include "willow/willow_address.h"

namespace tambrel {
class Clock;
}

namespace tambrel::online {

// A failure of the online service; the message is shown to the user as it stands.
class OnlineServiceError : public Error {
    TAMBREL_ERROR_CLASS(OnlineServiceError)
public:
    explicit OnlineServiceError(const std::string& message,
                                std::optional<std::string> code = std::nullopt)
        : Error(message), m_code(std::move(code)) {}
    [[nodiscard]] const std::optional<std::string>& code() const { return m_code; }

private:
    std::optional<std::string> m_code;
};

// The service did not answer in time or failed on its side; it carries no code.
class OnlineServiceUnavailable : public OnlineServiceError {
    TAMBREL_ERROR_CLASS(OnlineServiceUnavailable)
public:
    explicit OnlineServiceUnavailable(const std::string& message) : OnlineServiceError(message) {}
};

inline constexpr std::string_view kOnlineTimeoutMessage =
    "the Online service did not respond in time";
inline constexpr std::string_view kOnlineUnreadableMessage =
    "the Online service sent an answer this app could not read";
inline constexpr int64_t kOnlineRequestTimeoutMs = 15'000;

// The only challenge length the gate signs. A challenge is signed with the namespace key as it
// stands, so the service chooses the bytes; fixing the length keeps every other message this
// app signs out of reach: a WTP setup challenge is 16 bytes, entries, capabilities and the wake
// login are all longer than 32.
inline constexpr size_t kGateChallengeBytes = 32;

// Refuses bytes the gate must not sign: any length but kGateChallengeBytes, or bytes that begin
// like another message this app signs (the wake socket's login). Throws OnlineServiceError.
void checkGateChallenge(base::ByteView challenge);

// The challenge as the service sent it and the signature, unpadded base64url.
struct SignedChallenge {
    std::string challenge;
    std::string signature;
};

[[nodiscard]] std::string hexLower(base::ByteView bytes);
[[nodiscard]] std::string base64UrlNoPad(base::ByteView bytes);

// The client of the online service beside one sync endpoint: it proves that the device holds a
// system's namespace key and earns the short-lived access token that every URL it opens on that
// host carries. It caches one token for one address; a new client starts empty.
//
// Requires: the HTTP client and the clock outlive the client. UI thread only.
class GateClient {
public:
    using Signer =
        std::function<QCoro::Task<crypto::Ed25519Signature>(willow::WillowAddress, base::Bytes)>;

    GateClient(std::string endpointUrl, Signer namespaceSigner, HttpClient& http,
               const Clock& clock);

    [[nodiscard]] const std::string& endpointUrl() const { return m_endpoint; }
    // The endpoint without its "/wtp" and with ws/wss turned into http/https.
    [[nodiscard]] std::string httpBase() const;
    [[nodiscard]] std::string urlWithToken(const std::optional<std::string>& token) const;

    // None when the host has no online service (404).
    [[nodiscard]] QCoro::Task<std::optional<SignedChallenge>> signChallenge(
        willow::WillowAddress address);
    [[nodiscard]] QCoro::Task<std::optional<HttpResponse>> bind(willow::WillowAddress address);
    // The cached token while it has more than a minute left, else a new one; none when the
    // host has no online service. An expired challenge (410) is retried twice.
    [[nodiscard]] QCoro::Task<std::optional<std::string>> accessToken(willow::WillowAddress address,
                                                                      int retry = 0);

    // None for 404; every other answer as it is. A request without an answer in 15 s fails with
    // OnlineServiceUnavailable.
    [[nodiscard]] QCoro::Task<std::optional<HttpResponse>> get(std::string url);
    [[nodiscard]] QCoro::Task<std::optional<HttpResponse>> postJson(std::string url,
                                                                    std::string json);

    // The error a failed "challenge" or "bind" answer raises.
    [[nodiscard]] static std::exception_ptr errorFor(std::string_view operation,
                                                     const HttpResponse& response);

private:
    QCoro::Task<std::optional<HttpResponse>> send(HttpRequest request);
    void clearCache();

    std::string m_endpoint;
    Signer m_signer;
    HttpClient& m_http;
    const Clock& m_clock;
    std::optional<std::string> m_token;
    std::optional<int64_t> m_expiry;
    std::optional<willow::WillowAddress> m_tokenAddress;
};

}  // namespace tambrel::online
