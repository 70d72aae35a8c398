/*
 * Turns what the providers hold about an integration into display text, and carries out its sync
 * and its disconnect by switching on the source. The reading functions treat a value that has not
 * loaded like one that is absent, so they never wait. A disconnect removes first, then writes the
 * ledger note for the sources that have one, then refreshes the token providers; an exception from
 * the removal therefore skips both later steps. A sync of a token or companion-bot source other
 * than PluralKit throws before calling its client when something it needs is missing.
 */
#include "import/integration_status.h"

#include <QtCore/QString>

#include "core/errors.h"
#include "core/log.h"
#include "core/text.h"
#include "fronts/pending_front_conflict.h"
#include "import/ampersand_system_import.h"
#include "import/integration_catalogue.h"
#include "import/integration_token_check.h"
#include "import/service_clients.h"
#include "import/service_imports.h"
#include "online/integration_secrets.h"
#include "pluralkit/front_sync_plan.h"
#include "pluralkit/front_sync_runner.h"
#include "pluralkit/pk_front_sync_now.h"
#include "pluralkit/pk_tokens.h"
#include "systems/system_registry.h"

namespace tambrel::importing {

namespace {

constexpr const char* kLogTag = "IntegrationSection";

// Folds every state without data into nullopt, so a caller cannot tell why the value is absent,
// only that there is none to use now.
template <typename T>
std::optional<T> loaded(state::Container& container, const state::AsyncProvider<T>& provider) {
    const state::AsyncValue<T> value = container.read(provider);
    if (!value.hasData()) return std::nullopt;
    return value.value();
}

// Two layers of optional are flattened here: the outer one says whether the provider has data, the
// inner one whether that data is a time. Both kinds of "no" come out as nullopt.
std::optional<int64_t> loadedTime(state::Container& container,
                                  const state::AsyncProvider<std::optional<int64_t>>& provider) {
    const auto time = loaded(container, provider);
    return time ? *time : std::nullopt;
}

// The companion-bot instance's name in stored keys and ledger slots.
std::string_view instanceName(IntegrationSource source) {
    // Every source other than MossVane gets "upstream", so call this only for the two
    // companion-bot sources. The result becomes part of the ledger name and must stay the same
    // between runs to match earlier entries.
    return source == IntegrationSource::MossVane ? "mossVane" : "upstream";
}

std::optional<graph::WillowAddress> activeAddressOf(state::Container& container) {
    try {
        return container.read(systems::systemRegistryProvider)->activeAddress();
    } catch (const std::exception&) {
        return std::nullopt;  // no registry in this container
    }
}

// The questions front sync left for the system, which only its PluralKit token could answer.
void dropPendingPkQuestions(state::Container& container, const graph::WillowAddress& address) {
    const std::optional<graph::WillowAddress> active = activeAddressOf(container);
    // The front conflict is always the active system's.
    if (active && *active == address)
        container.notifier(fronts::pendingFrontConflictProvider).clear();
    // The overwrite carries its own address, so it is compared directly and can be dropped for a
    // system that is not the active one. The conflict above has no address to compare, hence its
    // check against the active system.
    const auto overwrite = container.read(pluralkit::pendingPkOverwriteProvider);
    if (overwrite && overwrite->address == address) {
        // The value read above is passed along so that the clearing is tied to that very question
        // and not to whichever one is pending.
        container.notifier(pluralkit::pendingPkOverwriteProvider).clearIfHolds(*overwrite);
    }
}

// Trimming comes after the lookup because sectionStoredToken rejects only a truly empty string. A
// stored token of blanks alone passes there and becomes empty here, which the sync then treats as
// no token.
std::string storedTokenTrimmed(state::Container& container, IntegrationSource source) {
    return QString::fromStdString(sectionStoredToken(container, source).value_or(""))
        .trimmed()
        .toStdString();
}

}  // namespace

SyncAge syncAgeOf(int64_t nowMs, int64_t thenMs) {
    using Unit = SyncAge::Unit;
    // Integer division cuts toward zero at each step, so 59,999 ms is 59 s and still JustNow. A
    // negative difference stays negative or becomes 0, and the first test catches it before any
    // count is made from it.
    const int64_t seconds = (nowMs - thenMs) / 1000;
    if (seconds < 60) return {Unit::JustNow, 0};
    const int64_t minutes = seconds / 60;
    if (minutes < 60) return {Unit::Minutes, minutes};
    const int64_t hours = minutes / 60;
    if (hours < 24) return {Unit::Hours, hours};
    const int64_t days = hours / 24;
    if (days < 7) return {Unit::Days, days};
    // There is no larger unit, so the count of weeks grows without limit: 400 days give 400 / 7 =
    // 57.
    return {Unit::Weeks, days / 7};
}

std::string lastSyncText(int64_t nowMs, int64_t thenMs) {
    const SyncAge age = syncAgeOf(nowMs, thenMs);
    const std::string n = std::to_string(age.count);
    switch (age.unit) {
        case SyncAge::Unit::JustNow:
            return "just now";
        case SyncAge::Unit::Minutes:
            return n + " min ago";
        case SyncAge::Unit::Hours:
            return n + "h ago";
        case SyncAge::Unit::Days:
            return n + "d ago";
        case SyncAge::Unit::Weeks:
            // Weeks leaves the switch for the return below it, which gives the function a result
            // on every path.
            break;
    }
    return n + "w ago";
}

std::string shortenTokenForDisplay(std::string_view token) {
    // Counted in characters, not bytes, so a token is never cut inside one.
    const QList<uint> chars = QString::fromUtf8(token.data(), qsizetype(token.size())).toUcs4();
    // Nothing is clamped here: `from` and `count` must lie within `chars`. The length tests below
    // guarantee that, since n - 2 is reached only from 3 characters up and n - 4 only from 13 up.
    const auto part = [&chars](qsizetype from, qsizetype count) {
        return QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData() + from), count)
            .toStdString();
    };
    const qsizetype n = chars.size();
    if (n <= 2) return "..." + part(0, n);
    if (n <= 12) return "..." + part(n - 2, 2);
    // At 13 characters the two parts cover 6 + 4 = 10, so they cannot overlap and at least 3
    // characters stay hidden. Lowering the limit of 12 below 10 would let the parts meet and show
    // the whole token.
    return part(0, 6) + "..." + part(n - 4, 4);
}

