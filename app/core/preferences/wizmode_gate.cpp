/*
 * Decides whether a stored address may replace a built-in server, and which secure key holds the
 * tokens of a given server. unlockedOverride asks for the unlock flag first, then reads the stored
 * text and passes it through checkOverrideUrl; a locked gate, a value of another type and a
 * refused address all end as no override. hostBoundKey stands apart from that path: it reads no
 * preferences and compares two base URLs as text.
 */
#include "core/preferences/wizmode_gate.h"

#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtNetwork/QHostAddress>
#include <cctype>

#include "core/preferences/preference_store.h"

namespace tambrel {

namespace {

std::string_view trimmed(std::string_view t) {
    // The cast is needed because std::isspace is undefined for a negative char, which a byte of
    // UTF-8 text can be.
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front())) != 0) {
        t.remove_prefix(1);
    }
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back())) != 0) {
        t.remove_suffix(1);
    }
    return t;
}

}  // namespace

bool isLoopbackHost(std::string_view host) {
    const QString h = QString::fromUtf8(host.data(), static_cast<qsizetype>(host.size()));
    if (h.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    QString bare = h;
    // QHostAddress parses a bare IPv6 address, so "[::1]" is tried as "::1".
    if (bare.startsWith(QLatin1Char('[')) && bare.endsWith(QLatin1Char(']'))) {
        bare = bare.mid(1, bare.size() - 2);
    }
    QHostAddress address;
    // Parses literals only and looks up no name: "127.0.0.1.evil.test" is no address and so no
    // loopback, whatever it resolves to.
    return address.setAddress(bare) && address.isLoopback();
}

OverrideUrlCheck checkOverrideUrl(std::string_view text) {
    std::string_view t = trimmed(text);
    if (!t.empty() && t.back() == '/') t.remove_suffix(1);
    OverrideUrlCheck check;
    if (t.empty()) return check;
    // Set before the checks, so a refused address is returned too; callers must ask accepted()
    // before using url.
    check.url = std::string(t);
    const QUrl url(QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size())),
                   QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || url.scheme().isEmpty()) {
        check.problem = OverrideUrlProblem::NotAUrl;
        return check;
    }
    if (!url.userInfo().isEmpty()) {
        check.problem = OverrideUrlProblem::HasCredentials;
        return check;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https") || scheme == QLatin1String("wss")) return check;
    if (scheme == QLatin1String("http") || scheme == QLatin1String("ws")) {
        // Plain text only to this machine: nothing leaves it unencrypted.
        if (!isLoopbackHost(url.host().toStdString())) check.problem = OverrideUrlProblem::NotSecure;
        return check;
    }
    check.problem = OverrideUrlProblem::WrongScheme;
    return check;
}

bool wizmodeUnlockedIn(const PreferenceStore& preferences) {
    try {
        return preferences.getBool(kWizmodeUnlockedKey).value_or(false);
    } catch (...) {
        return false;  // a value of another type is no unlock
    }
}

std::optional<std::string> unlockedOverride(const PreferenceStore& preferences,
                                            const std::string& key) {
    if (!wizmodeUnlockedIn(preferences)) return std::nullopt;
    std::optional<std::string> stored;
    try {
        stored = preferences.getString(key);
    } catch (...) {
        return std::nullopt;  // a value of another type is no override
    }
    if (!stored) return std::nullopt;
    OverrideUrlCheck check = checkOverrideUrl(*stored);
    if (!check.accepted()) return std::nullopt;
    return check.url;
}

namespace {

std::string_view withoutTrailingSlash(std::string_view url) {
    url = trimmed(url);
    if (!url.empty() && url.back() == '/') url.remove_suffix(1);
    return url;
}

}  // namespace

bool isOtherHost(std::string_view baseUrl, std::string_view builtInBaseUrl) {
    return withoutTrailingSlash(baseUrl) != withoutTrailingSlash(builtInBaseUrl);
}

std::string hostBoundKey(std::string_view key, std::string_view baseUrl,
                         std::string_view builtInBaseUrl) {
    if (!isOtherHost(baseUrl, builtInBaseUrl)) return std::string(key);
    std::string bound(kHostBoundKeyPrefix);
    bound += withoutTrailingSlash(baseUrl);
    bound += "].";
    bound += key;
    return bound;
}

}  // namespace tambrel
