/*
 * Turns an Ampersand backup, in the reader's binary form or as JSON text, into a graph store of
 * system, member, tag and custom field nodes with the edges and atoms between them.
 * importAmpersandFile drives it: readAmpersandBackup gives one JSON document, and importBackup
 * checks its shape, clears the store and writes it. Later steps rely on earlier ones: member links
 * look up the tag and field ids already collected, and a fronting entry needs its member's node in
 * the store. Records that are left out go into a skipped list with a reason. Front state is
 * derived last, from the front atoms.
 */
#include "import/ampersand_importer.h"

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/errors.h"
#include "export/portable_time.h"
#include "fronts/front_derivation.h"
#include "graph/color_hex.h"
#include "graph/device_id.h"
#include "graph/graph_normalizers.h"
#include "graph/in_memory_graph_store.h"
#include "graph/provenance_atoms.h"
#include "import/ampersand_database_reader.h"
#include "import/import_document.h"
#include "import/import_values.h"
#include "import/portable_importer.h"

namespace tambrel::importing {
namespace {

using graph::AtomProvenance;
using graph::EdgeType;
using graph::FieldAtomTargetType;
using graph::GraphEdge;
using graph::GraphNode;
using graph::NodeType;

constexpr auto kSource = AtomProvenance::AmpersandExport;
constexpr size_t kYieldEvery = 500;
// Counted in code points, not bytes; utf8Prefix does the cutting.
constexpr size_t kTagLabelLength = 24;

// Never returns, so the checks below can go on after calling it without an else branch.
[[noreturn]] void wrongKind(const std::string& what) {
    throw FormatError(QString::fromStdString("The Ampersand backup's " + what + "."));
}

// Characters go through unsigned char because std::isspace is undefined for negative values, which
// bytes of non-ASCII text can be where char is signed.
std::string trimmed(std::string_view text) {
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && blank(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && blank(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

// The text of a field, trimmed; none when absent or not a text.
std::optional<std::string> textField(const Json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string()) return std::nullopt;
    return trimmed(it->get_ref<const std::string&>());
}

// The fallback stands in only for a field that is absent or not a text. A present but blank text
// gives an empty string, so callers that need a visible value must check for that themselves.
std::string textOr(const Json& record, const char* key, std::string fallback = {}) {
    return textField(record, key).value_or(std::move(fallback));
}

// A required id: a non-empty text as it stands.
std::optional<std::string> idField(const Json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

// Only a JSON true counts; the number 1, the text "true" and an absent field all read as false.
bool isTrue(const Json& record, const char* key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_boolean() && it->get<bool>();
}

// Drops a CR only when an LF follows, so "a\r\nb" becomes "a\nb" while a lone CR stays as it is.
std::string crlfToLf(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

// An object field of the backup; empty when absent, a FormatError for another kind.
const Json& objectOf(const Json& parent, const char* key, const std::string& what) {
    // Static because a reference is returned: a local empty object would be gone before the caller
    // read it.
    static const Json kEmpty = Json::object();
    const auto it = parent.find(key);
    if (it == parent.end() || it->is_null()) return kEmpty;
    if (!it->is_object()) wrongKind(what + " is not an object");
    return *it;
}

// One table as a list of objects; empty when absent.
const Json& tableOf(const Json& database, const char* key) {
    static const Json kEmpty = Json::array();
    const auto it = database.find(key);
    if (it == database.end() || it->is_null()) return kEmpty;
    if (!it->is_array()) wrongKind(std::string("table \"") + key + "\" is not a list");
    // Rows are checked here, before the import clears the store, so the later loops can treat each
    // row as an object.
    for (const Json& e : *it) {
        if (!e.is_object()) wrongKind(std::string("table \"") + key + "\" holds a non-record");
    }
    return *it;
}

// Cuts after a number of code points without splitting one. Bytes of the form 10xxxxxx continue a
// code point and are not counted, so the cut lands on a lead byte: for "aéb" (61 C3 A9 62) and 2,
// the count reaches 2 at index 3 and the result is "aé".
std::string utf8Prefix(const std::string& text, size_t codePoints) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) != 0x80) {
            if (count == codePoints) return text.substr(0, i);
            ++count;
        }
    }
    return text;
}

std::string lowerAscii(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

// Reads a time in milliseconds from a number or a text; null, booleans, lists and objects give
// none. Fractions are cut toward zero, so 12.9 gives 12 and -12.9 gives -12.
std::optional<int64_t> coerceEpochMillis(const Json& value) {
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        return static_cast<int64_t>(std::trunc(d));
    }
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (text.empty()) return std::nullopt;
        // The ISO form is tried first, so a text that parseIsoTime accepts is taken as a date even
        // if it could also be read as a plain number.
        if (auto at = exporting::parseIsoTime(text)) return at;
        try {
            size_t used = 0;
            const long long n = std::stoll(text, &used, 10);
            // std::stoll stops at the first character it can't use, so the whole text must have
            // been consumed: "12ab" uses 2 of 4 characters and gives none. A text with no number
            // or one out of range throws and ends as none too.
            if (used == text.size()) return static_cast<int64_t>(n);
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

// Takes the first word of the name, lower-cased and cut to the label length: "  Mary Ann" gives
// "mary". A blank name gives "-", so the label is never empty.
std::string defaultTagLabel(std::string_view name) {
    const std::string t = trimmed(name);
    size_t end = 0;
    while (end < t.size() && std::isspace(static_cast<unsigned char>(t[end])) == 0) ++end;
    if (end == 0) return "-";
    return utf8Prefix(lowerAscii(t.substr(0, end)), kTagLabelLength);
}

// Collects the ids of the tags whose type is "member", passing over entries that are not objects
// or lack a usable uuid. importBackup uses the set to decide which parents and member links can be
// followed.
std::set<std::string> memberTagUuids(const Json& tags) {
    std::set<std::string> out;
    if (!tags.is_array()) return out;
    for (const Json& tag : tags) {
        if (!tag.is_object()) continue;
        const auto type = tag.find("type");
        if (type == tag.end() || *type != "member") continue;
        if (auto uuid = idField(tag, "uuid")) out.insert(*uuid);
    }
    return out;
}

// Gives a field's value as display text. Null becomes empty, lists are joined with commas, and
// numbers, booleans and objects come out as their JSON text.
std::string fieldValueText(const Json& value, std::string_view fieldType) {
    if (value.is_null()) return {};
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (fieldType == "color") {
            const graph::Argb c = graph::colorFromHex(std::string_view(text));
            // Exactly enough for "#", six hex digits and the closing zero. The mask below drops
            // the alpha byte, which keeps the number within six digits: 0xFF00AA11 prints as
            // "#00aa11".
            char buf[8];
            std::snprintf(buf, sizeof buf, "#%06x", static_cast<unsigned>(c & 0xFFFFFFu));
            return buf;
        }
        return crlfToLf(text);
    }
    if (value.is_array()) {
        std::string out;
        for (const Json& item : value) {
            // The separator depends on the text so far, not on the index, so empty items at the
            // front leave no comma: ["", "a"] gives "a".
            if (!out.empty()) out += ", ";
            out += item.is_string() ? item.get<std::string>() : item.dump();
        }
        return out;
    }
    return value.dump();
}

// Builds a lower-case ASCII key. Each blank, hyphen, underscore or bar becomes its own underscore
// and runs are not merged: "Eye Color!" gives "eye_color" and "a - b" gives "a___b". Other
// punctuation is dropped, so the result can be empty.
std::string fieldKeySlug(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) continue;  // bytes of a non-ASCII code point add nothing
        if (std::isalnum(c) != 0) {
            out += static_cast<char>(std::tolower(c));
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '-' || c == '_' ||
                   c == '|') {
            out += '_';
        }
    }
    return out;
}

// Reads a whole number from a number or a text, with an optional sign and an optional 0x prefix: "
// -0x1F " is trimmed, the sign and prefix are taken off, and 1F in base 16 gives -31. Anything
// else gives none.
std::optional<int64_t> coerceJsonInt(const Json& value) {
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d)) return std::nullopt;
        return static_cast<int64_t>(std::trunc(d));
    }
    if (!value.is_string()) return std::nullopt;
    std::string t = trimmed(value.get_ref<const std::string&>());
    int base = 10;
    std::string digits = t;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
        negative = digits[0] == '-';
        digits.erase(0, 1);
    }
    // More than two characters are needed, so a bare "0x" stays decimal and is then turned down at
    // the "x".
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.erase(0, 2);
    }
    if (digits.empty()) return std::nullopt;
    // Each character is checked first because std::stoll would itself skip blanks, take a second
    // sign or stop quietly at a bad character. With this, "+-5" and "12 3" give none.
    for (const char c : digits) {
        if (base == 10 ? std::isdigit(static_cast<unsigned char>(c)) == 0
                       : std::isxdigit(static_cast<unsigned char>(c)) == 0) {
            return std::nullopt;
        }
    }
    try {
        const long long n = std::stoll(digits, nullptr, base);
        return negative ? -static_cast<int64_t>(n) : static_cast<int64_t>(n);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Tries the binary reader first and takes the bytes as JSON text when that returns nothing. The
// result is an object holding a "database" object; anything else ends in a FormatError. The tables
// inside are not checked here, importBackup does that.
Json readAmpersandBackup(base::ByteView bytes) {
    Json document;
    if (std::optional<Json> binary = AmpersandDatabaseReader::read(bytes)) {
        document = std::move(*binary);
    } else {
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        try {
            document = decodeImportJson(text);
        } catch (const ImportTypeError&) {
            // Turned into a FormatError so that a wrong top-level kind is reported the same way
            // whichever form the backup came in.
            throw FormatError(QString::fromUtf8(kAmpersandNotAnObject));
        }
    }
    if (!document.is_object()) throw FormatError(QString::fromUtf8(kAmpersandNotAnObject));
    const auto db = document.find("database");
    if (db == document.end() || !db->is_object()) {
        throw FormatError(QString::fromUtf8(kAmpersandNoDatabase));
    }
    // A backup may carry its systems under "system". They are copied to "systems", the one key
    // importBackup reads; the old key stays, which is why importBackup leaves it out of its list
    // of unread tables. When both are present "systems" wins.
    if (!db->contains("systems") && db->contains("system")) {
        // The changed copy is finished before it is assigned, since db points into the document
        // being changed.
        Json copy = *db;
        copy["systems"] = (*db)["system"];
        document["database"] = std::move(copy);
    }
    return document;
}

// Replaces the store's content with the backup and returns the member roster. The document is
// taken by value so that it lives in the coroutine's frame: the table references below point into
// it and are used across many suspensions. The order of the sections matters, because members look
// up tags and fields, and entries look up members.
QCoro::Task<fronts::MemberViews> AmpersandImporter::importBackup(Json document, bool importTags,
                                                                 AmpersandProgress progress,
                                                                 bool skipDefaultMemberTags) {
    if (!document.is_object()) throw FormatError(QString::fromUtf8(kAmpersandNotAnObject));
    // Every kind is checked before the store is cleared.
    const Json& config = objectOf(document, "config", "\"config\"");
    const Json& appConfig = objectOf(config, "appConfig", "\"appConfig\"");
    const Json& database = objectOf(document, "database", "\"database\"");
    const Json& systems = tableOf(database, "systems");
    const Json& members = tableOf(database, "members");
    const Json& tags = tableOf(database, "tags");
    const Json& fields = tableOf(database, "customFields");
    const Json& entries = tableOf(database, "frontingEntries");
    std::optional<std::string> defaultSystem;
    if (const auto it = appConfig.find("defaultSystem"); it != appConfig.end() && !it->is_null()) {
        if (!it->is_string()) wrongKind("\"defaultSystem\" is not a text");
        defaultSystem = it->get<std::string>();
    }
    // The member loop reads these tags as texts without checking again. Finding a wrong kind here,
    // and not there, means the error comes while the store still has its old content.
    for (const Json& m : members) {
        const auto list = m.find("tags");
        if (list == m.end() || list->is_null()) continue;
        if (!list->is_array()) wrongKind("member \"tags\" is not a list");
        for (const Json& t : *list) {
            if (!t.is_string()) wrongKind("member \"tags\" holds a non-text");
        }
    }

    // Emptied on each run, so skipped() tells about the latest import alone. The positions put
    // into it count from 1, in the order of the backup's table.
    m_skipped.clear();
    const auto skip = [this](std::string_view section, size_t position, std::string id,
                             SkipReason reason, std::string detail = {}, std::string part = {}) {
        m_skipped.push_back({std::string(section), position, std::move(id), reason,
                             std::move(detail), std::move(part)});
    };
    // The tables nothing here reads: each record listed as not imported.
    for (const auto& [key, table] : database.items()) {
        // Values that are not lists are passed over without a note, as they have no records to
        // count.
        if (!table.is_array() || key == "systems" || key == "system" || key == "members" ||
            key == "tags" || key == "customFields" || key == "frontingEntries") {
            continue;
        }
        for (size_t k = 0; k < table.size(); ++k) {
            const Json& record = table[k];
            skip(key, k + 1, record.is_object() ? idField(record, "uuid").value_or("") : "",
                 SkipReason::NotImported);
        }
    }

    graph::InMemoryGraphStore& store = *m_store;
    graph::AtomRecorder recorder(*m_deviceIds, *m_clock);
    // The import's own time in milliseconds, taken once so that records without a usable date
    // share the same one.
    const int64_t now = m_clock->nowMicros() / 1000;
    auto device = m_deviceIds->deviceIdOrUnknown();
    // Awaited before the store is cleared, so a failure to get the id leaves the old content in
    // place.
    const std::string deviceId = co_await std::move(device);
    store.clear();

    // Writes a node with base and plus merged, plus winning where both have a key, then records
    // atoms for base alone. A property that should have an atom must therefore go into base.
    // Without a target type only the node is written. The lambda captures by reference, so its
    // task must finish before importBackup does; each call is awaited at once.
    const auto writeNode = [&](std::string id, NodeType type, Json base, Json plus,
                               std::optional<FieldAtomTargetType> atoms,
                               int64_t at) -> QCoro::Task<void> {
        Json props = base;
        for (auto it = plus.begin(); it != plus.end(); ++it) props[it.key()] = it.value();
        store.upsertNode(GraphNode(id, type, std::move(props)));
        if (!atoms) co_return;
        auto writing =
            recorder.writeFieldAtoms(std::move(base), kSource, at, store, std::move(id), *atoms);
        co_await std::move(writing);
    };
    // Stores the edge and records an atom for it. The atom is given the type and the two ends but
    // not the edge id, so that id matters to the store alone.
    const auto writeEdge = [&](std::string id, EdgeType type, std::string from, std::string to,
                               int64_t at) -> QCoro::Task<void> {
        store.upsertEdge(GraphEdge(std::move(id), from, to, type, Json::object()));
        auto recording =
            recorder.recordEdgeAtom(type, std::move(from), std::move(to), true, kSource, at, store);
        co_await std::move(recording);
    };

    // The system: the default one, else the first.
    std::optional<std::string> systemId;
    if (!systems.empty()) {
        const Json* chosen = nullptr;
        for (const Json& s : systems) {
            const auto uuid = s.find("uuid");
            const bool has = uuid != s.end() && uuid->is_string();
            // With a default named, this matches the system whose uuid equals it. Without one, it
            // matches the first record that has no text uuid. If nothing matches, the first row is
            // used.
            if (defaultSystem ? (has && *uuid == *defaultSystem) : !has) {
                chosen = &s;
                break;
            }
        }
        if (chosen == nullptr) chosen = &systems.front();
        for (size_t k = 0; k < systems.size(); ++k) {
            // Compared by address, not by uuid, so a second row with the same uuid is still listed
            // as left out.
            if (&systems[k] == chosen) continue;
            skip("systems", k + 1, idField(systems[k], "uuid").value_or(""),
                 SkipReason::NotImported, "(one system per import)");
        }
        // Used as the node id without a prefix, unlike the ids of members, tags and fields. A
        // system without a uuid gets the fixed id "system".
        systemId = idField(*chosen, "uuid").value_or("system");
        Json base = {{"username", textOr(*chosen, "name", "Ampersand system")},
                     {"desc", textOr(*chosen, "description")},
                     {"color", textOr(*chosen, "color")},
                     {"avatarUrl", ""}};
        Json plus = {{"avatarUuid", ""}, {"localAvatarPath", ""}, {"ampSystemId", *systemId}};
        auto w = writeNode(*systemId, NodeType::System, std::move(base), std::move(plus),
                           FieldAtomTargetType::System, now);
        co_await std::move(w);
    }

    // Custom field definitions, by priority then lower-cased name.
    std::set<std::string> fieldIds;
    {
        // Done before sorting, so that the position reported is the one in the backup.
        for (size_t k = 0; k < fields.size(); ++k) {
            if (!idField(fields[k], "uuid")) skip("customFields", k + 1, "", SkipReason::MissingId);
        }
        std::vector<const Json*> sorted;
        for (const Json& f : fields) sorted.push_back(&f);
        // A priority that is missing or unreadable counts as 0, which puts it ahead of the
        // positive ones.
        const auto priority = [](const Json* f) {
            const auto it = f->find("priority");
            return it == f->end() ? int64_t{0} : coerceJsonInt(*it).value_or(0);
        };
        // The sort is stable, so fields equal in priority and name keep the backup's order. For
        // (2, "B"), (none, "c") and (2, "a") the result is c, a, B.
        std::stable_sort(sorted.begin(), sorted.end(), [&](const Json* a, const Json* b) {
            const int64_t pa = priority(a);
            const int64_t pb = priority(b);
            if (pa != pb) return pa < pb;
            return lowerAscii(textOr(*a, "name")) < lowerAscii(textOr(*b, "name"));
        });
        // The order value is the index in the sorted list, rows without a uuid included. If the
        // second of three has none, the written orders are 0 and 2: still rising, but with a gap.
        for (size_t i = 0; i < sorted.size(); ++i) {
            const auto uuid = idField(*sorted[i], "uuid");
            if (!uuid) continue;
            std::string label = textOr(*sorted[i], "name");
            // Needed because textOr's fallback does not cover a name that is present but blank.
            if (label.empty()) label = "Imported field";
            const std::string id = "cf_amp_" + *uuid;
            fieldIds.insert(id);
            Json base = {{"label", label}, {"order", static_cast<int64_t>(i)}, {"type", "text"}};
            auto w = writeNode(id, NodeType::CustomField, std::move(base), Json::object(),
                               std::nullopt, now);
            co_await std::move(w);
        }
    }

    // The member tag tree.
    std::set<std::string> tagSet;
    if (importTags) {
        // Collected before any tag is written, so a child listed ahead of its parent still finds
        // it.
        const std::set<std::string> collected = memberTagUuids(tags);
        for (size_t k = 0; k < tags.size(); ++k) {
            const Json& t = tags[k];
            const auto type = t.find("type");
            const auto uuid = idField(t, "uuid");
            // Only member tags have a place here; the others (journal tags) are listed.
            if (type == t.end() || *type != "member") {
                skip("tags", k + 1, uuid.value_or(""), SkipReason::NotImported);
                continue;
            }
            if (!uuid) {
                skip("tags", k + 1, "", SkipReason::MissingId);
                continue;
            }
            std::optional<std::string> parent;
            // A parent that is absent, unknown or not a member tag leaves the tag at the top
            // level, with a null parentId and no ChildOf edge. The tag itself is still imported.
            if (const auto p = idField(t, "parent"); p && collected.contains(*p)) {
                parent = "tag_amp_" + *p;
            }
            const std::string id = "tag_amp_" + *uuid;
            Json base = {{"label", utf8Prefix(textOr(t, "name"), kTagLabelLength)},
                         {"color", textOr(t, "color")},
                         {"symbol", nullptr},
                         {"parentId", parent ? Json(*parent) : Json(nullptr)},
                         {"importSource", "ampersand"}};
            auto w = writeNode(id, NodeType::Tag, std::move(base), Json::object(),
                               FieldAtomTargetType::Tag, now);
            co_await std::move(w);
            if (parent) {
                auto e = writeEdge("edge_childof_" + id + "_" + *parent, EdgeType::ChildOf, id,
                                   *parent, now);
                co_await std::move(e);
            }
        }
        tagSet = collected;
    }

    // Members and custom fronts.
    for (size_t k = 0; k < members.size(); ++k) {
        // Called before the member is handled and also for those then skipped, so the count
        // reaches the total whenever there are members.
        if (progress) progress(k + 1, members.size());
        const Json& m = members[k];
        const auto uuid = idField(m, "uuid");
        if (!uuid) {
            skip("members", k + 1, "", SkipReason::MissingId);
            continue;
        }
        const std::string id = "amp_" + *uuid;
        // A record without a name gets one the user can tell apart and change.
        std::string name = textOr(m, "name");
        if (isBlankName(name)) {
            name = nameForUnnamed(*uuid);
            // Listed although the member is imported: the entry carries the name that was made up
            // for it.
            skip("members", k + 1, *uuid, SkipReason::Unnamed, name);
        }
        const auto createdField = m.find("dateCreated");
        // Becomes the time on the atoms of this member, its default tag and its edges. The import
        // time stands in when the date is absent or unreadable.
        const int64_t created =
            createdField != m.end() ? coerceEpochMillis(*createdField).value_or(now) : now;
        const std::string colour = textOr(m, "color");
        if (isTrue(m, "isCustomFront")) {
            // Kept as the custom fronts made here are, a member record of the custom-front
            // kind: the front history, the deck and the member lookups find it as one.
            Json base = {{"name", name},
                         {"desc", textOr(m, "description")},
                         {"color", colour},
                         {"avatarUrl", ""}};
            Json plus = {{"kind", "customFront"}, {"leavesFront", true},
                         {"archived", false},     {"memberIds", Json::array()},
                         {"avatarUuid", ""},      {"localAvatarPath", ""},
                         {"ampMemberId", *uuid}};
            auto w = writeNode(id, NodeType::Member, std::move(base), std::move(plus),
                               FieldAtomTargetType::Member, created);
            co_await std::move(w);
            if (systemId) {
                auto e = writeEdge("edge_sys_" + *systemId + "_" + id, EdgeType::HasMember,
                                   *systemId, id, created);
                co_await std::move(e);
            }
            // A custom front ends here: it gets no default tag, and tags or field values on its
            // record are not read.
            continue;
        }
        std::optional<std::string> defaultTag;
        if (!skipDefaultMemberTags) {
            defaultTag = "tag_default_" + id;
            const auto nameIt = m.find("name");
            // Read from the record and not from name, so a member whose name was made up gets the
            // label "-" and not a piece of that made-up name.
            const std::string given =
                nameIt != m.end() && nameIt->is_string() ? nameIt->get<std::string>() : "";
            Json base = {{"label", defaultTagLabel(given)},
                         {"color", colour},
                         {"symbol", "◇"},
                         {"parentId", nullptr},
                         {"importSource", "ampersand"}};
            auto w = writeNode(*defaultTag, NodeType::Tag, std::move(base), Json::object(),
                               FieldAtomTargetType::Tag, created);
            co_await std::move(w);
        }
        Json base = {{"name", name},
                     {"pronouns", textOr(m, "pronouns")},
                     {"desc", textOr(m, "description")},
                     {"avatarUrl", ""},
                     {"color", colour},
                     {"archived", isTrue(m, "isArchived")},
                     {"displayName", ""},
                     {"birthday", ""}};
        // These go onto the node but get no atoms, unlike the fields in base.
        Json plus = {{"avatarUuid", ""},  {"localAvatarPath", ""},       {"pkId", ""},
                     {"scale", "medium"}, {"supportDescMarkdown", true}, {"ampMemberId", *uuid}};
        auto w = writeNode(id, NodeType::Member, std::move(base), std::move(plus),
                           FieldAtomTargetType::Member, created);
        co_await std::move(w);
        if (systemId) {
            auto e = writeEdge("edge_sys_" + *systemId + "_" + id, EdgeType::HasMember, *systemId,
                               id, created);
            co_await std::move(e);
        }
        // The first of the member's tags that was imported becomes the primary one. For the list
        // x, a, b with x unknown, x is listed as skipped, a and b are linked, and a is primary.
        std::optional<std::string> primary;
        if (const auto list = m.find("tags"); list != m.end() && list->is_array()) {
            for (const Json& t : *list) {
                // Relies on the check made before the store was cleared; get_ref would throw for a
                // value that is not a text.
                const std::string& tagUuid = t.get_ref<const std::string&>();
                if (!tagSet.contains(tagUuid)) {
                    // With tags not brought in, no link to one is either; that is the setting.
                    if (importTags) {
                        skip("members", k + 1, *uuid, SkipReason::UnknownNode, tagUuid,
                             "tag " + tagUuid);
                    }
                    continue;
                }
                const std::string tagId = "tag_amp_" + tagUuid;
                auto e = writeEdge("edge_tag_" + id + "_" + tagId, EdgeType::TaggedWith, id, tagId,
                                   created);
                co_await std::move(e);
                if (!primary) primary = tagId;
            }
        }
        // The default tag is linked, and made primary, only when none of the member's own tags
        // could be.
        if (!primary && defaultTag) {
            auto e = writeEdge("edge_tag_" + id, EdgeType::TaggedWith, id, *defaultTag, created);
            co_await std::move(e);
            primary = defaultTag;
        }
        if (primary) {
            auto e = writeEdge("edge_primary_tag_" + id + "_" + *primary, EdgeType::PrimaryTag, id,
                               *primary, created);
            co_await std::move(e);
        }
        // Custom field values of written definitions, non-empty texts only.
        Json kept = Json::object();
        if (const auto values = m.find("customFields"); values != m.end() && values->is_object()) {
            for (auto it = values->begin(); it != values->end(); ++it) {
                const std::string fieldId = "cf_amp_" + it.key();
                if (!fieldIds.contains(fieldId)) {
                    skip("members", k + 1, *uuid, SkipReason::UnknownField, it.key(),
                         "value of field " + it.key());
                    continue;
                }
                if (!it.value().is_string()) {
                    skip("members", k + 1, *uuid, SkipReason::UnreadableRecord, "",
                         "value of field " + it.key());
                    continue;
                }
                const std::string& text = it.value().get_ref<const std::string&>();
                // Empty texts are dropped without a note, as there is nothing to lose.
                if (text.empty()) continue;
                kept[fieldId] = crlfToLf(text);
            }
        }
        if (!kept.empty()) {
            auto looking = graph::nodeByIdAsync(store, id);
            const std::optional<GraphNode> node = co_await std::move(looking);
            if (node && !node->isTombstoned()) {
                // Starts from the stored properties, because withData is given the whole map:
                // passing customFields alone would leave out the name and the rest.
                Json props = node->properties.copy();
                props["customFields"] = kept;
                store.upsertNode(node->withData(std::move(props)));
                for (auto it = kept.begin(); it != kept.end(); ++it) {
                    // The node holds the values as one nested object, while each value gets its
                    // own atom under a dotted key such as "customFields.cf_amp_7" for a field with
                    // uuid 7.
                    auto writing = recorder.writeFieldAtoms(
                        Json{{"customFields." + it.key(), it.value()}}, kSource, created, store, id,
                        FieldAtomTargetType::Member);
                    co_await std::move(writing);
                }
            }
        }
    }

    // Fronting entries.
    if (!entries.empty()) {
        size_t counter = 1;
        for (const Json& entry : entries) {
            // A zero sleep hands control back to the event loop, so a long history does not hold
            // it up throughout. With 1200 entries this happens before the 500th and the 1000th.
            if (counter % kYieldEvery == 0) co_await QCoro::sleepFor(std::chrono::milliseconds(0));
            // Raised before any check can skip the entry, so positions keep matching the backup
            // and the yield count goes on.
            const size_t position = counter++;
            const auto uuid = idField(entry, "uuid");
            if (!uuid) {
                skip("frontingEntries", position, "", SkipReason::MissingId);
                continue;
            }
            // An entry is placed by its start and its fronter, a member or custom front of this
            // backup: one without either would be a period at the wrong time or of nobody.
            const auto member = idField(entry, "member");
            // Members and custom fronts share the "amp_" prefix, so one lookup serves both. It
            // works only because the member loop has already run.
            const GraphNode* fronter = member ? store.findNode("amp_" + *member) : nullptr;
            if (fronter == nullptr || fronter->isTombstoned()) {
                skip("frontingEntries", position, *uuid, SkipReason::UnknownMember,
                     member.value_or(""));
                continue;
            }
            const auto startIt = entry.find("startTime");
            const std::optional<int64_t> start =
                startIt == entry.end() ? std::nullopt : coerceEpochMillis(*startIt);
            if (!start) {
                skip("frontingEntries", position, *uuid, SkipReason::UnreadableTime, "startTime");
                continue;
            }
            AmpersandFrontAtomFields f;
            f.memberNodeId = "amp_" + *member;
            f.startMs = *start;
            if (const auto end = entry.find("endTime"); end != entry.end()) {
                // An end that is null or unreadable leaves endMs unset, and the entry is still
                // written. Only a missing start rules an entry out.
                f.endMs = coerceEpochMillis(*end);
            }
            // An end equal to the start is let through; only an earlier one is turned down.
            if (f.endMs && *f.endMs < *start) {
                skip("frontingEntries", position, *uuid, SkipReason::EndsBeforeStart);
                continue;
            }
            f.isMainFronter = isTrue(entry, "isMainFronter");
            if (const auto s = entry.find("customStatus"); s != entry.end() && s->is_string()) {
                f.customStatus = s->get<std::string>();
            }
            // Not looked up in the store, unlike the fronter, so this id may name a member that
            // was not imported.
            if (const auto inf = idField(entry, "influencing")) f.influencing = "amp_" + *inf;
            f.provenance = kSource;
            f.sourceId = *uuid;
            f.observedAt = now;
            writeAmpersandFrontAtom(f, store, deviceId);
        }
        // Run once after the loop, so that the derivation sees all the front atoms together. A
        // backup without entries skips it.
        fronts::DerivationContext context;
        context.nowMs = now;
        context.deviceId = deviceId;
        auto deriving = fronts::rederiveFrontState(m_store, std::move(context));
        co_await std::move(deriving);
    }
    co_return fronts::buildMemberRoster(store);
}

// Imports into a new store that is handed over only on success; a FormatError reaches the caller
// through the awaited task. bytes is taken by value, so the view passed to the reader stays valid,
// while deviceIds and clock are references that must outlive the task.
QCoro::Task<AmpersandFileImport> importAmpersandFile(std::string bytes, bool importTags,
                                                     bool skipDefaultMemberTags,
                                                     graph::DeviceIdentity& deviceIds,
                                                     const Clock& clock,
                                                     AmpersandProgress progress) {
    Json document = readAmpersandBackup(base::as_bytes(bytes));
    AmpersandFileImport out;
    out.store = std::make_shared<graph::InMemoryGraphStore>();
    // Kept as a local because the running import uses its members until the await below is done.
    AmpersandImporter importer(out.store, deviceIds, clock);
    auto importing = importer.importBackup(std::move(document), importTags, std::move(progress),
                                           skipDefaultMemberTags);
    out.members = co_await std::move(importing);
    // Read only after the await, since importBackup fills the list as it runs.
    out.skipped = importer.skipped();
    co_return out;
}

}  // namespace tambrel::importing
