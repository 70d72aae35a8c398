/*
 * Builds the rows of the developer endpoint overrides, stores an edited address and words the
 * banner that tells which overrides are in use. The row list is the shared base: currentOverride
 * reads a row's key through unlockedOverride, and the banner walks the same list. A new address
 * passes checkOverrideUrl before the preference store is touched. PluralKit stands apart in the
 * banner, because the address its clients use can differ from the stored one until a restart.
 */
#include "devmode/ui/endpoint_overrides.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QStringList>

#include "companion_bot/tallowquill_instance.h"
#include "core/errors.h"
#include "core/preferences/preference_store.h"
#include "keys/envelope_cloud_vault.h"
#include "pluralkit/pk_api_client.h"

namespace tambrel::devmode::ui {

namespace {

// Free functions have no class to take a translation context from, so it is named by hand. The
// marks in rowName carry the same context; if the two part, those names are no longer found and
// show untranslated.
QString tr(const char* text) {
    return QCoreApplication::translate("tambrel::devmode::ui::EndpointOverrides", text);
}

std::string syncHost() {
    // The sync host's own address: its scheme turned to https and without the socket's path.
    const std::string vault = keys::defaultEnvelopeVaultBaseUrl();
    const auto scheme = vault.find("://");
    // The search starts behind the three characters of the separator. In an https address the
    // separator is found at 5, so the search starts at 8 and cannot stop at the separator's own
    // slashes.
    const auto path = scheme == std::string::npos ? std::string::npos : vault.find('/', scheme + 3);
    // npos stands for a missing scheme as well as a missing path; in both cases the address is
    // returned whole.
    return path == std::string::npos ? vault : vault.substr(0, path);
}

std::string builtInBase(fronts::TallowquillInstanceId id) {
    return companion_bot::tallowquillInstanceFor(id, nullptr).builtInBaseUrl;
}

// Returns source text, not translated text: overrideBannerText passes it through tr when it builds
// the sentence. The marks only make the strings known to the translation tools. A new enum value
// needs a case here, or the banner lists an empty name.
const char* rowName(EndpointOverride kind) {
    switch (kind) {
        case EndpointOverride::PluralKit:
            return QT_TRANSLATE_NOOP("tambrel::devmode::ui::EndpointOverrides", "PluralKit");
        case EndpointOverride::Tallowquill:
            return "Tallowquill";
        case EndpointOverride::Mossvane:
            return "Mossvane";
        case EndpointOverride::WakeRelay:
            return QT_TRANSLATE_NOOP("tambrel::devmode::ui::EndpointOverrides", "Dispatch relay");
        case EndpointOverride::Vault:
            return QT_TRANSLATE_NOOP("tambrel::devmode::ui::EndpointOverrides", "Identity vault");
    }
    return "";
}

}  // namespace

std::vector<EndpointOverrideRow> endpointOverrideRows() {
    using fronts::TallowquillInstanceId;
    // Both placeholders stay open here and are filled for each companion row with the service's
    // name and an example address, so one translated sentence serves two rows.
    const QString companionHelp = tr(
        "Points every %1 API call, including sign-in and sync, at a custom server. Full base URL, "
        "e.g. %2. Leave blank for the default. Re-link after changing hosts.");
    return {
        {EndpointOverride::PluralKit, "wizmode.pk_base_url_override", tr("PK base URL override"),
         tr("Points every PluralKit API call (connect, sync, member/group edits, switches) at a "
            "custom server instead of the public PluralKit API. Full base URL including the "
            "version path, e.g. http://127.0.0.1:8085/v2. Leave blank for the default."),
         pluralkit::defaultPkBaseUrl(), true},
        {EndpointOverride::Tallowquill, companion_bot::kTallowquillBaseUrlOverrideKey,
         tr("%1 base URL override").arg(QStringLiteral("Tallowquill")),
         companionHelp.arg(QStringLiteral("Tallowquill"),
                           QStringLiteral("http://127.0.0.1:18120/upstream")),
         builtInBase(TallowquillInstanceId::Upstream), false},
        {EndpointOverride::Mossvane, companion_bot::kMossvaneBaseUrlOverrideKey,
         tr("%1 base URL override").arg(QStringLiteral("Mossvane")),
         companionHelp.arg(QStringLiteral("Mossvane"),
                           QStringLiteral("http://127.0.0.1:18120/mossvane")),
         builtInBase(TallowquillInstanceId::MossVane), false},
        {EndpointOverride::WakeRelay, "wizmode.wake_base_url_override",
         tr("Dispatch relay override"),
         tr("Points the PK-dispatch wake relay (subscribe/confirm/unsubscribe and the held-open "
            "wake socket) at a custom relay instead of the sync host. Full base URL including "
            "the scheme, e.g. http://127.0.0.1:8787; the socket derives from it (http→ws, "
            "https→wss). Leave blank for the default."),
         syncHost(), true},
        {EndpointOverride::Vault, keys::kVaultBaseUrlOverrideKey, tr("Identity vault override"),
         tr("Points the identity-recovery cloud vault (password/passkey/recovery-phrase envelope "
            "backup, used by \"Protect this system\") at a custom sync server instead of the "
            "built-in vault endpoint. Full base URL including the /vault/envelope path, e.g. "
            "http://127.0.0.1:18100/vault/envelope. Leave blank for the default."),
         syncHost(), true},
    };
}

std::optional<std::string> currentOverride(const PreferenceStore& preferences,
                                           const EndpointOverrideRow& row) {
    return unlockedOverride(preferences, row.key);
}

QString overrideSubtitle(const EndpointOverrideRow& row,
                         const std::optional<std::string>& current) {
    if (current) return QString::fromStdString(*current);
    QString text = tr("default: %1").arg(QString::fromStdString(row.fallback));
    if (row.tapToOverride) text += tr(" (tap to override)");
    return text;
}

QString overrideRefusal(OverrideUrlProblem problem) {
    switch (problem) {
        case OverrideUrlProblem::None:
            return {};
        case OverrideUrlProblem::NotAUrl:
            return tr("That is not a web address — enter a full base URL starting with https://.");
        case OverrideUrlProblem::NotSecure:
            return tr(
                "Plain http is only allowed to this computer (localhost or 127.0.0.1) — use "
                "https:// for any other server.");
        case OverrideUrlProblem::WrongScheme:
            return tr("Only https:// addresses can be used — change the start of the address.");
        case OverrideUrlProblem::HasCredentials:
            return tr(
                "The address holds a user name or password — remove it; sign in through "
                "the app instead.");
    }
    return {};
}

// Key and text are taken by value because the coroutine keeps its own copies while it waits for
// the disk. The store is only referenced and must outlive the task.
QCoro::Task<void> saveEndpointOverride(PreferenceStore& preferences, std::string key,
                                       QString text) {
    const OverrideUrlCheck check = checkOverrideUrl(text.toStdString());
    // Thrown inside a coroutine, the refusal reaches the caller when it awaits the task, not at
    // the call itself.
    if (!check.accepted()) throw ArgumentError(overrideRefusal(check.problem));
    // The store changes its memory at once; a file it could not write would lose the change at
    // the next start without a word.
    if (!check.url) {
        // Accepted but without a url means that the field was blank: the key is removed, so the
        // built-in address applies again.
        QCoro::Task<bool> removing = preferences.remove(key);
        if (!co_await std::move(removing)) {
            throw Error(
                tr("The default address is in use now, but the settings file could not be "
                   "written, so the old address returns after a restart. Check that the disk "
                   "has room, then clear it again."));
        }
        co_return;
    }
    QCoro::Task<bool> writing = preferences.setString(key, *check.url);
    if (!co_await std::move(writing)) {
        throw Error(
            tr("The address is in use now, but the settings file could not be written, so it "
               "is gone after a restart. Check that the disk has room, then save it again."));
    }
}

// Collects names and two flags in one walk over the rows, then joins up to three sentences: what
// is in use, what waits for a restart, and what happens to the sign-ins.
QString overrideBannerText(const PreferenceStore& preferences,
                           const std::optional<std::string>& pkBaseInUse) {
    QStringList names;
    bool signIns = false;
    // PluralKit's clients and the host their tokens are bound to are chosen once, at start: a
    // PluralKit address set or cleared since then is not in use until the next start.
    bool pkPending = false;
    std::optional<std::string> pkStored;
    for (const EndpointOverrideRow& row : endpointOverrideRows()) {
        std::optional<std::string> current = currentOverride(preferences, row);
        if (row.kind == EndpointOverride::PluralKit) {
            pkStored = current;
            if (pkBaseInUse) {
                // An address in use that equals the built-in one counts as no override. With the
                // built-in address in use and a stored one waiting, current is empty and pkStored
                // is set, so the row is pending but not named. With an override in use whose key
                // was cleared, it is named and pending.
                current = *pkBaseInUse == row.fallback ? std::nullopt : pkBaseInUse;
                pkPending = current != pkStored;
            }
            // Asked before the skip below, so that a PluralKit address that is only stored, or
            // only still in use, also brings the sentence about sign-ins.
            signIns = signIns || current || pkStored;
        }
        if (!current) continue;
        names << tr(rowName(row.kind));
        signIns = signIns || row.kind == EndpointOverride::Tallowquill ||
                  row.kind == EndpointOverride::Mossvane;
    }
    // The sync server has no row in endpointOverrideRows, so its key is asked for apart from the
    // loop.
    if (unlockedOverride(preferences, keys::kSyncEndpointSettingKey)) names << tr("Sync server");
    // Having no names is not enough to stay silent: a PluralKit address waiting for the restart
    // has no name in the list yet and still has to be told.
    if (names.isEmpty() && !pkPending) return {};
    QStringList sentences;
    if (!names.isEmpty()) {
        sentences << tr("Developer endpoints in use: %1 — clear them on the wizmode page.")
                         .arg(names.join(QStringLiteral(", ")));
    }
    if (pkPending) {
        sentences << (pkStored ? tr("The PluralKit address you set takes effect when Tambrel "
                                    "restarts; until then PluralKit is reached as before.")
                               : tr("PluralKit goes back to its built-in server when Tambrel "
                                    "restarts; until then it is reached as before."));
    }
    // Each token goes only to the host that gave it: say so, or a held-back sign-in would look
    // like a lost one.
    if (signIns) {
        sentences << tr(
            "Your sign-ins with the built-in servers are kept but not sent to a "
            "developer server: sign in there to use it.");
    }
    return sentences.join(QLatin1Char(' '));
}

}  // namespace tambrel::devmode::ui
