#pragma once

// The outside sources the integrations page and its imports share: their order, the sources
// whose export files are read as portable documents, the provenance names of what each brought
// in, and when a source's files were last imported.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/state/state_container.h"
#include "graph/provenance_atoms.h"

namespace tambrel::importing {

// In this order: the index of every per-source table of the integrations page.
enum class IntegrationSource {
    SimplyPlural,
    PluralKit,
    TallowQuill,
    MossVane,
    Florality,
    PluralSpace,
    PluralStar,
    Tupperbox,
    Octocon,
    Ampersand,
};

inline constexpr std::array<IntegrationSource, 10> kIntegrationSources = {
    IntegrationSource::SimplyPlural, IntegrationSource::PluralKit, IntegrationSource::TallowQuill,
    IntegrationSource::MossVane,     IntegrationSource::Florality, IntegrationSource::PluralSpace,
    IntegrationSource::PluralStar,   IntegrationSource::Tupperbox, IntegrationSource::Octocon,
    IntegrationSource::Ampersand,
};

// "IntegrationSource.pluralStar" and the like.
[[nodiscard]] std::string integrationSourceText(IntegrationSource source);

// A source whose export file goes through the portable document path.
struct PortableSourceInfo {
    std::string_view key;
    std::vector<std::string_view> extensions;  // without the dot, in the file picker's order
    graph::AtomProvenance provenance;
};

// Plural Star, Tupperbox and Octocon; none for every other source.
[[nodiscard]] const PortableSourceInfo* importSourceInfo(IntegrationSource source);
[[nodiscard]] bool isPortableSource(IntegrationSource source);

// "portable_last_import_" + the source key.
[[nodiscard]] std::string portableLastImportKey(std::string_view sourceKey);
inline constexpr std::string_view kAmpLastImportKey = "amp_last_import";
inline constexpr std::string_view kSpLastSyncKey = "sp_last_sync";
inline constexpr std::string_view kFlorLastSyncKey = "flor_last_sync";

// The provenance names whose atoms count as data that came from the source.
[[nodiscard]] std::set<std::string, std::less<>> sourceProvenanceNames(IntegrationSource source);

// The time of the last Ampersand backup import, milliseconds since the epoch; none when never or
// when the stored text is no date-time.
extern const state::AsyncProvider<std::optional<int64_t>> ampLastImportTimeProvider;
// The same for the last Simply Plural export import or sync.
extern const state::AsyncProvider<std::optional<int64_t>> lastSyncTimeProvider;
// The same for the last Florality sync.
extern const state::AsyncProvider<std::optional<int64_t>> florLastSyncTimeProvider;
// Reloads the list of the device's loaded systems that the shell keeps (its import result), after
// an import added to or changed the systems. Nothing until the shell installs it at start-up.
using ImportResultRefresh = std::function<void(state::Container&)>;
extern const state::Provider<ImportResultRefresh> importResultRefreshProvider;
// The same for one portable source's export files, by source key.
extern const state::AsyncProviderFamily<std::optional<int64_t>, std::string>
    portableLastImportTimeProvider;

// The Florality API key the user connected with ("flor_api_token" in the token store); none when
// absent, unreadable or before the token store is open.
extern const state::AsyncProvider<std::optional<std::string>> florApiTokenProvider;
// The same for the Simply Plural API token ("sp_api_token").
extern const state::AsyncProvider<std::optional<std::string>> spApiTokenProvider;

}  // namespace tambrel::importing