// The labels are string literals, so the returned view stays valid for the life of the program.
// With no default case, a compiler can warn when a new source has no label.
std::string_view syncButtonLabel(IntegrationSource source) {
    switch (source) {
        case IntegrationSource::SimplyPlural:
            return "RE-IMPORT FROM SIMPLYPLURAL";
        case IntegrationSource::PluralKit:
            return "SYNC FRONT NOW";
        case IntegrationSource::TallowQuill:
        case IntegrationSource::MossVane:
            return "SYNC MEMBERS & FRONT";
        case IntegrationSource::Florality:
            return "RE-IMPORT FROM FLORALITY";
        case IntegrationSource::PluralSpace:
            return "RE-IMPORT FROM PLURALSPACE";
        case IntegrationSource::PluralStar:
        case IntegrationSource::Tupperbox:
        case IntegrationSource::Octocon:
        case IntegrationSource::Ampersand:
            return "IMPORT ANOTHER BACKUP";
    }
    return {};
}

std::optional<std::string> sectionStoredToken(state::Container& container,
                                              IntegrationSource source) {
    // The three providers share one type, so the switch only picks the address of one and the
    // checks for a missing value are written once below.
    const state::AsyncProvider<std::optional<std::string>>* provider = nullptr;
    switch (source) {
        case IntegrationSource::SimplyPlural:
            provider = &spApiTokenProvider;
            break;
        case IntegrationSource::PluralKit:
            provider = &pluralkit::pkApiTokenProvider;
            break;
        case IntegrationSource::Florality:
            provider = &florApiTokenProvider;
            break;
        default:
            return std::nullopt;
    }
    const auto token = loaded(container, *provider);
    // Three cases end as "no token": the provider has no data, its data is an empty optional, or
    // the string itself is empty. The order matters, because each test dereferences what the one
    // before it has proved present.
    if (!token || !*token || (*token)->empty()) return std::nullopt;
    return **token;
}

