#include "services/pluralsync/pluralsync_account.h"

#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <cmath>
#include <exception>
#include <utility>

#include "core/async/task_helpers.h"
#include "core/json.h"
#include "core/log.h"
#include "core/net/api_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/text.h"
#include "online/integration_secrets.h"
#include "pluralkit/pk_api_client.h"

#ifndef TAMBREL_PLURALSYNC_DEFAULT_HOST
#define TAMBREL_PLURALSYNC_DEFAULT_HOST "pluralsync.app"
#endif

namespace tambrel::services {

namespace {

constexpr std::string_view kTag = "PluralSync";
constexpr size_t kShortBodyChars = 200;

std::string trimmedText(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return std::string(text.substr(first, last - first + 1));
}

PreferenceStore* preferencesOf(state::Container& container) {
    try {
        return container.read(preferenceStoreProvider);
    } catch (...) {
        return nullptr;  // no preferences file: every setting reads as absent
    }
}

std::optional<std::string> storedText(state::Container& container, std::string_view key) {
    const PreferenceStore* prefs = preferencesOf(container);
    if (prefs == nullptr) return std::nullopt;
    try {
        auto value = prefs->getString(std::string(key));
        if (value && value->empty()) return std::nullopt;
        return value;
    } catch (...) {
        return std::nullopt;  // a value of another type counts as absent
    }
}

bool storedBool(state::Container& container, std::string_view key) {
    const PreferenceStore* prefs = preferencesOf(container);
    if (prefs == nullptr) return false;
    try {
        return prefs->getBool(std::string(key)).value_or(false);
    } catch (...) {
        return false;
    }
}

// The card shows a host's problem as it stands, so it comes from the application's translation.
std::string hostProblem(const char* text, const std::string& example = {}) {
    QString sentence = QCoreApplication::translate("PluralSyncHost", text);
    if (!example.empty()) sentence = sentence.arg(toQString(example));
    return sentence.toStdString();
}

// The failure's type as log lines name it, never its message.
std::string failureTypeName(const std::exception_ptr& error) {
    const std::string described = describeException(error);
    const auto colon = described.find(": ");
    return colon == std::string::npos ? described : described.substr(0, colon);
}

}  // namespace

PluralSyncError::PluralSyncError(std::string code, std::string message)
    : Error("PluralSyncError(" + code + "): " + message),
      m_code(std::move(code)),
      m_message(std::move(message)) {}

std::string defaultPluralSyncHost() {
    const std::string host = TAMBREL_PLURALSYNC_DEFAULT_HOST;
    return host.empty() ? std::string("pluralsync.app") : host;
}

std::string normalizePluralSyncHost(std::string_view host) {
    std::string text = trimmedText(host);
    for (const std::string_view scheme :
         {std::string_view("http://"), std::string_view("https://")}) {
        if (text.starts_with(scheme)) {
            text.erase(0, scheme.size());
            break;
        }
    }
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

std::optional<std::string> pluralSyncHostProblem(std::string_view host) {
    const std::string bare = normalizePluralSyncHost(host);
    if (bare.empty()) {
        return hostProblem(QT_TRANSLATE_NOOP("PluralSyncHost", "Enter the server's host name."));
    }
    for (const char c : bare) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= ' ' || u == 0x7f) {
            return hostProblem(
                QT_TRANSLATE_NOOP("PluralSyncHost", "The server host can't contain spaces."));
        }
        if (c == '/' || c == '?' || c == '#' || c == '\\') {
            return hostProblem(QT_TRANSLATE_NOOP(
                "PluralSyncHost", "Enter only the server's host name, without a path."));
        }
        if (c == '@') {
            return hostProblem(QT_TRANSLATE_NOOP(
                "PluralSyncHost", "Enter only the server's host name, without a user name."));
        }
    }
    // host[:port], the host possibly a bracketed IPv6 address.
    std::string name = bare;
    std::string port;
    const auto closing = bare.rfind(']');
    const auto colon = bare.rfind(':');
    if (colon != std::string::npos && (closing == std::string::npos || colon > closing)) {
        name = bare.substr(0, colon);
        port = bare.substr(colon + 1);
        if (port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) < 1 ||
            std::stoi(port) > 65535) {
            return hostProblem(QT_TRANSLATE_NOOP(
                "PluralSyncHost", "The port after \":\" must be a number from 1 to 65535."));
        }
    }
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(toQString(name), QUrl::StrictMode);
    if (name.empty() || !url.isValid() || url.host().isEmpty()) {
        return hostProblem(
            QT_TRANSLATE_NOOP("PluralSyncHost",
                              "That isn't a server host name. Enter something like %1."),
            defaultPluralSyncHost());
    }
    return std::nullopt;
}

