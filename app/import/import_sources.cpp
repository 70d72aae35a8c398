/*
 * Holds the fixed facts about the outside sources and the providers that read their stored times
 * and tokens. The time providers share storedTime and the token providers share storedToken; both
 * turn missing or unusable values into none, so callers have one case to handle. importSourceInfo
 * picks the portable sources out of one table, and isPortableSource and sourceProvenanceNames rest
 * on its answer.
 */
#include "import/import_sources.h"

#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/preferences/preferences_restored.h"
#include "export/portable_time.h"
#include "online/integration_secrets.h"
#include "online/integration_token_store.h"

namespace tambrel::importing {

namespace {

// importSourceInfo addresses these rows by index, so their order must match its cases. The table
// is a static local, built on first use and kept until exit, which keeps the pointers handed out
// valid.
const std::array<PortableSourceInfo, 3>& portableSources() {
    static const std::array<PortableSourceInfo, 3> table = {{
        {"pluralstar", {"json", "zip"}, graph::AtomProvenance::PluralStarExport},
        {"tupperbox", {"json"}, graph::AtomProvenance::TupperboxExport},
        {"octocon", {"json"}, graph::AtomProvenance::OctoconExport},
    }};
    return table;
}

// The stored date-time; none when absent, not a text or no date-time.
std::optional<int64_t> storedTime(state::Ref& ref, const std::string& key) {
    try {
        // The store is read, not watched, so a later write to the key does not by itself make a
        // provider using this run again.
        const auto text = ref.read(preferenceStoreProvider)->getString(key);
        return text ? exporting::parseIsoTime(*text) : std::nullopt;
    } catch (const PreferenceTypeError&) {
        return std::nullopt;
    }
}

}  // namespace

// The enum value is the index into the names, so both lists must keep the same order: Octocon is 8
// and gives "IntegrationSource.octocon". A value past the end makes at() throw. These names are
// not the portable source keys: "pluralStar" here is "pluralstar" there.
std::string integrationSourceText(IntegrationSource source) {
    static constexpr std::array<std::string_view, 10> names = {
        "simplyPlural", "pluralKit",   "tallowQuill", "mossVane", "florality",
        "pluralSpace",  "pluralStar", "tupperbox",   "octocon",  "ampersand"};
    return "IntegrationSource." + std::string(names.at(static_cast<size_t>(source)));
}

const PortableSourceInfo* importSourceInfo(IntegrationSource source) {
    switch (source) {
        case IntegrationSource::PluralStar: return &portableSources()[0];
        case IntegrationSource::Tupperbox: return &portableSources()[1];
        case IntegrationSource::Octocon: return &portableSources()[2];
        default: return nullptr;
    }
}

bool isPortableSource(IntegrationSource source) { return importSourceInfo(source) != nullptr; }

// The key is not checked against the table; "pluralstar" gives "portable_last_import_pluralstar".
std::string portableLastImportKey(std::string_view sourceKey) {
    return "portable_last_import_" + std::string(sourceKey);
}

std::set<std::string, std::less<>> sourceProvenanceNames(IntegrationSource source) {
    using graph::AtomProvenance;
    const auto named = [](std::initializer_list<AtomProvenance> members) {
        std::set<std::string, std::less<>> out;
        for (AtomProvenance p : members) out.emplace(graph::nameOf(p));
        return out;
    };
    switch (source) {
        case IntegrationSource::SimplyPlural: return named({AtomProvenance::SpApi, AtomProvenance::SpExport});
        case IntegrationSource::PluralKit: return named({AtomProvenance::PkApi, AtomProvenance::PkExport});
        // No provenance name belongs to these two, so the empty set matches no atoms.
        case IntegrationSource::TallowQuill:
        case IntegrationSource::MossVane: return {};
        case IntegrationSource::Florality: return named({AtomProvenance::FlorApi});
        case IntegrationSource::PluralSpace:
            return named({AtomProvenance::PluralSpaceApi, AtomProvenance::PluralSpaceExport});
        case IntegrationSource::PluralStar:
        case IntegrationSource::Tupperbox:
        // The dereference relies on importSourceInfo having a row for exactly these three cases; a
        // source added here needs one there too.
        case IntegrationSource::Octocon: return named({importSourceInfo(source)->provenance});
        case IntegrationSource::Ampersand: return named({AtomProvenance::AmpersandExport});
    }
    return {};
}

const state::AsyncProvider<std::optional<int64_t>> ampLastImportTimeProvider{
    "ampLastImportTimeProvider", [](state::Ref ref) -> QCoro::Task<std::optional<int64_t>> {
        co_return storedTime(ref, std::string(kAmpLastImportKey));
    }};

const state::AsyncProvider<std::optional<int64_t>> lastSyncTimeProvider{
    "lastSyncTimeProvider", [](state::Ref ref) -> QCoro::Task<std::optional<int64_t>> {
        // Watching this provider makes the time be read again after a backup's preferences were
        // restored; without it the value read before the restore would stay.
        ref.watch(preferencesRestoredProvider);
        co_return storedTime(ref, std::string(kSpLastSyncKey));
    }};

// The default is a function that does nothing, not an empty std::function, which would throw when
// called.
const state::Provider<ImportResultRefresh> importResultRefreshProvider{
    "importResultRefreshProvider",
    [](state::Ref&) { return ImportResultRefresh([](state::Container&) {}); }};

const state::AsyncProviderFamily<std::optional<int64_t>, std::string> portableLastImportTimeProvider{
    "portableLastImportTimeProvider",
    [](state::Ref ref, std::string key) -> QCoro::Task<std::optional<int64_t>> {
        co_return storedTime(ref, portableLastImportKey(key));
    }};

namespace {

// A token of the integration token store; none when absent, empty or the store is not open.
QCoro::Task<std::optional<std::string>> storedToken(state::Ref ref, std::string key) {
    // The local shared_ptr keeps the secrets alive while the read below is suspended, even if the
    // provider is given another instance meanwhile.
    const std::shared_ptr<online::IntegrationSecrets> secrets =
        ref.read(online::integrationSecretsProvider);
    if (!secrets) co_return std::nullopt;
    auto reading = secrets->tokens.read(std::move(key));
    std::optional<std::string> token = co_await std::move(reading);
    // An empty token becomes none, so callers need not test for empty text.
    if (token && token->empty()) token.reset();
    co_return token;
}

}  // namespace

const state::AsyncProvider<std::optional<std::string>> florApiTokenProvider{
    "florApiTokenProvider", [](state::Ref ref) -> QCoro::Task<std::optional<std::string>> {
        // This lambda is no coroutine itself; it hands on the task of storedToken, whose by-value
        // parameters live in that task's own frame.
        return storedToken(ref, "flor_api_token");
    }};

const state::AsyncProvider<std::optional<std::string>> spApiTokenProvider{
    "spApiTokenProvider", [](state::Ref ref) -> QCoro::Task<std::optional<std::string>> {
        return storedToken(ref, "sp_api_token");
    }};

const state::AsyncProvider<std::optional<int64_t>> florLastSyncTimeProvider{
    "florLastSyncTimeProvider", [](state::Ref ref) -> QCoro::Task<std::optional<int64_t>> {
        co_return storedTime(ref, std::string(kFlorLastSyncKey));
    }};

}  // namespace tambrel::importing