std::optional<int64_t> integrationLastTime(state::Container& container, IntegrationSource source) {
    switch (source) {
        case IntegrationSource::SimplyPlural:
            return loadedTime(container, lastSyncTimeProvider);
        case IntegrationSource::PluralKit:
            return loadedTime(container, pluralkit::pkLastSyncTimeProvider);
        case IntegrationSource::TallowQuill:
        case IntegrationSource::MossVane: {
            const CompanionBotLink link = container.read(companionBotLinkProvider);
            // The link's functions can be unset. Without this test, calling an empty one would
            // throw where the panel merely has no time to show.
            return link.lastPullTime ? link.lastPullTime(source) : std::nullopt;
        }
        case IntegrationSource::Florality:
            return loadedTime(container, florLastSyncTimeProvider);
        case IntegrationSource::PluralSpace:
            return std::nullopt;
        case IntegrationSource::PluralStar:
        case IntegrationSource::Tupperbox:
        case IntegrationSource::Octocon:
            // These three sources share a provider family that is keyed by the source's import
            // key. The key is read straight through the returned pointer, so a source listed here
            // needs an entry in the import source table.
            return loadedTime(container, portableLastImportTimeProvider(
                                             std::string(importSourceInfo(source)->key)));
        case IntegrationSource::Ampersand:
            return loadedTime(container, ampLastImportTimeProvider);
    }
    return std::nullopt;
}

// The name and key are taken by value because a coroutine keeps its parameters in its own frame:
// they survive a suspension even if the caller's strings are gone. The container is only
// referenced.
QCoro::Task<void> noteIntegrationDisconnect(state::Container& container, std::string name,
                                            std::optional<std::string> addressKey) {
    try {
        const auto secrets = container.read(online::integrationSecretsProvider);
        if (!secrets) co_return;
        // The ledger logs its own failures and never throws.
        auto noting = secrets->ledger.noteDisconnect(std::move(name), std::move(addressKey));
        co_await std::move(noting);
    } catch (...) {
        // The error ends here because the token or sign-in is already removed when this runs.
        // Passing it on would report a completed disconnect as failed and skip the provider
        // refresh that follows in disconnectIntegration.
        logError(kLogTag, "disconnect not noted: " + errorMessage(std::current_exception()));
    }
}

