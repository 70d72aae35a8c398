/*
 * Gets an access token for a sync endpoint from the HTTP service beside it and keeps it until
 * shortly before it expires. accessToken() answers from the cache or runs bind(), which has
 * signChallenge() fetch, check and sign a challenge and then posts it with the address. A 404 on
 * the way travels up as an empty optional, for which urlWithToken() gives the bare endpoint; other
 * failures are thrown. One token for one address is held at a time, so switching addresses binds
 * anew.
 */
#include "online/gate_client.h"

#include <cmath>
#include <utility>

#include "core/clock.h"
#include "core/json.h"
#include "core/log.h"
#include "keys/byte_text.h"

namespace tambrel::online {

namespace {

// The length is spelled out because the text ends in a zero byte: 20 characters and the zero make
// 21, while a view made from the literal alone would stop before it.
constexpr std::string_view kWakeLoginPrefix{"tambrel/sync-wake/v1\0", 21};

// substr shortens its length to what is there, so a text shorter than the prefix compares unequal
// instead of failing.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The body as a JSON object, or the unreadable-answer error.
Json decodeJsonObject(const HttpResponse& response) {
    Json value;
    try {
        value = parseJson(response.body);
    } catch (const FormatError&) {
        throw OnlineServiceError(std::string(kOnlineUnreadableMessage));
    }
    if (!value.is_object()) throw OnlineServiceError(std::string(kOnlineUnreadableMessage));
    return value;
}

// A missing key, a value of another type and an empty text all give nothing, so errorFor adds no
// blank detail to its message.
std::optional<std::string> nonEmptyText(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    std::string text = it->get<std::string>();
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

// Has to run before the signer sees the bytes. The length must match exactly, and the bytes must
// not begin like the sync-wake login message, or the signature could pass as one over that
// message.
void checkGateChallenge(base::ByteView challenge) {
    if (challenge.size() != kGateChallengeBytes) {
        throw OnlineServiceError("the Online service sent a challenge of " +
                                 std::to_string(challenge.size()) + " bytes; this app signs only " +
                                 std::to_string(kGateChallengeBytes) + "-byte challenges");
    }
    const std::string_view bytes(reinterpret_cast<const char*>(challenge.data()), challenge.size());
    if (startsWith(bytes, kWakeLoginPrefix)) {
        throw OnlineServiceError(
            "the Online service sent a challenge shaped like another signed message; it was not "
            "signed");
    }
}

std::string hexLower(base::ByteView bytes) { return base::to_hex(bytes); }

// A 64-byte signature, for example, takes 88 base64 characters of which the last two are padding;
// 86 are left.
std::string base64UrlNoPad(base::ByteView bytes) {
    std::string text = keys::base64UrlEncode(bytes);
    while (!text.empty() && text.back() == '=') text.pop_back();
    return text;
}

GateClient::GateClient(std::string endpointUrl, Signer namespaceSigner, HttpClient& http,
                       const Clock& clock)
    : m_endpoint(std::move(endpointUrl)),
      m_signer(std::move(namespaceSigner)),
      m_http(http),
      m_clock(clock) {}

std::string GateClient::httpBase() const {
    std::string base = m_endpoint;
    if (base.size() >= 4 && base.compare(base.size() - 4, 4, "/wtp") == 0) {
        base.resize(base.size() - 4);
    }
    if (startsWith(base, "wss://")) return "https://" + base.substr(6);
    if (startsWith(base, "ws://")) return "http://" + base.substr(5);
    return base;
}

std::string GateClient::urlWithToken(const std::optional<std::string>& token) const {
    if (!token) return m_endpoint;
    return m_endpoint + (m_endpoint.find('?') != std::string::npos ? "&" : "?") + "token=" + *token;
}

QCoro::Task<std::optional<HttpResponse>> GateClient::send(HttpRequest request) {
    request.timeoutMs = kOnlineRequestTimeoutMs;
    HttpResponse response;
    try {
        auto sending = m_http.send(std::move(request));
        response = co_await std::move(sending);
    } catch (const TimeoutError&) {
        // Only a timeout is translated; other errors of the HTTP client pass through to the caller
        // as they are.
        throw OnlineServiceUnavailable(std::string(kOnlineTimeoutMessage));
    }
    // Empty means that the service is not there, which callers treat as "no token" and not as an
    // error. Other statuses are returned for the caller to judge.
    if (response.status == 404) co_return std::nullopt;
    co_return response;
}

QCoro::Task<std::optional<HttpResponse>> GateClient::get(std::string url) {
    HttpRequest request;
    request.method = "GET";
    request.url = std::move(url);
    auto sending = send(std::move(request));
    co_return co_await std::move(sending);
}

QCoro::Task<std::optional<HttpResponse>> GateClient::postJson(std::string url, std::string json) {
    HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers.emplace_back("content-type", "application/json");
    request.body = std::move(json);
    auto sending = send(std::move(request));
    co_return co_await std::move(sending);
}

// Returns the error for the caller to rethrow. A status of 500 or more becomes the unavailable
// error without a look at the body; a lower one is refused for good, as in "bind failed (403): "
// followed by the service's own text, with its code attached.
std::exception_ptr GateClient::errorFor(std::string_view operation, const HttpResponse& response) {
    const std::string status = std::to_string(response.status);
    if (response.status >= 500) {
        return std::make_exception_ptr(OnlineServiceUnavailable(
            "the Online service is unavailable right now (" + status + ")"));
    }
    std::optional<std::string> error;
    std::optional<std::string> code;
    try {
        const Json body = parseJson(response.body);
        if (body.is_object()) {
            error = nonEmptyText(body, "error");
            code = nonEmptyText(body, "code");
        }
    } catch (const FormatError&) {
        // No readable body: the status alone speaks.
    }
    std::string message = std::string(operation) + " failed (" + status + ")";
    if (error) message += ": " + *error;
    return std::make_exception_ptr(OnlineServiceError(message, code));
}

QCoro::Task<std::optional<SignedChallenge>> GateClient::signChallenge(
    willow::WillowAddress address) {
    auto fetching = get(httpBase() + "/v1/challenge");
    const std::optional<HttpResponse> answer = co_await std::move(fetching);
    if (!answer) co_return std::nullopt;
    if (answer->status != 200) std::rethrow_exception(errorFor("challenge", *answer));
    const Json body = decodeJsonObject(*answer);
    const auto it = body.find("challenge");
    if (it == body.end() || !it->is_string()) {
        throw OnlineServiceError(std::string(kOnlineUnreadableMessage));
    }
    SignedChallenge signedChallenge;
    signedChallenge.challenge = it->get<std::string>();
    const std::optional<base::Bytes> bytes = keys::base64UrlDecode(signedChallenge.challenge);
    if (!bytes) throw OnlineServiceError(std::string(kOnlineUnreadableMessage));
    // The check stands between decoding and signing. What is signed is the decoded bytes, while
    // the challenge goes back to the service as the very text it sent.
    checkGateChallenge(*bytes);
    auto signing = m_signer(address, *bytes);
    const crypto::Ed25519Signature signature = co_await std::move(signing);
    signedChallenge.signature = base64UrlNoPad(signature);
    co_return signedChallenge;
}

// Empty when either the challenge or the bind request met a 404. Each call fetches a new
// challenge, which the retry in accessToken() relies on.
QCoro::Task<std::optional<HttpResponse>> GateClient::bind(willow::WillowAddress address) {
    auto signing = signChallenge(address);
    const std::optional<SignedChallenge> challenge = co_await std::move(signing);
    if (!challenge) co_return std::nullopt;
    Json body = Json::object();
    body["namespace"] = hexLower(address.namespaceId);
    body["subspace"] = hexLower(address.subspaceId);
    body["challenge"] = challenge->challenge;
    body["signature"] = challenge->signature;
    auto posting = postJson(httpBase() + "/v1/bind", toJsonText(body));
    co_return co_await std::move(posting);
}

void GateClient::clearCache() {
    m_token.reset();
    m_expiry.reset();
    m_tokenAddress.reset();
}

QCoro::Task<std::optional<std::string>> GateClient::accessToken(willow::WillowAddress address,
                                                                int retry) {
    const int64_t nowSeconds = m_clock.nowMs() / 1000;
    // A token counts as usable only with more than 60 seconds left: one that expires at second
    // 1000 is used at 939 (999 < 1000) and replaced at 940.
    if (m_tokenAddress && *m_tokenAddress == address && m_token && m_expiry &&
        nowSeconds + 60 < *m_expiry) {
        std::optional<std::string> cached = m_token;  // co_return would move from the member
        co_return cached;
    }
    // Cleared before the first request, so a bind that fails leaves no old token behind.
    clearCache();
    for (int attempt = retry;; ++attempt) {
        auto binding = bind(address);
        const std::optional<HttpResponse> answer = co_await std::move(binding);
        if (!answer) co_return std::nullopt;
        // Starting from retry 0, a 410 is retried at attempts 0 and 1; at attempt 2 it is thrown
        // like any other refusal, so there are at most three binds.
        if (answer->status == 410 && attempt < 2) {
            log("GateClient", "challenge expired, retrying");
            continue;
        }
        if (answer->status != 200) std::rethrow_exception(errorFor("bind", *answer));
        const Json body = decodeJsonObject(*answer);
        const auto token = body.find("token");
        const auto exp = body.find("exp");
        if (token == body.end() || !token->is_string() || exp == body.end() || !exp->is_number()) {
            throw OnlineServiceError(std::string(kOnlineUnreadableMessage));
        }
        // Seconds since the epoch; a value no 64-bit integer holds cannot be a real expiry.
        const double expiry = exp->get<double>();
        // The bound lies below the 64-bit limit of about 9.22e18, so the conversion below cannot
        // overflow. A fractional expiry is rounded down, so the token is not held longer than
        // stated.
        if (!std::isfinite(expiry) || std::fabs(expiry) > 9.0e18) {
            throw OnlineServiceError(std::string(kOnlineUnreadableMessage));
        }
        // Token, expiry and address are set together after the last check, so the cache is not
        // left half filled by an unreadable answer.
        m_token = token->get<std::string>();
        m_expiry = exp->is_number_integer() ? exp->get<int64_t>()
                                            : static_cast<int64_t>(std::floor(expiry));
        m_tokenAddress = address;
        std::optional<std::string> fresh = m_token;
        co_return fresh;
    }
}

}  // namespace tambrel::online
