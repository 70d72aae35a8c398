#pragma once

// The member editor's per-instance form of a companion-bot alter: the alter's own settings as
// the user edits them (username and description overrides, note, proxy mode, visibility bits,
// tags, per-server names and avatars), filled once from the alter as read, with the change
// signature the editor counts unsaved edits by and the host-only edit map a save sends.
//
// The alter as read comes in as a LoadedAlter, the few values this form needs; the companion
// bot's screens make it from the bot's record. Pure values, no widgets.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "fronts/front_pushes.h"
#include "graph/member.h"

namespace tambrel::members {

using fronts::TallowquillInstanceId;

// What the form takes from an alter as read.
struct LoadedAlter {
    std::string alterId;
    std::string username;
    std::optional<std::string> avatarUrl;
    std::vector<std::pair<std::string, std::string>> nameMap;       // server, name
    std::vector<std::pair<std::string, std::string>> avatarUrlMap;  // server, link
    std::string alterMode = "webhook";                              // its wire word
    int64_t publicFlags = 0;
    std::vector<std::string> tagIds;
    std::map<std::string, std::string> fields;
    bool operator==(const LoadedAlter&) const = default;
};

// A per-server row: a server id and a value (a name or an avatar link).
struct ServerValueRow {
    std::string serverId;
    std::string value;
    [[nodiscard]] bool isEmpty() const { return serverId.empty() && value.empty(); }
    bool operator==(const ServerValueRow&) const = default;
};

struct TallowquillAlterForm {
    TallowquillInstanceId instance = TallowquillInstanceId::MossVane;
    // The application's client id at the instance: the key of its note among the alter's fields.
    std::string noteKey;
    bool open = false;
    std::string alterId;  // as typed; digits are what counts
    std::string username;
    std::string description;
    std::string note;
    std::string avatarUrl;
    std::string alterMode = "webhook";
    int64_t publicFlags = 0;
    std::set<std::string> tagIds;
    std::vector<ServerValueRow> nameRows;
    std::vector<ServerValueRow> avatarRows;
    std::optional<LoadedAlter> loadedAlter;
    bool loaded = false;
    std::optional<std::string> loadedAlterId;
    std::string baseline;

    // A form whose username and description hold the member's stored overrides for the
    // instance (empty when missing).
    [[nodiscard]] static TallowquillAlterForm create(TallowquillInstanceId instance,
                                                     std::string noteKey,
                                                     const graph::Member& member);
    // Fills the form from the alter once (nothing while loaded) and opens it; the username and
    // description overrides stay as they are. The baseline becomes the new signature.
    void loadFrom(const LoadedAlter& alter);
    // Loads again from `alter` (a new or re-read alter) but keeps the old baseline, so the
    // loaded settings count as unsaved and the next save sends them.
    void reseedKeepingBaseline(const LoadedAlter& alter);

    // The alter id text with every character other than 0-9 removed; none when nothing is left.
    [[nodiscard]] std::optional<std::string> alterIdDigits() const;
    // The texts that tell edits apart, joined by U+0001 (rows by U+0000, the two row lists
    // divided by "|").
    [[nodiscard]] std::string signature() const;
    [[nodiscard]] bool hasChanges() const { return signature() != baseline; }
    void addNameRow() { nameRows.emplace_back(); }
    void removeNameRow(size_t index);
};

// Trimmed, white space, "@", "\" and "/" removed, cut to 100 UTF-16 units: what the bot keeps
// of a username.
[[nodiscard]] std::string cleanedAlterUsername(std::string_view text);

// The edit map of one form: "username" and "description" when set, "avatarUrl" when it
// differs from the alter's, "alterMode", "public", "tagIds", "nameMap" and "avatarUrlMap" of the
// rows that are not empty, and "fields" (the alter's fields with the note under its key, or
// without that key when the note is empty).
[[nodiscard]] Json alterEditMap(const TallowquillAlterForm& form);

// The forms of an editor by instance.
using TallowquillAlterForms = std::map<TallowquillInstanceId, TallowquillAlterForm>;

// The edit maps of the forms whose read alter is the one their alter id names, by instance;
// a form typed over to another id (not read yet) sends nothing.
[[nodiscard]] std::map<TallowquillInstanceId, Json> alterEditsForSave(
    const TallowquillAlterForms& forms);

// The member's stored per-instance maps the forms change.
struct StoredAlterLinks {
    graph::TextMap alterIds;
    graph::TextMap usernames;
    graph::TextMap descs;
};

// The member fields the forms set: "tqAlterIds" (the stored map with each form's instance set to
// its alter id, or removed without one), "tqUsernames" and "tqDescs" likewise with the trimmed
// overrides, and "tqAlterId" the Mossvane entry (or empty) when that instance has a form.
// Nothing without forms.
void putAlterFormFields(const TallowquillAlterForms& forms, const StoredAlterLinks& stored,
                        Json& out);

}  // namespace tambrel::members