std::string pluralSyncUrl(std::string_view scheme, std::string_view host, std::string_view path) {
    if (const auto problem = pluralSyncHostProblem(host)) throw ArgumentError(*problem);
    const std::string bare = normalizePluralSyncHost(host);
    std::string name = bare;
    int port = -1;
    const auto closing = bare.rfind(']');
    const auto colon = bare.rfind(':');
    if (colon != std::string::npos && (closing == std::string::npos || colon > closing)) {
        name = bare.substr(0, colon);
        port = std::stoi(bare.substr(colon + 1));
    }
    QUrl url;
    url.setScheme(toQString(scheme));
    url.setHost(toQString(name), QUrl::StrictMode);
    if (port != -1) url.setPort(port);
    url.setPath(toQString(path));
    return url.toString(QUrl::FullyEncoded).toStdString();
}

std::string shortenErrorBody(std::string_view body) {
    const QString text = toQString(body);
    const QList<uint> points = text.toUcs4();
    if (points.size() <= static_cast<qsizetype>(kShortBodyChars)) return std::string(body);
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()),
                             static_cast<qsizetype>(kShortBodyChars))
               .toStdString() +
           "\u2026";
}

bool jwtExpiresWithin(std::string_view jwt, int64_t nowMs, int64_t marginMs) {
    const QList<QByteArray> parts =
        QByteArray(jwt.data(), static_cast<qsizetype>(jwt.size())).split('.');
    if (parts.size() != 3) return false;
    QByteArray payload = parts[1];
    while (payload.size() % 4 != 0) payload.append('=');
    const auto decoded = QByteArray::fromBase64Encoding(
        payload, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return false;
    Json claims;
    try {
        claims = parseJson(decoded.decoded.toStdString());
    } catch (...) {
        return false;
    }
    if (!claims.is_object()) return false;
    const auto exp = claims.find("exp");
    if (exp == claims.end() || !exp->is_number()) return false;
    const int64_t nowSeconds = (nowMs + marginMs) / 1000;
    if (exp->is_number_float()) return static_cast<double>(nowSeconds) >= exp->get<double>();
    if (exp->is_number_unsigned()) {
        return nowSeconds >= 0 && static_cast<uint64_t>(nowSeconds) >= exp->get<uint64_t>();
    }
    return nowSeconds >= exp->get<int64_t>();
}

PluralSyncClient::PluralSyncClient(std::string_view host, std::unique_ptr<HttpClient> http)
    : m_host(normalizePluralSyncHost(host)), m_http(std::move(http)) {}

std::string PluralSyncClient::loginUrl() const {
    return pluralSyncUrl("https", m_host, "/api/user/login");
}

QCoro::Task<std::string> PluralSyncClient::login(std::string email, std::string password) {
    if (!m_http) throw StateError(QStringLiteral("the PluralSync client is closed"));
    HttpRequest request;
    request.method = "POST";
    request.url = loginUrl();
    request.headers = {{"Content-Type", "application/json"},
                       {"Accept", "application/json"},
                       {"User-Agent", pluralkit::pkUserAgent()}};
    request.body = toJsonText(Json{{"email", std::move(email)}, {"password", std::move(password)}});
    auto sending = m_http->send(std::move(request));
    const HttpResponse response = co_await std::move(sending);
    if (response.status == 403) {
        throw PluralSyncError("invalid_credentials", shortenErrorBody(response.body));
    }
    if (response.status != 200) {
        throw PluralSyncError("http_" + std::to_string(response.status),
                              shortenErrorBody(response.body));
    }
    const Json body = parseJson(response.body);
    if (body.is_string()) co_return body.get<std::string>();
    if (body.is_object()) {
        const auto inner = body.find("inner");
        if (inner != body.end() && inner->is_string()) co_return inner->get<std::string>();
    }
    throw PluralSyncError("bad_response", "Unexpected login response shape");
}

// ---- Storage ------------------------------------------------------------------------------------

namespace pluralsync_store {

QCoro::Task<std::optional<std::string>> readSecret(state::Container& container,
                                                   std::string_view key) {
    const auto secrets = container.read(online::integrationSecretsProvider);
    if (!secrets) co_return std::nullopt;
    auto reading = secrets->tokens.read(std::string(key));
    std::optional<std::string> value = co_await std::move(reading);
    if (value && value->empty()) value.reset();
    co_return value;
}

QCoro::Task<void> writeSecret(state::Container& container, std::string_view key,
                              std::string value) {
    const auto secrets = container.read(online::integrationSecretsProvider);
    if (!secrets) throw StateError(QStringLiteral("secure storage is not available"));
    auto writing = secrets->tokens.write(std::string(key), std::move(value));
    co_await std::move(writing);
}

QCoro::Task<void> removeSecret(state::Container& container, std::string_view key) {
    const auto secrets = container.read(online::integrationSecretsProvider);
    if (!secrets) co_return;
    auto removing = secrets->tokens.remove(std::string(key));
    co_await std::move(removing);
}

void noteSecretsChanged(state::Container& container) {
    if (const auto secrets = container.read(online::integrationSecretsProvider)) {
        secrets->ledger.notifySecretsChanged();
    }
}

}  // namespace pluralsync_store

// ---- Providers ----------------------------------------------------------------------------------

const state::AsyncProvider<bool> pluralSyncEnabledProvider{
    "pluralSyncEnabledProvider", [](state::Ref ref) -> QCoro::Task<bool> {
        co_return storedBool(ref.container(), kPluralSyncEnabledKey);
    }};

const state::AsyncProvider<std::string> pluralSyncHostProvider{
    "pluralSyncHostProvider", [](state::Ref ref) -> QCoro::Task<std::string> {
        co_return storedText(ref.container(), kPluralSyncHostKey).value_or(defaultPluralSyncHost());
    }};

const state::AsyncProvider<std::optional<std::string>> pluralSyncEmailProvider{
    "pluralSyncEmailProvider", [](state::Ref ref) -> QCoro::Task<std::optional<std::string>> {
        co_return storedText(ref.container(), kPluralSyncEmailKey);
    }};

const state::AsyncProvider<std::optional<std::string>> pluralSyncJwtProvider{
    "pluralSyncJwtProvider", [](state::Ref ref) -> QCoro::Task<std::optional<std::string>> {
        auto reading = pluralsync_store::readSecret(ref.container(), kPluralSyncJwtKey);
        co_return co_await std::move(reading);
    }};

const state::AsyncProvider<bool> pluralSyncHasPasswordProvider{
    "pluralSyncHasPasswordProvider", [](state::Ref ref) -> QCoro::Task<bool> {
        auto reading = pluralsync_store::readSecret(ref.container(), kPluralSyncPasswordKey);
        const auto password = co_await std::move(reading);
        co_return password.has_value();
    }};

const state::AsyncProvider<bool> pluralSyncReadyProvider{
    "pluralSyncReadyProvider", [](state::Ref ref) -> QCoro::Task<bool> {
        ref.watch(pluralSyncEnabledProvider);
        ref.watch(pluralSyncEmailProvider);
        ref.watch(pluralSyncJwtProvider);
        auto enabling = ref.future(pluralSyncEnabledProvider);
        if (!co_await std::move(enabling)) co_return false;
        auto emailing = ref.future(pluralSyncEmailProvider);
        const auto email = co_await std::move(emailing);
        auto jwting = ref.future(pluralSyncJwtProvider);
        const auto jwt = co_await std::move(jwting);
        co_return email.has_value() && jwt.has_value();
    }};

void invalidatePluralSyncProviders(state::Container& container) {
    container.invalidate(pluralSyncEnabledProvider);
    container.invalidate(pluralSyncHostProvider);
    container.invalidate(pluralSyncEmailProvider);
    container.invalidate(pluralSyncJwtProvider);
    container.invalidate(pluralSyncHasPasswordProvider);
    container.invalidate(pluralSyncReadyProvider);
}

void addPluralSyncSecretsRefresh(state::Container& owner) {
    online::addIntegrationRefresh(owner, {"pluralsync",
                                          {"pluralsync"},
                                          [](state::Container& container,
                                             const online::SecretsApplied&) -> QCoro::Task<void> {
                                              invalidatePluralSyncProviders(container);
                                              co_return;
                                          }});
}

// ---- Signing in again ---------------------------------------------------------------------------

QCoro::Task<std::optional<std::string>> signInAgainWithStoredPassword(state::Container& container,
                                                                      std::string email,
                                                                      std::string host) {
    if (email.empty() || host.empty()) co_return std::nullopt;
    auto reading = pluralsync_store::readSecret(container, kPluralSyncPasswordKey);
    const std::optional<std::string> password = co_await std::move(reading);
    if (!password) co_return std::nullopt;
    ClosingApiClient<PluralSyncClient> client(
        std::make_unique<PluralSyncClient>(host, makeHttpClient(container)));
    std::exception_ptr failure;
    std::optional<std::string> jwt;
    try {
        auto login = client.client->login(email, *password);
        jwt = co_await std::move(login);
        auto storing = pluralsync_store::writeSecret(container, kPluralSyncJwtKey, *jwt);
        co_await std::move(storing);
    } catch (const PluralSyncError& error) {
        if (error.code() == "invalid_credentials") {
            failure = std::current_exception();
        } else {
            log(kTag, "signing in again failed: " + error.code());
            co_return std::nullopt;
        }
    } catch (...) {
        log(kTag, "signing in again failed: " + failureTypeName(std::current_exception()));
        co_return std::nullopt;
    }
    if (failure) {
        // A refused password is never tried again.
        try {
            auto removing = pluralsync_store::removeSecret(container, kPluralSyncPasswordKey);
            co_await std::move(removing);
        } catch (...) {
            log(kTag, "the refused password could not be deleted: " +
                          failureTypeName(std::current_exception()));
        }
        log(kTag, "signing in again failed: invalid_credentials");
        co_return std::nullopt;
    }
    co_return jwt;
}

QCoro::Task<std::optional<std::string>> reloginPluralSync(state::Container& container) {
    auto hosting = container.future(pluralSyncHostProvider);
    const std::string host = co_await std::move(hosting);
    auto emailing = container.future(pluralSyncEmailProvider);
    const std::string email = (co_await std::move(emailing)).value_or("");
    auto signing = signInAgainWithStoredPassword(container, email, host);
    const std::optional<std::string> jwt = co_await std::move(signing);
    container.invalidate(pluralSyncHasPasswordProvider);
    if (jwt) {
        pluralsync_store::noteSecretsChanged(container);
        container.invalidate(pluralSyncJwtProvider);
        container.invalidate(pluralSyncReadyProvider);
    }
    co_return jwt;
}

}  // namespace tambrel::services
