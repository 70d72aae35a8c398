#pragma once
// Ampersand backups into a graph store: the one system, custom field definitions, the member tag
// tree, members and custom fronts (with default tags, tag links and custom field values) and the
// fronting entries as Ampersand front atoms, every node and link with its provenance atoms.

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "core/json.h"
#include "fronts/member_queries.h"
#include "import/import_skips.h"

namespace tambrel {
class Clock;
}
namespace tambrel::graph {
class DeviceIdentity;
class InMemoryGraphStore;
}  // namespace tambrel::graph

namespace tambrel::importing {

inline constexpr const char* kAmpersandNotAnObject = "Ampersand backup must be a JSON object";
inline constexpr const char* kAmpersandNoDatabase =
    "Not an Ampersand backup, missing \"database\" block";

// Milliseconds since the epoch: an integer as it is, a real truncated toward zero, a date-time
// text as its instant, another text that reads as an integer as that integer; else none.
[[nodiscard]] std::optional<int64_t> coerceEpochMillis(const Json& value);
// The first blank-separated word of the trimmed name, lower-cased and cut to 24 characters;
// "-" when there is none.
[[nodiscard]] std::string defaultTagLabel(std::string_view name);
// The "uuid" texts of the tags whose "type" is "member".
[[nodiscard]] std::set<std::string> memberTagUuids(const Json& tags);
// A field value as text: none is "", a colour text "#rrggbb" (unreadable: #9896aa), other texts
// with CR LF as LF, a list of texts joined with ", ", anything else its JSON text.
[[nodiscard]] std::string fieldValueText(const Json& value, std::string_view fieldType);
// ASCII letters and digits lower-cased, blanks, "-", "_" and "|" as "_", everything else left out.
[[nodiscard]] std::string fieldKeySlug(std::string_view text);
// An integer as it is, a real truncated, a text read as a decimal or "0x" hexadecimal integer
// (blanks around allowed); else none.
[[nodiscard]] std::optional<int64_t> coerceJsonInt(const Json& value);

// The backup file as one object: a binary Ampersand form through AmpersandDatabaseReader, else
// strict UTF-8 JSON; "systems" taken from "system" when it has none. Throws FormatError with a
// sentence about the file: the reader's own, "Invalid JSON - …", kAmpersandNotAnObject or
// kAmpersandNoDatabase.
[[nodiscard]] Json readAmpersandBackup(base::ByteView bytes);

using AmpersandProgress = std::function<void(size_t done, size_t total)>;

// Requires: the store, the device identity and the clock outlive the importer and its tasks.
// UI thread only.
class AmpersandImporter {
public:
    AmpersandImporter(std::shared_ptr<graph::InMemoryGraphStore> store,
                      graph::DeviceIdentity& deviceIds, const Clock& clock)
        : m_store(std::move(store)), m_deviceIds(&deviceIds), m_clock(&clock) {}

    // Checks the document's tables and kinds first (FormatError naming the first that is wrong,
    // the store untouched), then clears the store and writes the backup into it. `progress` is
    // told (k, member count) before each member.
    //
    // Nothing is dropped without a line in skipped(): a record without the fields it needs (an
    // id; a fronting entry's member of this backup and readable start), a fronting entry that
    // ends before it starts, a system other than the one imported, a tag that is not a member
    // tag, a record of a table nothing here reads (journal posts, polls and the rest), and what
    // a member loses (a link to a tag the backup does not hold, a value under a field it does not
    // define or that is not text). A member or custom front without a name is named
    // "Unnamed (<uuid>)" and listed as changed.
    QCoro::Task<fronts::MemberViews> importBackup(Json document, bool importTags,
                                                  AmpersandProgress progress = {},
                                                  bool skipDefaultMemberTags = false);

    // What the last importBackup left out or changed, in the order it met them.
    [[nodiscard]] const ImportSkips& skipped() const { return m_skipped; }

private:
    std::shared_ptr<graph::InMemoryGraphStore> m_store;
    graph::DeviceIdentity* m_deviceIds;
    const Clock* m_clock;
    ImportSkips m_skipped;
};

// A backup file imported into a fresh store, for the caller to merge with the open system and
// register: the file is read (readAmpersandBackup, its sentences pass on), then imported. The
// members get their identity ids from the caller, once the store has its final shape: a merge
// matches members by those ids.
struct AmpersandFileImport {
    std::shared_ptr<graph::InMemoryGraphStore> store;
    fronts::MemberViews members;
    ImportSkips skipped;  // AmpersandImporter::skipped
};
QCoro::Task<AmpersandFileImport> importAmpersandFile(std::string bytes, bool importTags,
                                                     bool skipDefaultMemberTags,
                                                     graph::DeviceIdentity& deviceIds,
                                                     const Clock& clock,
                                                     AmpersandProgress progress = {});

}  // namespace tambrel::importing