QCoro::Task<void> disconnectIntegration(state::Container& container, IntegrationSource source,
                                        std::optional<graph::WillowAddress> target) {
    switch (source) {
        case IntegrationSource::Ampersand: {
            auto forgetting = forgetAmpersandImport(container);
            co_await std::move(forgetting);
            break;
        }
        case IntegrationSource::PluralStar:
        case IntegrationSource::Tupperbox:
        case IntegrationSource::Octocon: {
            auto forgetting =
                forgetPortableImport(container, std::string(importSourceInfo(source)->key));
            co_await std::move(forgetting);
            break;
        }
        case IntegrationSource::PluralSpace:
            // Nothing is removed or noted for this source; control goes on to the refresh at the
            // end.
            break;
        case IntegrationSource::Florality: {
            auto removing = disconnectFlorality(container);
            co_await std::move(removing);
            auto noting = noteIntegrationDisconnect(container, "flor", std::nullopt);
            co_await std::move(noting);
            break;
        }
        case IntegrationSource::TallowQuill:
        case IntegrationSource::MossVane: {
            // The link is held in a local, which lives in the coroutine frame, so its function
            // object still exists while the task it returned is awaited.
            const CompanionBotLink link = container.read(companionBotLinkProvider);
            // Thrown before anything changes, so no disconnect is noted that did not take place.
            if (!link.disconnect)
                throw IntegrationClientMissingError(integrationCatalogue(source).name);
            auto revoking = link.disconnect(source);
            co_await std::move(revoking);
            // The ledger slot is built from a fixed prefix and the instance, for example
            // "tallowquill.mossVane", which keeps the two instances apart.
            auto noting = noteIntegrationDisconnect(
                container, "tallowquill." + std::string(instanceName(source)), std::nullopt);
            co_await std::move(noting);
            break;
        }
        case IntegrationSource::PluralKit: {
            // An explicit target wins over the active system. The address is settled once, before
            // the first await, so the removal, the dropped questions and the note all concern the
            // same system even if the active one changes meanwhile.
            const std::optional<graph::WillowAddress> address =
                target ? target : activeAddressOf(container);
            if (!address) break;
            auto removing = pluralkit::disconnectPkToken(container, *address);
            co_await std::move(removing);
            // Runs after the removal: if that throws, the token may still be there and the
            // questions stay open to be answered.
            dropPendingPkQuestions(container, *address);
            auto noting = noteIntegrationDisconnect(container, "pk", address->key());
            co_await std::move(noting);
            break;
        }
        case IntegrationSource::SimplyPlural: {
            auto removing = disconnectSimplyPlural(container);
            co_await std::move(removing);
            auto noting = noteIntegrationDisconnect(container, "sp", std::nullopt);
            co_await std::move(noting);
            break;
        }
    }
    // All of these are invalidated whatever the source was, including when no PluralKit address
    // was found, so that later reads do not return a value from before the disconnect.
    container.invalidate(pluralkit::pkApiTokenProvider);
    container.invalidate(spApiTokenProvider);
    container.invalidate(florApiTokenProvider);
    container.invalidate(ampLastImportTimeProvider);
}

QCoro::Task<ImportSkips> runIntegrationSync(state::Container& container, IntegrationSource source,
                                            std::optional<graph::WillowAddress> target) {
    switch (source) {
        case IntegrationSource::PluralKit: {
            // The two calls differ in who chooses the system: the first is given it, the second
            // works on the active one. Neither reports left-out records, so the answer is empty.
            if (target) {
                auto syncing = pluralkit::syncPkFrontFor(container, *target);
                co_await std::move(syncing);
            } else {
                auto syncing = pluralkit::syncPkFrontNow(container);
                co_await std::move(syncing);
            }
            co_return ImportSkips{};
        }
        case IntegrationSource::SimplyPlural:
        case IntegrationSource::Florality: {
            std::string token = storedTokenTrimmed(container, source);
            // The token is tested before the client, so with both missing the caller gets the
            // token error, which a screen can answer by asking for a token.
            if (token.empty())
                throw IntegrationTokenMissingError(integrationCatalogue(source).name);
            // Kept as a local for the same reason as the link in the disconnect: the function
            // behind the pull must outlive the await.
            const ServiceClients clients = container.read(serviceClientsProvider);
            if (!clients.pull)
                throw IntegrationClientMissingError(integrationCatalogue(source).name);
            auto pulling = clients.pull(container, source, std::move(token));
            co_return co_await std::move(pulling);
        }
        case IntegrationSource::TallowQuill:
        case IntegrationSource::MossVane: {
            const CompanionBotLink link = container.read(companionBotLinkProvider);
            if (!link.sync) throw IntegrationClientMissingError(integrationCatalogue(source).name);
            auto syncing = link.sync(source);
            co_await std::move(syncing);
            co_return ImportSkips{};
        }
        case IntegrationSource::PluralSpace:
            throw Error(QStringLiteral("PluralSpace import is not yet available."));
        case IntegrationSource::PluralStar:
        case IntegrationSource::Tupperbox:
        case IntegrationSource::Octocon:
        case IntegrationSource::Ampersand:
            // Reaching this is a caller's mistake, since these sources offer a file import instead
            // of a sync.
            throw ArgumentError(std::string(integrationCatalogue(source).name) +
                                " has no sync, only file imports.");
    }
    co_return ImportSkips{};
}

}  // namespace tambrel::importing
