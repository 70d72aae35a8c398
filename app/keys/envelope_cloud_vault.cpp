/*
 * Reads, stores and deletes recovery envelopes in an online vault over HTTP, and works out which
 * vault address to use. Writes are signed first: label, parts and time are packed into one byte
 * message, the signer signs it, and the result travels as three request headers. Reads go out
 * unsigned and report trouble in their result, while puts and deletes throw. The factory at the
 * end reads the settings afresh on each call, so a changed setting reaches the next vault and not
 * one already made.
 */
#include "keys/envelope_cloud_vault.h"

#include <QtCore/QString>
#include <QtCore/QUrl>
#include <exception>
#include <optional>
#include <utility>

#include "base/coding.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/log.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/preferences/wizmode_gate.h"
#include "core/text.h"
#include "keys/byte_text.h"
#include "keys/keys_errors.h"
#include "keys/restore_vault_scope.h"

#ifndef TAMBREL_DEFAULT_SYNC_ENDPOINT
// Used when the build defines no endpoint of its own.
#define TAMBREL_DEFAULT_SYNC_ENDPOINT "wss://sync.tambrel.app/wtp"
#endif

namespace tambrel::keys {

namespace {

constexpr std::string_view kTag = "keys";
constexpr std::string_view kFetchWhere = "EnvelopeCloudVault.fetchEnvelopes: ";

// Error texts of the HTTP client name the URL, and with it the locator: a locator is the read
// key of its slot, so only its first characters may reach a log or a result.
std::string redactLocator(std::string text, const std::string& locator) {
    // Up to 8 characters the short form would hide nothing. The check also keeps an empty locator
    // out of the loop below, where it would match at each position and never end.
    if (locator.size() <= 8) return text;
    const std::string shortForm = locatorForLog(locator) + "...";
    // The search resumes behind the inserted short form, so replaced text is not scanned again. A
    // 22-character locator shrinks to 8 characters and three dots, 11 in all.
    for (size_t at = text.find(locator); at != std::string::npos;
         at = text.find(locator, at + shortForm.size())) {
        text.replace(at, locator.size(), shortForm);
    }
    return text;
}

// Requests append a slash and the locator to this text, so a slash left at the end would be
// doubled. A text of blanks and slashes comes out empty, which the factory treats as not set.
std::string trimmedBaseUrl(std::string_view text) {
    std::string t = trimmedAscii(text);
    while (!t.empty() && t.back() == '/') t.pop_back();
    return t;
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }

}  // namespace

std::string locatorForLog(std::string_view locator) { return std::string(locator.substr(0, 8)); }

// ---- Domain-signed requests ------------------------------------------------------------------

base::Bytes encodeDomainMessage(std::string_view label, const std::vector<base::Bytes>& parts,
                                int64_t timeMs) {
    // The length before each part keeps its borders in the signed bytes: "ab" then "c" gives
    // another message than "a" then "bc". An empty part still adds its four length bytes.
    base::Bytes out(label.begin(), label.end());
    out.push_back(0);
    for (const base::Bytes& part : parts) {
        base::put_fixed32_be(out, static_cast<uint32_t>(part.size()));
        out.insert(out.end(), part.begin(), part.end());
    }
    base::put_fixed64_be(out, static_cast<uint64_t>(timeMs));
    return out;
}

// The clock is held by reference while the task is suspended, so it must live until the task ends.
// The other arguments are the coroutine's own copies.
QCoro::Task<DomainSignature> signDomainMessage(std::string label, std::vector<base::Bytes> parts,
                                               willow::WillowAddress address,
                                               WillowKeystore::Signer signer, const Clock& clock) {
    // The clock is read once. The same value goes into the signed message and into the time
    // header, because a verifier has to rebuild the exact bytes from the headers.
    const int64_t timeMs = clock.nowMicros() / 1000;
    base::Bytes message = encodeDomainMessage(label, parts, timeMs);
    QCoro::Task<crypto::Ed25519Signature> signing = signer(address, std::move(message));
    const crypto::Ed25519Signature signature = co_await std::move(signing);
    co_return DomainSignature{address.namespace_hex(), timeMs, base64UrlEncode(signature)};
}

std::vector<std::pair<std::string, std::string>> signedRequestHeaders(
    const DomainSignature& signature) {
    return {{std::string(kNamespaceHeader), signature.namespaceHex},
            {std::string(kTimeHeader), std::to_string(signature.timeMs)},
            {std::string(kSignatureHeader), signature.signature}};
}

// ---- Base URL --------------------------------------------------------------------------------

std::string vaultBaseUrlForSyncEndpoint(std::string_view syncEndpoint) {
    // Just the scheme kind, host and port are taken over; path, query and user name of the sync
    // endpoint are dropped. A scheme other than ws or http, even an unknown one, leads to https.
    const QUrl url(toQString(syncEndpoint));
    const QString scheme = url.scheme().toLower();
    const bool plain = scheme == QStringLiteral("ws") || scheme == QStringLiteral("http");
    QUrl base;
    base.setScheme(plain ? QStringLiteral("http") : QStringLiteral("https"));
    base.setHost(url.host());
    // QUrl gives -1 when the endpoint names no port. The scheme's default then applies; a port
    // such as 41420 is kept.
    if (url.port() != -1) base.setPort(url.port());
    base.setPath(toQString(kVaultPath));
    return toUtf8(base.toString());
}

const std::string& builtInSyncEndpoint() {
    static const std::string endpoint = TAMBREL_DEFAULT_SYNC_ENDPOINT;
    return endpoint;
}

std::string configuredSyncEndpoint(const PreferenceStore* preferences) {
    if (preferences == nullptr) return builtInSyncEndpoint();
    // The developer setting only while developer mode is unlocked, and only wss (or plain ws to
    // the loopback); anything else is the built-in endpoint.
    if (std::optional<std::string> endpoint =
            unlockedOverride(*preferences, kSyncEndpointSettingKey)) {
        return *endpoint;
    }
    return builtInSyncEndpoint();
}

// Worked out once from the built-in endpoint, so it does not follow the sync endpoint setting. The
// factory derives that address itself.
const std::string& defaultEnvelopeVaultBaseUrl() {
    static const std::string url = vaultBaseUrlForSyncEndpoint(TAMBREL_DEFAULT_SYNC_ENDPOINT);
    return url;
}

// ---- The vault client ------------------------------------------------------------------------

EnvelopeCloudVault::EnvelopeCloudVault(std::unique_ptr<HttpClient> client, std::string baseUrl,
                                       WillowKeystore::Signer signer, const Clock& clock,
                                       int64_t timeoutMs)
    : m_client(std::move(client)),
      m_baseUrl(trimmedBaseUrl(baseUrl)),
      m_signer(std::move(signer)),
      m_clock(clock),
      m_timeoutMs(timeoutMs) {}

// Defined here because the header just forward-declares HttpClient, and the unique_ptr needs the
// full type to destroy it.
EnvelopeCloudVault::~EnvelopeCloudVault() = default;

// Leaves a null client behind, which each request checks for before it sends.
void EnvelopeCloudVault::close() { m_client.reset(); }

// Touches no HTTP client, so signing still works after close(). The parts must be the ones the
// vault will rebuild from the request, in the same order.
QCoro::Task<std::vector<std::pair<std::string, std::string>>> EnvelopeCloudVault::signedHeaders(
    willow::WillowAddress address, std::string label, std::vector<base::Bytes> parts) {
    QCoro::Task<DomainSignature> signing =
        signDomainMessage(std::move(label), std::move(parts), address, m_signer, m_clock);
    const DomainSignature signature = co_await std::move(signing);
    co_return signedRequestHeaders(signature);
}

QCoro::Task<EnvelopeFetchResult> EnvelopeCloudVault::fetchEnvelopes(std::string locator) {
    EnvelopeFetchResult result;
    try {
        // Thrown inside the try block, so a closed client ends as a not-ok result like a failed
        // connection.
        if (!m_client) throw SocketError("the vault client is closed");
        HttpRequest request;
        request.method = "GET";
        request.url = m_baseUrl + "/" + locator;
        request.timeoutMs = m_timeoutMs;
        QCoro::Task<HttpResponse> sending = m_client->send(std::move(request));
        const HttpResponse response = co_await std::move(sending);

        // The untouched result is ok with no objects, so callers can tell an empty slot from a
        // failed read.
        if (response.status == 404) co_return result;
        // Exactly 200 is wanted here, whereas put and delete accept any 2xx: a 204 would count as
        // a failed fetch.
        if (response.status != 200) {
            log(LogLevel::Warning, kTag,
                std::string(kFetchWhere) + "HTTP " + std::to_string(response.status) + " for " +
                    locatorForLog(locator));
            result.ok = false;
            result.error = "the vault answered " + std::to_string(response.status);
            co_return result;
        }
        // The last argument turns off the parser's exceptions. Bad text gives a discarded value,
        // which the next line turns into an error of its own.
        const Json body = Json::parse(response.body, nullptr, false);
        if (body.is_discarded()) throw FormatError("the vault's answer is not JSON");
        if (!body.is_array()) co_return result;
        for (const Json& element : body) {
            // Elements that are not text are passed over without a log line.
            if (!element.is_string()) continue;
            // This inner try confines a bad entry to itself. Without it the outer handler would
            // throw away the good objects read before it and mark the whole fetch as failed.
            try {
                std::optional<base::Bytes> bytes = base64Decode(element.get<std::string>());
                if (!bytes) throw FormatError("entry is not base64");
                result.objects.push_back(parseEnvelopeObject(*bytes));
            } catch (const std::exception& e) {
                log(LogLevel::Warning, kTag,
                    std::string(kFetchWhere) + "skipping bad entry: " + e.what());
            }
        }
        co_return result;
    } catch (...) {
        // Entries may already have been added when a failure arrives; a not-ok result must not
        // carry part of a list.
        result.objects.clear();
        result.ok = false;
        result.error = redactLocator(errorMessage(std::current_exception()), locator);
    }
    log(LogLevel::Warning, kTag,
        std::string(kFetchWhere) + "best-effort fetch failed: " + result.error);
    co_return result;
}

QCoro::Task<void> EnvelopeCloudVault::putEnvelope(std::string locator, EnvelopeObject object,
                                                  willow::WillowAddress address) {
    // Encoded once, so that the bytes signed are the bytes sent.
    base::Bytes body = encodeEnvelopeObject(object);
    // Signing stands outside the try block below. A locked keystore therefore reaches the caller
    // as its own error and is not mistaken for a missing connection.
    QCoro::Task<std::vector<std::pair<std::string, std::string>>> signing =
        signedHeaders(address, std::string(kVaultPutLabel), {base::to_bytes(locator), body});
    std::vector<std::pair<std::string, std::string>> headers = co_await std::move(signing);

    HttpRequest request;
    request.method = "PUT";
    request.url = m_baseUrl + "/" + locator;
    request.headers.emplace_back("Content-Type", "application/octet-stream");
    request.headers.insert(request.headers.end(), headers.begin(), headers.end());
    request.body = base::to_string(body);
    request.timeoutMs = m_timeoutMs;

    std::optional<HttpResponse> response;
    try {
        if (!m_client) throw SocketError("the vault client is closed");
        QCoro::Task<HttpResponse> sending = m_client->send(std::move(request));
        response = co_await std::move(sending);
    } catch (...) {
        log(LogLevel::Warning, kTag,
            "EnvelopeCloudVault.putEnvelope: " +
                redactLocator(errorMessage(std::current_exception()), locator));
        response.reset();
    }
    // An empty response means that sending or waiting threw. The cause is in the log by now, and
    // the caller gets a class that says no answer came.
    if (!response) throw VaultPutUnreachable();
    if (isSuccess(response->status)) co_return;
    // The status and the vault's body are for the log; the screens get a sentence.
    log(LogLevel::Warning, kTag,
        "EnvelopeCloudVault.putEnvelope: the vault answered " + std::to_string(response->status));
    // Kept apart from a refusal because the fault lies with the vault and not with the request, so
    // a caller can file the same object again later.
    if (response->status >= 500 && response->status <= 599) {
        throw VaultPutServerFailure(response->status);
    }
    // The vault's 401 text decides the sentence: "clock skew too large" contains "clock", so the
    // user is told to correct the time. A 401 without that word falls through to the general
    // refusal.
    if (response->status == 401 && response->body.find("clock") != std::string::npos) {
        throw VaultPutRefused(
            QStringLiteral("Recovery key upload failed: this device's date and time look wrong. "
                           "Correct them in Settings and try again."),
            response->status);
    }
    throw VaultPutRefused(QStringLiteral("The recovery vault turned the recovery key down, so "
                                         "it isn't saved online. Try again later, and let us "
                                         "know if it keeps happening."),
                          response->status);
}

QCoro::Task<void> EnvelopeCloudVault::deleteEnvelope(std::string locator,
                                                     std::string credentialIdB64Url,
                                                     willow::WillowAddress address) {
    std::vector<std::pair<std::string, std::string>> headers;
    // An optional rather than a plain string, so that an exception with an empty message still
    // counts as a failure.
    std::optional<std::string> signFailure;
    try {
        // The decoded bytes are signed, while the path below carries the text as given. Decoding
        // first also stops a malformed id before anything is sent.
        std::optional<base::Bytes> credentialId = base64UrlDecode(credentialIdB64Url);
        if (!credentialId) throw FormatError("credential id is not base64url");
        QCoro::Task<std::vector<std::pair<std::string, std::string>>> signing = signedHeaders(
            address, std::string(kVaultDeleteLabel), {base::to_bytes(locator), *credentialId});
        headers = co_await std::move(signing);
    } catch (...) {
        signFailure = errorMessage(std::current_exception());
    }
    // Unlike in putEnvelope, a signing failure is wrapped, so callers have one exception class to
    // handle for a delete.
    if (signFailure) throw VaultDeleteException("could not sign the delete: " + *signFailure);

    HttpRequest request;
    request.method = "DELETE";
    request.url = m_baseUrl + "/" + locator + "/" + credentialIdB64Url;
    request.headers = std::move(headers);
    request.timeoutMs = m_timeoutMs;

    std::optional<HttpResponse> response;
    std::string sendFailure;
    try {
        if (!m_client) throw SocketError("the vault client is closed");
        QCoro::Task<HttpResponse> sending = m_client->send(std::move(request));
        response = co_await std::move(sending);
    } catch (...) {
        sendFailure = redactLocator(errorMessage(std::current_exception()), locator);
    }
    if (!response) throw VaultDeleteException(sendFailure);
    // A 404 means that the envelope is already gone, which is the state the caller asked for.
    // Repeating a delete therefore succeeds.
    if (isSuccess(response->status) || response->status == 404) co_return;
    throw VaultDeleteException("the vault answered " + std::to_string(response->status));
}

// ---- Factory ---------------------------------------------------------------------------------

namespace {

// The returned function keeps a pointer to the container and not the values read from it, which is
// why settings are looked up at each call.
EnvelopeCloudVaultFactory buildVaultFactory(state::Ref& ref) {
    state::Container* container = &ref.container();
    return [container]() {
        // Order of choice: the address named by the provider, then the vault's own override, then
        // the one derived from the sync endpoint, which falls back to the built-in one.
        std::string baseUrl = defaultEnvelopeVaultBaseUrl();
        // A named address wins outright: the preferences are not read. One that trims to nothing
        // is ignored.
        if (const std::optional<std::string> named = container->read(restoreVaultBaseUrlProvider);
            named && !trimmedBaseUrl(*named).empty()) {
            return std::make_unique<EnvelopeCloudVault>(makeHttpClient(*container),
                                                        trimmedBaseUrl(*named),
                                                        WillowKeystore::signer(*container));
        }
        // The base URL is replaced step by step. If the second lookup throws, the address already
        // derived from the sync endpoint stays in force; if reading the preferences throws, the
        // default does.
        try {
            if (PreferenceStore* preferences = container->read(preferenceStoreProvider)) {
                // The vault lives beside the configured sync endpoint unless it has its own.
                baseUrl = vaultBaseUrlForSyncEndpoint(configuredSyncEndpoint(preferences));
                if (std::optional<std::string> stored =
                        unlockedOverride(*preferences, kVaultBaseUrlOverrideKey)) {
                    baseUrl = *stored;
                }
            }
        } catch (...) {
            // No preferences open, or a value of another type: no override.
        }
        return std::make_unique<EnvelopeCloudVault>(makeHttpClient(*container), baseUrl,
                                                    WillowKeystore::signer(*container));
    };
}

}  // namespace

const state::Provider<EnvelopeCloudVaultFactory> envelopeCloudVaultFactoryProvider{
    "envelopeCloudVaultFactoryProvider", buildVaultFactory};

// Starts without a value, so the factory goes by the preferences until an address is set here.
const state::NotifierProvider<state::SimpleValueNotifier<std::optional<std::string>>>
    restoreVaultBaseUrlProvider = state::simpleValueProvider<std::optional<std::string>>(
        "restoreVaultBaseUrlProvider", std::nullopt);

}  // namespace tambrel::keys
