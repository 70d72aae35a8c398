/*
 * Turns a portable JSON document into a GmEnvelope of typed records with warnings, and writes the
 * document back as indented text. The reader's factories check the input, wrap the document in a
 * shared pointer and hand it to the constructor, which parses first and validates the version
 * after. parsePortableDocument walks the kindDefs table and passes each record to readRecord, or
 * to a threaded variant for long front period lists. Records keep pointers into the source
 * document, so the envelope holds a share of it. Large arrays may be read and written by several
 * threads, with results put together in document order.
 */
#include "export/portable_document.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QByteArray>
#include <QtCore/QCoreApplication>
#include <QtCore/QThreadPool>
#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <set>
#include <thread>

#include "export/portable_time.h"

namespace tambrel::exporting {
namespace {

// ---- Value readers ------------------------------------------------------------------------------

const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Missing, not a text and empty all come out as no value. This is why a record with an empty "id"
// counts as having none.
std::optional<std::string> portableText(const Json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const auto& text = value->get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    return text;
}

// Only text is read as a time; a JSON number gives no value, just like a text that does not parse.
std::optional<int64_t> portableTimestamp(const Json* value) {
    const auto text = portableText(value);
    if (!text) return std::nullopt;
    return parseIsoTime(*text);
}

// Returns a copy, and an empty object for anything that is not one, so that callers can look up
// keys without a check of their own.
Json portableObject(const Json* value) {
    if (value == nullptr || !value->is_object()) return Json::object();
    return *value;
}

// The objects of an array (none when it is not one); an element of another kind fails.
std::vector<const Json*> portableObjectList(const Json* value, std::string_view what) {
    std::vector<const Json*> out;
    if (value == nullptr || !value->is_array()) return out;
    out.reserve(value->size());
    for (const Json& element : *value) {
        // The exception ends the whole read. A missing list or a value of another kind in its
        // place is milder and counts as empty.
        if (!element.is_object()) {
            throw PortableTypeError("Expected objects in " + std::string(what) + ", found " +
                                    std::string(element.type_name()) + ".");
        }
        // These pointers lead into the array itself and stay good only while the document is
        // neither changed nor freed.
        out.push_back(&element);
    }
    return out;
}

// Follows the rule of portableObjectList: no list means no entries, but one entry of the wrong
// kind throws.
std::vector<std::string> portableTextList(const Json* value, std::string_view what) {
    std::vector<std::string> out;
    if (value == nullptr || !value->is_array()) return out;
    for (const Json& element : *value) {
        if (!element.is_string()) {
            throw PortableTypeError("Expected texts in " + std::string(what) + ", found " +
                                    std::string(element.type_name()) + ".");
        }
        out.push_back(element.get<std::string>());
    }
    return out;
}

// Accepts a JSON number or a text that is a number to its last character: "0.5" gives 0.5, while
// "0.5x" stops after 3 of its 4 characters and gives nothing.
std::optional<double> portableNumber(const Json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_number()) return value->get<double>();
    if (!value->is_string()) return std::nullopt;
    const std::string& text = value->get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    // std::stod throws for text that is no number and for one out of range; both become no value
    // here.
    try {
        size_t used = 0;
        const double number = std::stod(text, &used);
        if (used != text.size()) return std::nullopt;
        return number;
    } catch (...) {
        return std::nullopt;
    }
}

// ---- Record kinds -------------------------------------------------------------------------------

enum class Kind {
    Systems,
    Members,
    Groups,
    Memberships,
    TaxonomyTerms,
    TaxonomyAssignments,
    CustomFields,
    CustomFieldValues,
    Notes,
    Assets,
    FrontPeriods,
    FrontEvents,
    FrontComments,
};

// One row describes how a kind of record is checked. A record must have its `required` texts and
// parseable `requiredTimes` to be kept, while `others` lists keys that are merely recognized.
struct KindDef {
    Kind kind;
    std::string_view key;
    // Required texts; "id" is not among them for the three kinds whose id defaults from a pair.
    std::vector<std::string_view> required;
    // Parsing is part of the requirement: a time that is present but unreadable drops the record
    // like a missing one.
    std::vector<std::string_view> requiredTimes;
    std::vector<std::string_view> others;
    // Whether "privacy" is a recognized key for this kind; elsewhere it is reported as unmapped.
    bool privacy;
};

// Built once on first use and constant afterwards, so reader threads can share a row. The order of
// the rows is the order in which sections are read and so the order of their warnings. The views
// point at string literals, which live as long as the program.
const std::vector<KindDef>& kindDefs() {
    static const std::vector<KindDef> defs = {
        {Kind::Systems,
         "systems",
         {"id"},
         {},
         {"name", "description", "color", "avatar_asset_id", "banner_asset_id", "parent_system_id",
          "archived"},
         true},
        {Kind::Members,
         "members",
         {"id"},
         {},
         {"system_id", "name", "display_name", "description", "pronouns", "color",
          "avatar_asset_id", "banner_asset_id", "birthday", "archived"},
         true},
        {Kind::Groups,
         "groups",
         {"id"},
         {},
         {"system_id", "name", "description", "color", "parent_group_id", "archived"},
         true},
        {Kind::Memberships, "group_memberships", {"group_id", "member_id"}, {}, {}, false},
        {Kind::TaxonomyTerms,
         "taxonomy_terms",
         {"id"},
         {},
         {"system_id", "name", "kind", "color"},
         false},
        {Kind::TaxonomyAssignments,
         "taxonomy_assignments",
         {"term_id", "subject_id"},
         {},
         {"subject_type"},
         false},
        {Kind::CustomFields,
         "custom_fields",
         {"id"},
         {},
         {"system_id", "name", "field_type", "supports_markdown", "sort_order"},
         true},
        {Kind::CustomFieldValues,
         "custom_field_values",
         {"field_id", "subject_id"},
         {},
         {"subject_type", "value"},
         false},
        {Kind::Notes,
         "notes",
         {"id"},
         {},
         {"system_id", "title", "body", "author_member_id", "created_at", "updated_at"},
         true},
        {Kind::Assets,
         "assets",
         {"id"},
         {},
         {"system_id", "uri", "data", "mime_type", "filename"},
         false},
        {Kind::FrontPeriods,
         "front_periods",
         {"id"},
         {"started_at"},
         {"system_id", "ended_at", "assignments", "status", "source_kind"},
         false},
        {Kind::FrontEvents, "front_events", {"id"}, {"at"}, {"system_id", "assignments"}, false},
        {Kind::FrontComments,
         "front_comments",
         {"id"},
         {"target_time"},
         {"system_id", "body", "front_period_id", "front_event_id", "author_member_id"},
         false},
    };
    return defs;
}

// "id" is accepted for each kind, including those that do not require it, because a pair record
// may still bring its own.
bool accepts(const KindDef& def, std::string_view key) {
    if (key == "id" || key == "source_refs" || key == "extensions") return true;
    if (def.privacy && key == "privacy") return true;
    const auto in = [&](const std::vector<std::string_view>& keys) {
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    };
    return in(def.required) || in(def.requiredTimes) || in(def.others);
}

// The size must match the number of names, since a spare slot would be an empty name that makes
// the key "" count as known. A new kind in kindDefs needs its key here as well, or its section is
// both read and reported as unmapped.
constexpr std::array<std::string_view, 20> kKnownTopLevel = {"ferrywick_version",
                                                             "gathermere_version",
                                                             "exported_at",
                                                             "producer",
                                                             "capabilities",
                                                             "systems",
                                                             "members",
                                                             "groups",
                                                             "group_memberships",
                                                             "taxonomy_terms",
                                                             "taxonomy_assignments",
                                                             "custom_fields",
                                                             "custom_field_values",
                                                             "notes",
                                                             "assets",
                                                             "front_periods",
                                                             "front_events",
                                                             "front_comments",
                                                             "extensions",
                                                             "warnings"};
// These sections are recognized at the top level and raise no warning, but nothing here reads them
// into the envelope.
constexpr std::array<std::string_view, 9> kModuleKeys = {"chat",   "relationships", "polls",
                                                         "boards", "reminders",     "habits",
                                                         "proxy",  "sharing",       "safety"};

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += ", ";
        out += part;
    }
    return out;
}

// Builds one Info warning for a whole set of keys, so a record with five unknown keys adds one
// entry. The values themselves stay in the source document.
GmWarning unmapped(const std::vector<std::string>& keys, std::string pointer) {
    return {"unmapped_keys",
            "Keys not recognized by this Gathermere reader, preserved under `unmapped`: " +
                joined(keys),
            std::move(pointer), GmWarningSeverity::Info};
}

// No "privacy" object gives no value, while an empty object gives a GmPrivacy without a level.
// "level" is preferred and "visibility" fills in for it, which is also the key GmPrivacy::toJson
// writes.
std::optional<GmPrivacy> privacyOf(const Json& record) {
    const Json* value = member(record, "privacy");
    if (value == nullptr || !value->is_object()) return std::nullopt;
    GmPrivacy privacy;
    privacy.level = portableText(member(*value, "level"));
    if (!privacy.level) privacy.level = portableText(member(*value, "visibility"));
    privacy.source = portableObject(member(*value, "source"));
    return privacy;
}

std::vector<GmFrontAssignment> assignmentsOf(const Json& record) {
    std::vector<GmFrontAssignment> out;
    for (const Json* a : portableObjectList(member(record, "assignments"), "assignments")) {
        const auto memberId = portableText(member(*a, "member_id"));
        // An assignment without a member is skipped without a warning. When that happens to all of
        // a period's assignments, readRecord reports the period as empty.
        if (!memberId) continue;
        GmFrontAssignment assignment;
        assignment.memberId = *memberId;
        // A missing role is given as "unknown", so frontRole is never empty, whereas the other
        // details stay unset.
        assignment.frontRole = portableText(member(*a, "front_role")).value_or("unknown");
        assignment.confidence = portableNumber(member(*a, "confidence"));
        assignment.presence = portableText(member(*a, "presence"));
        assignment.mood = portableText(member(*a, "mood"));
        assignment.energy = portableText(member(*a, "energy"));
        assignment.location = portableText(member(*a, "location"));
        assignment.note = portableText(member(*a, "note"));
        out.push_back(std::move(assignment));
    }
    return out;
}

void readBase(const Json& record, GmRecord& into, std::string id) {
    into.id = std::move(id);
    for (const Json* ref : portableObjectList(member(record, "source_refs"), "source_refs")) {
        const auto app = portableText(member(*ref, "app"));
        const auto refId = portableText(member(*ref, "id"));
        // A reference needs both its app and its id; the collection may be missing and is then an
        // empty text.
        if (!app || !refId) continue;
        into.sourceRefs.push_back(
            {*app, portableText(member(*ref, "collection")).value_or(""), *refId});
    }
    const Json* extensions = member(record, "extensions");
    // Stored as a pointer, not a copy. It stays valid because the envelope shares ownership of the
    // document, and moving the record to another place in a list does not disturb it.
    into.extensionsIn = extensions != nullptr && extensions->is_object() ? extensions : nullptr;
}

std::optional<std::string> text(const Json& record, std::string_view key) {
    return portableText(member(record, key));
}

// Reads one record of a kind into the envelope. False when it was dropped; `reported` tells
// whether the kind reported the drop itself.
bool readRecord(const KindDef& def, const Json& record, const std::string& pointer, GmEnvelope& out,
                std::vector<GmWarning>& diagnostics, bool& reported) {
    // Set on every call, so a caller never sees the answer of the record before.
    reported = false;
    bool missing = false;
    // Runs before anything is added to `out`, so a dropped record leaves no trace there. The
    // unchecked dereferences of required fields further down depend on this check.
    for (std::string_view key : def.required) missing = missing || !text(record, key);
    for (std::string_view key : def.requiredTimes) {
        missing = missing || !portableTimestamp(member(record, key));
    }
    if (missing) {
        // The two front kinds explain the drop in their own words and set `reported`, which stops
        // the caller from adding the general "unparseable_record" for the same record.
        if (def.kind == Kind::FrontPeriods) {
            diagnostics.push_back({"bad_front_period",
                                   "Front period missing `id` or a parseable `started_at`.",
                                   pointer, GmWarningSeverity::Dropped});
            reported = true;
        } else if (def.kind == Kind::FrontEvents) {
            diagnostics.push_back({"bad_front_event",
                                   "Front event missing `id` or a parseable `at`.", pointer,
                                   GmWarningSeverity::Dropped});
            reported = true;
        }
        return false;
    }
    std::vector<std::string> unknown;
    for (const auto& [key, value] : record.items()) {
        if (!accepts(def, key)) unknown.push_back(key);
    }
    // Unknown keys do not drop the record; it is read as usual after the warning.
    if (!unknown.empty()) diagnostics.push_back(unmapped(unknown, pointer));

    // The record's own id wins. Without one, group_id "g1" and member_id "m1" give "g1:m1". Call
    // it only with keys listed as required for the kind, because both texts are dereferenced.
    const auto pairId = [&](std::string_view a, std::string_view b) {
        if (auto id = text(record, "id")) return *id;
        return *text(record, a) + ":" + *text(record, b);
    };
    // Each record is filled completely before it is pushed, so a bad source reference or
    // assignment that throws leaves no half-read record in the list.
    switch (def.kind) {
        case Kind::Systems: {
            GmSystem s;
            readBase(record, s, *text(record, "id"));
            s.name = text(record, "name").value_or("");
            s.description = text(record, "description");
            s.color = text(record, "color");
            s.privacy = privacyOf(record);
            out.systems.push_back(std::move(s));
            break;
        }
        case Kind::Members: {
            GmMember m;
            readBase(record, m, *text(record, "id"));
            m.systemId = text(record, "system_id").value_or("");
            m.name = text(record, "name").value_or("");
            m.displayName = text(record, "display_name");
            m.description = text(record, "description");
            m.pronouns = text(record, "pronouns");
            m.color = text(record, "color");
            m.avatarAssetId = text(record, "avatar_asset_id");
            m.birthday = text(record, "birthday");
            const Json* archived = member(record, "archived");
            // Only a real JSON true archives a member. The text "true" or the number 1 reads as
            // not archived.
            m.archived = archived != nullptr && archived->is_boolean() && archived->get<bool>();
            m.privacy = privacyOf(record);
            out.members.push_back(std::move(m));
            break;
        }
        case Kind::Groups: {
            GmGroup g;
            readBase(record, g, *text(record, "id"));
            g.systemId = text(record, "system_id").value_or("");
            g.name = text(record, "name").value_or("");
            g.description = text(record, "description");
            g.color = text(record, "color");
            g.parentGroupId = text(record, "parent_group_id");
            g.privacy = privacyOf(record);
            out.groups.push_back(std::move(g));
            break;
        }
        case Kind::Memberships: {
            GmGroupMembership m;
            readBase(record, m, pairId("group_id", "member_id"));
            m.groupId = *text(record, "group_id");
            m.memberId = *text(record, "member_id");
            out.groupMemberships.push_back(std::move(m));
            break;
        }
        case Kind::Notes: {
            GmNote n;
            readBase(record, n, *text(record, "id"));
            n.systemId = text(record, "system_id").value_or("");
            n.title = text(record, "title");
            n.body = text(record, "body");
            n.authorMemberId = text(record, "author_member_id");
            n.createdAt = portableTimestamp(member(record, "created_at"));
            n.updatedAt = portableTimestamp(member(record, "updated_at"));
            n.privacy = privacyOf(record);
            out.notes.push_back(std::move(n));
            break;
        }
        case Kind::Assets: {
            GmAsset a;
            readBase(record, a, *text(record, "id"));
            a.uri = text(record, "uri");
            a.data = text(record, "data");
            a.mimeType = text(record, "mime_type");
            a.filename = text(record, "filename");
            out.assets.push_back(std::move(a));
            break;
        }
        case Kind::FrontPeriods: {
            GmFrontPeriod p;
            readBase(record, p, *text(record, "id"));
            p.systemId = text(record, "system_id").value_or("");
            // Can be dereferenced because started_at is among the required times. An ended_at that
            // is missing or unreadable leaves the period open.
            p.startedAt = *portableTimestamp(member(record, "started_at"));
            p.endedAt = portableTimestamp(member(record, "ended_at"));
            p.assignments = assignmentsOf(record);
            p.status = text(record, "status");
            // The period is kept, since its times are still of use, and marked Degraded instead of
            // Dropped.
            if (p.assignments.empty()) {
                diagnostics.push_back({"empty_front_period",
                                       "Front period " + p.id +
                                           " has no assignments; the format asks for at least one. "
                                           "Nobody will be shown as fronting for it.",
                                       pointer, GmWarningSeverity::Degraded});
            }
            out.frontPeriods.push_back(std::move(p));
            break;
        }
        case Kind::FrontEvents: {
            GmFrontEvent e;
            readBase(record, e, *text(record, "id"));
            e.at = *portableTimestamp(member(record, "at"));
            // An event without assignments is valid and gets no warning: it stands for a
            // switch-out, as GmFrontEvent::toString shows it.
            e.assignments = assignmentsOf(record);
            out.frontEvents.push_back(std::move(e));
            break;
        }
        case Kind::TaxonomyTerms: {
            GmTaxonomyTerm t;
            readBase(record, t, *text(record, "id"));
            t.systemId = text(record, "system_id").value_or("");
            t.name = text(record, "name").value_or("");
            // A term without a kind is taken as a "tag", and further down a custom field without a
            // type as "text".
            t.kind = text(record, "kind").value_or("tag");
            t.color = text(record, "color");
            out.taxonomyTerms.push_back(std::move(t));
            break;
        }
        case Kind::CustomFields: {
            GmCustomField f;
            readBase(record, f, *text(record, "id"));
            f.systemId = text(record, "system_id").value_or("");
            f.name = text(record, "name").value_or("");
            f.fieldType = text(record, "field_type").value_or("text");
            out.customFields.push_back(std::move(f));
            break;
        }
        case Kind::FrontComments: {
            // Read for their diagnostics; their parts must still be of the right kinds.
            GmRecord r;
            readBase(record, r, *text(record, "id"));
            break;
        }
        // Nothing is stored for assignments or for the field values below. Reading the base still
        // throws when "source_refs" holds something other than objects.
        case Kind::TaxonomyAssignments: {
            GmRecord r;
            readBase(record, r, pairId("term_id", "subject_id"));
            break;
        }
        case Kind::CustomFieldValues: {
            GmRecord r;
            readBase(record, r, pairId("field_id", "subject_id"));
            break;
        }
    }
    return true;
}

// The times of the records' text forms: "2024-01-02 03:04:05.000Z".
std::string timeText(int64_t millis) {
    // A time that cannot be formatted must not make a toString call fail, so the bare count of
    // milliseconds is shown instead.
    try {
        std::string text = formatIsoTime(millis);
        if (const size_t t = text.find('T'); t != std::string::npos) text[t] = ' ';
        return text;
    } catch (...) {
        return std::to_string(millis);
    }
}

// The input is wrapped without a copy, which is fine because decoding ends before the function
// returns. Without the abort option Qt skips characters outside the alphabet, so damaged data
// would decode to wrong bytes instead of giving no value.
std::optional<std::string> base64Decoded(const std::string& text) {
    const auto result = QByteArray::fromBase64Encoding(
        QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())),
        QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return std::nullopt;
    return std::string(result.decoded.constData(), static_cast<size_t>(result.decoded.size()));
}

bool hasScheme(std::string_view reference) {
    // RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
    if (reference.empty() || !std::isalpha(static_cast<unsigned char>(reference[0]))) return false;
    // Reaching the end without a colon means a plain name: "a.png" contains allowed characters
    // only and still has no scheme.
    for (size_t i = 1; i < reference.size(); ++i) {
        const char c = reference[i];
        if (c == ':') return true;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return false;
}

// Arrays of at least this many items are written by several threads.
constexpr size_t kSplitItems = 4096;

// `text` (a value as dump(2) writes it at the outermost level) appended as it stands `indent`
// spaces in: every line after the first moves right. JSON text holds no raw line break in a
// string, so each one starts a line.
void appendIndented(std::string& out, const std::string& text, size_t indent) {
    // With an indent of 2, "[\n  1\n]" becomes "[\n    1\n  ]". The first line is not moved,
    // because the caller has already placed it after a key or its own spaces.
    size_t from = 0;
    for (;;) {
        const size_t at = text.find('\n', from);
        if (at == std::string::npos) {
            out.append(text, from, std::string::npos);
            return;
        }
        out.append(text, from, at + 1 - from);
        out.append(indent, ' ');
        from = at + 1;
    }
}

// The items [from, to) of a large array, each on its own line `indent` spaces in, as dump(2)
// writes them: ",\n" between them.
std::string arrayItemsText(const Json::array_t& items, size_t from, size_t to, size_t indent) {
    std::string out;
    for (size_t i = from; i < to; ++i) {
        // No separator before the first item of a run; appendPretty puts the ones between runs.
        if (i != from) out += ",\n";
        out.append(indent, ' ');
        appendIndented(out, items[i].dump(2), indent);
    }
    return out;
}

// The text of a document in pieces, joined once at the end: the runs of a large array's items
// are pieces of their own, so that none is copied before the join.
struct TextPieces {
    // Starts with one empty piece, so last() has something to return from the beginning.
    std::vector<std::string> pieces{1};
    std::string& last() { return pieces.back(); }
    // The empty piece added behind it receives the text that follows. Appending to the large piece
    // instead could make it reallocate and copy its content.
    void take(std::string piece) {
        pieces.push_back(std::move(piece));
        pieces.emplace_back();
    }
    // Empties the pieces as it goes, so it is good for one call. The swap frees each piece's
    // memory right after the copy, which clear() would not promise, and keeps the text from being
    // held twice in full.
    std::string joined() {
        size_t size = 0;
        for (const std::string& p : pieces) size += p.size();
        std::string out;
        out.reserve(size);
        for (std::string& p : pieces) {
            out += p;
            std::string().swap(p);
        }
        return out;
    }
};

// Appends `value` exactly as value.dump(2) writes it at `indent` spaces of nesting. Objects are
// walked into; a large array's items are written by several threads, each a run of them, and
// joined in order.
void appendPretty(TextPieces& text, const Json& value, size_t indent) {
    // An empty object is left to dump below, which writes it as "{}" without a line break.
    if (value.is_object() && !value.empty()) {
        text.last() += "{\n";
        bool first = true;
        for (const auto& [key, item] : value.get_ref<const Json::object_t&>()) {
            if (!first) text.last() += ",\n";
            first = false;
            text.last().append(indent + 2, ' ');
            // Dumping the key as a JSON text adds the quotes and escapes that a plain append would
            // miss.
            text.last() += Json(key).dump();
            text.last() += ": ";
            appendPretty(text, item, indent + 2);
        }
        text.last() += '\n';
        text.last().append(indent, ' ');
        text.last() += '}';
        return;
    }
    // Plain values and arrays below 4096 items are dumped in one go, so the thread setup is paid
    // only for long lists.
    if (!value.is_array() || value.size() < kSplitItems) {
        appendIndented(text.last(), value.dump(2), indent);
        return;
    }
    const auto& items = value.get_ref<const Json::array_t&>();
    // hardware_concurrency may answer 0 when the number is unknown; the clamp then leaves the
    // calling thread to do all the work.
    const size_t threads =
        std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
    // Aims at 1024 items or more per run and at most four runs per thread. With 8 threads, 4096
    // items make 4 runs, and 100000 items make min(97, 32) = 32 runs of 3125. At least 4096 items
    // arrive here, so there is always a run.
    const size_t runs = std::min(items.size() / (kSplitItems / 4), threads * 4);
    std::vector<std::string> texts(runs);
    std::vector<std::exception_ptr> failures(runs);
    std::atomic<size_t> next{0};
    auto work = [&] {
        // The counter hands each run to exactly one thread, and a thread writes only the slots of
        // its run, so no lock is needed. Quick threads simply take more runs.
        for (size_t r = next++; r < runs; r = next++) {
            try {
                // The end of one run is computed like the start of the next, so no item is lost or
                // doubled. For 4097 items in 4 runs the bounds are 0, 1024, 2048, 3072 and 4097.
                texts[r] = arrayItemsText(items, items.size() * r / runs,
                                          items.size() * (r + 1) / runs, indent + 2);
            } catch (...) {
                // An exception leaving a std::thread would end the program, so it is kept for the
                // calling thread to raise.
                failures[r] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> helpers;
    // Counts from 1 because the calling thread takes part through its own call of work().
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
    for (std::thread& t : helpers) t.join();
    // Checked after the joins, when no helper can still touch these locals. The earliest failed
    // run decides which exception is raised.
    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
    text.last() += "[\n";
    for (size_t r = 0; r < runs; ++r) {
        // The same separator as inside a run, so the seams cannot be seen in the text.
        if (r != 0) text.last() += ",\n";
        text.take(std::move(texts[r]));
    }
    text.last() += '\n';
    text.last().append(indent, ' ');
    text.last() += ']';
}

// dump throws on texts that are not valid UTF-8, and this turns that and other standard exceptions
// into a FormatError for the callers.
std::string prettyText(const Json& document) {
    try {
        TextPieces text;
        appendPretty(text, document, 0);
        return text.joined();
    } catch (const std::exception& e) {
        throw FormatError(std::string("The document cannot be written as JSON: ") + e.what());
    }
}

// Records counted in a document: the items of its lists and of the graph extension's.
size_t recordCount(const Json& document) {
    // A rough size for deciding how to free the document. Lists inside records, such as
    // assignments, are not counted.
    size_t count = 0;
    if (!document.is_object()) return count;
    for (const auto& [key, item] : document.items()) {
        if (item.is_array()) count += item.size();
    }
    // The path is extensions, then kTambrelExtensionKey, then "graph"; a missing step simply adds
    // nothing.
    const Json* extensions = member(document, "extensions");
    const Json* own = extensions ? member(*extensions, kTambrelExtensionKey) : nullptr;
    const Json* graph = own ? member(*own, "graph") : nullptr;
    if (graph != nullptr) {
        for (const char* key : {"nodes", "edges"}) {
            if (const Json* list = member(*graph, key); list && list->is_array())
                count += list->size();
        }
    }
    return count;
}

// Large values shared by readers are let go on a worker when their last reader goes: freeing
// hundreds of thousands of records holds a thread for seconds.
constexpr size_t kReleasedOnWorker = 20'000;

template <typename T>
std::shared_ptr<const T> releasedOnWorker(T value) {
    // The deleter runs when the last owner lets go, on whichever thread that is, and passes the
    // deletion to the pool. Without an application object it deletes on the spot. T's destructor
    // must therefore not depend on a certain thread.
    return std::shared_ptr<const T>(new T(std::move(value)), [](const T* held) {
        if (QCoreApplication::instance() == nullptr) {
            delete held;
            return;
        }
        QThreadPool::globalInstance()->start([held] { delete held; });
    });
}

std::shared_ptr<const Json> sharedDocument(Json document) {
    if (recordCount(document) < kReleasedOnWorker)
        return std::make_shared<const Json>(std::move(document));
    return releasedOnWorker(std::move(document));
}

std::shared_ptr<const GmEnvelope> sharedEnvelope(GmEnvelope envelope) {
    // Adds up the lists that tend to be long, not every list; this only chooses who frees the
    // envelope and has no effect on its content.
    const size_t records = envelope.members.size() + envelope.frontPeriods.size() +
                           envelope.frontEvents.size() + envelope.notes.size() +
                           envelope.warnings.size();
    if (records < kReleasedOnWorker) return std::make_shared<const GmEnvelope>(std::move(envelope));
    return releasedOnWorker(std::move(envelope));
}

}  // namespace

// ---- Text and JSON forms ------------------------------------------------------------------------

Json GmSourceRef::toJson() const {
    return Json{{"app", app}, {"collection", collection}, {"id", id}};
}

std::string GmSourceRef::toString() const {
    return "GmSourceRef(" + app + "/" + collection + "/" + id + ")";
}

// Writes the level under "visibility", which privacyOf accepts when "level" is missing, so the
// value survives being read back. Unset parts are left out.
Json GmPrivacy::toJson() const {
    Json out = Json::object();
    if (level) out["visibility"] = *level;
    if (!source.empty()) out["source"] = source;
    return out;
}

std::string GmPrivacy::toString() const { return "GmPrivacy(" + level.value_or("unset") + ")"; }

std::string GmSystem::toString() const { return "GmSystem(" + name + ")"; }
std::string GmMember::toString() const { return "GmMember(" + name + ")"; }
std::string GmGroup::toString() const { return "GmGroup(" + name + ")"; }

std::string GmTaxonomyTerm::toString() const { return "GmTaxonomyTerm(" + kind + ":" + name + ")"; }

std::string GmCustomField::toString() const {
    return "GmCustomField(" + name + ":" + fieldType + ")";
}

Json GmFrontAssignment::toJson() const {
    // The member and the role are written in any case; the details below appear only when set, so
    // absent ones do not turn into nulls.
    Json out = {{"member_id", memberId}, {"front_role", frontRole}};
    if (confidence) out["confidence"] = *confidence;
    if (presence) out["presence"] = *presence;
    if (mood) out["mood"] = *mood;
    if (energy) out["energy"] = *energy;
    if (location) out["location"] = *location;
    if (note) out["note"] = *note;
    return out;
}

std::string GmFrontAssignment::toString() const {
    return "GmFrontAssignment(" + memberId + " as " + frontRole + ")";
}

std::string GmFrontPeriod::toString() const {
    return "GmFrontPeriod(" + timeText(startedAt) + " → " +
           (endedAt ? timeText(*endedAt) : std::string("now")) + ", " +
           std::to_string(assignments.size()) + " assigned)";
}

std::string GmFrontEvent::toString() const {
    return "GmFrontEvent(" + timeText(at) + ", " +
           (assignments.empty() ? std::string("switch-out")
                                : std::to_string(assignments.size()) + " fronting") +
           ")";
}

Json GmProducer::toJson() const {
    // Unknown versions are written as null, so all four keys are present whatever is known.
    // portableText reads such a null back as no value.
    const auto orNull = [](const std::optional<std::string>& v) { return v ? Json(*v) : Json(); };
    return {{"app", app},
            {"app_version", orNull(appVersion)},
            {"exporter_version", orNull(exporterVersion)},
            {"app_id", appId}};
}

std::string GmProducer::toString() const {
    return "GmProducer(" + appId + " " + appVersion.value_or("") + ")";
}

std::string_view nameOf(GmWarningSeverity severity) {
    switch (severity) {
        case GmWarningSeverity::Info:
            return "info";
        case GmWarningSeverity::Degraded:
            return "degraded";
        case GmWarningSeverity::Dropped:
            return "dropped";
    }
    // Reached only by a value outside the three names, and needed so that each path returns.
    return "degraded";
}

Json GmWarning::toJson() const {
    Json out = {{"code", code}, {"message", message}};
    if (pointer) out["pointer"] = *pointer;
    out["severity"] = std::string(nameOf(severity));
    return out;
}

std::string GmWarning::toString() const {
    return "GmWarning(" + std::string(nameOf(severity)) + " " + code + " at " +
           pointer.value_or("/") + ")";
}

std::string GmEnvelope::toString() const {
    return "GmEnvelope(v" + version + " from " + producer.appId + ", " +
           std::to_string(systems.size()) + " systems, " + std::to_string(members.size()) +
           " members, " + std::to_string(frontPeriods.size()) + " periods, " +
           std::to_string(frontEvents.size()) + " events)";
}

// ---- Parsing ------------------------------------------------------------------------------------

const Json& GmRecord::extensions() const {
    // One shared empty object lets the function return a reference when the record has no
    // extensions.
    static const Json empty = Json::object();
    return extensionsIn != nullptr ? *extensionsIn : empty;
}

namespace {

// Set while a reader is made over a document built here (an export): its front periods are read
// by several threads, as the export's time counts. A text read from elsewhere is read on one
// thread, which holds the peak of its memory down (each thread's allocations take room of
// their own).
thread_local bool tReadInRuns = false;

// The front periods of a large document, read by several threads in runs of consecutive
// records: each period goes to its record's place in the list (closed up afterwards, in order),
// each run keeps its diagnostics, and the runs' are joined in record order; so the envelope and
// its warnings are those of one reading in order (a record that stops the read stops it with the
// first such record's failure).
void readFrontPeriodsInRuns(const KindDef& def, const std::vector<const Json*>& records,
                            GmEnvelope& out, std::vector<GmWarning>& diagnostics) {
    // Small runs keep the threads evenly busy. The count below rounds up: 5000 records give (5000
    // + 2047) / 2048 = 3 runs, the last with 904.
    constexpr size_t kPerRun = 2048;
    const size_t runs = (records.size() + kPerRun - 1) / kPerRun;
    struct Run {
        std::vector<GmWarning> diagnostics;
        std::exception_ptr failure;
    };
    std::vector<Run> done(runs);
    const size_t first = out.frontPeriods.size();
    // Makes a slot per record before the threads start, so they write to separate places and the
    // list cannot move under them.
    out.frontPeriods.resize(first + records.size());
    // Bytes rather than vector<bool>, which packs several flags into one byte; threads setting
    // neighbouring flags would then race.
    std::vector<uint8_t> kept(records.size(), 0);
    std::atomic<size_t> next{0};
    auto work = [&] {
        // readRecord can only append to an envelope, so each thread gives it a private one and
        // moves the period from there to its slot in the shared list.
        GmEnvelope part;
        for (size_t r = next++; r < runs; r = next++) {
            Run& run = done[r];
            try {
                for (size_t i = r * kPerRun; i < std::min(records.size(), (r + 1) * kPerRun); ++i) {
                    // The index counts over the whole list, not the run, so the pointers match
                    // those of a reading on one thread.
                    const std::string pointer = "/" + std::string(def.key) + "/" + std::to_string(i);
                    bool reported = false;
                    if (!readRecord(def, *records[i], pointer, part, run.diagnostics, reported) &&
                        !reported) {
                        run.diagnostics.push_back(
                            {"unparseable_record",
                             "Record dropped, required fields missing or malformed.", pointer,
                             GmWarningSeverity::Dropped});
                    }
                    // Filled only when readRecord kept the record. Clearing it afterwards keeps
                    // the next dropped record from being taken for a kept one.
                    if (!part.frontPeriods.empty()) {
                        out.frontPeriods[first + i] = std::move(part.frontPeriods.back());
                        kept[i] = 1;
                        part.frontPeriods.clear();
                    }
                }
            } catch (...) {
                // Ends this run at its first bad record while other runs carry on.
                run.failure = std::current_exception();
            }
        }
    };
    const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    work();
    for (std::thread& t : helpers) t.join();
    // A run stops at its first failure and the runs are looked at in order, so the exception
    // raised is the one for the earliest bad record. The half-filled list does not matter, since
    // the exception discards the envelope being built.
    for (const Run& run : done) {
        if (run.failure) std::rethrow_exception(run.failure);
    }
    // Closes the gaps of dropped records in order: with records kept, dropped, kept, the third
    // moves to the second slot and the list shrinks to two. The comparison avoids moving a period
    // onto itself.
    size_t to = first;
    for (size_t i = 0; i < records.size(); ++i) {
        if (!kept[i]) continue;
        if (to != first + i) out.frontPeriods[to] = std::move(out.frontPeriods[first + i]);
        ++to;
    }
    out.frontPeriods.resize(to);
    // Runs are joined by number, not by finishing time, which makes the order of the warnings
    // repeatable.
    for (Run& run : done) {
        for (GmWarning& w : run.diagnostics) diagnostics.push_back(std::move(w));
    }
}

}  // namespace

GmEnvelope parsePortableDocument(std::shared_ptr<const Json> source) {
    // Taken before the pointer is moved into the envelope. The move changes the owner but not the
    // document's place in memory, so the reference stays good. `source` must not be null.
    const Json& document = *source;
    GmEnvelope out;
    out.source = std::move(source);
    std::vector<GmWarning> diagnostics;
    // Tries ferrywick_version, then gathermere_version, then falls back to kPortableVersion.
    // Nothing is refused here; that is left to PortableDocumentReader::validate.
    out.version = portableText(member(document, "ferrywick_version"))
                      .value_or(portableText(member(document, "gathermere_version"))
                                    .value_or(std::string(kPortableVersion)));
    if (const auto exported = portableText(member(document, "exported_at"))) {
        out.exportedAt = parseIsoTime(*exported);
        // An unreadable export time costs a warning only, and the reading goes on without it.
        if (!out.exportedAt) {
            diagnostics.push_back({"bad_timestamp", "Unparseable `exported_at`: " + *exported,
                                   std::string("/exported_at"), GmWarningSeverity::Degraded});
        }
    }
    if (document.is_object()) {
        std::vector<std::string> unknown;
        for (const auto& [key, value] : document.items()) {
            const auto known = [&](const auto& list) {
                return std::find(list.begin(), list.end(), key) != list.end();
            };
            if (!known(kKnownTopLevel) && !known(kModuleKeys)) unknown.push_back(key);
        }
        if (!unknown.empty()) diagnostics.push_back(unmapped(unknown, "/"));
    }
    const Json producer = portableObject(member(document, "producer"));
    out.producer.appId = portableText(member(producer, "app_id")).value_or("");
    out.producer.app = portableText(member(producer, "app")).value_or("");
    out.producer.appVersion = portableText(member(producer, "app_version"));
    out.producer.exporterVersion = portableText(member(producer, "exporter_version"));
    // The module names are not kept. They are read for the check alone, so an entry that is not a
    // text ends the read with an exception.
    const Json capabilities = portableObject(member(document, "capabilities"));
    (void)portableTextList(member(capabilities, "modules"), "capabilities");

    for (const KindDef& def : kindDefs()) {
        // Two kinds of fault part ways here: an element that is not an object throws and ends the
        // read, while an object lacking required fields is dropped with a warning.
        const auto records = portableObjectList(member(document, def.key), def.key);
        // Needs both the flag that fromMap sets and at least 4096 periods; otherwise the loop
        // below reads them one by one with the same result.
        if (tReadInRuns && def.kind == Kind::FrontPeriods && records.size() >= kSplitItems) {
            readFrontPeriodsInRuns(def, records, out, diagnostics);
            continue;
        }
        for (size_t i = 0; i < records.size(); ++i) {
            // A path from the document's root with an index counted from zero, so the fourth
            // member is "/members/3".
            const std::string pointer = "/" + std::string(def.key) + "/" + std::to_string(i);
            bool reported = false;
            if (!readRecord(def, *records[i], pointer, out, diagnostics, reported) && !reported) {
                diagnostics.push_back({"unparseable_record",
                                       "Record dropped, required fields missing or malformed.",
                                       pointer, GmWarningSeverity::Dropped});
            }
        }
    }

    for (const Json* w : portableObjectList(member(document, "warnings"), "warnings")) {
        GmWarning warning;
        warning.code = portableText(member(*w, "code")).value_or("producer_warning");
        warning.message = portableText(member(*w, "message")).value_or("");
        warning.pointer = portableText(member(*w, "pointer"));
        // Warnings that came with the document may name their severity under either key, with
        // "level" preferred. "error" is taken as dropped, and a missing or unfamiliar word ends up
        // as Degraded.
        auto level = portableText(member(*w, "level"));
        if (!level) level = portableText(member(*w, "severity"));
        if (level == "dropped" || level == "error") {
            warning.severity = GmWarningSeverity::Dropped;
        } else if (level == "info") {
            warning.severity = GmWarningSeverity::Info;
        } else {
            warning.severity = GmWarningSeverity::Degraded;
        }
        out.warnings.push_back(std::move(warning));
    }
    // The document's own warnings come first, followed by those found during this reading.
    out.warnings.insert(out.warnings.end(), diagnostics.begin(), diagnostics.end());
    return out;
}

// ---- The reader ---------------------------------------------------------------------------------

PortableDocumentReader::PortableDocumentReader(std::shared_ptr<const Json> document,
                                               std::shared_ptr<const AssetOverrides> overrides,
                                               std::string basePath)
    : m_document(std::move(document)),
      m_overrides(std::move(overrides)),
      m_basePath(std::move(basePath)) {
    // Checked first, because parsing a document that is not an object would yield an empty
    // envelope without complaint.
    if (!m_document->is_object()) throw FormatError(std::string(kPortableVersionError));
    m_envelope = sharedEnvelope(parsePortableDocument(m_document));
    // Runs after parsing, so a document with both a wrong version and a list element of the wrong
    // kind fails with the PortableTypeError from the parse.
    validate(*m_document);
}

// Stricter than the parse: a document without a version is given a default one there but refused
// here, and the value must equal kPortableVersion exactly. When both keys are present they must
// hold the same value.
void PortableDocumentReader::validate(const Json& document) {
    const Json* ferrywick = member(document, "ferrywick_version");
    const Json* gathermere = member(document, "gathermere_version");
    const Json* version = ferrywick != nullptr && !ferrywick->is_null() ? ferrywick : gathermere;
    if (version == nullptr || !version->is_string() ||
        version->get<std::string>() != kPortableVersion) {
        throw FormatError(std::string(kPortableVersionError));
    }
    if (ferrywick != nullptr && gathermere != nullptr && *ferrywick != *gathermere) {
        throw FormatError(std::string(kPortableVersionError));
    }
}

// Wraps the overrides for a single reader; createWithSharedAssets lets several readers use one map
// without copying it.
PortableDocumentReader PortableDocumentReader::create(const Json& document,
                                                      AssetOverrides overrides,
                                                      std::string basePath) {
    return createWithSharedAssets(document,
                                  std::make_shared<const AssetOverrides>(std::move(overrides)),
                                  std::move(basePath));
}

PortableDocumentReader PortableDocumentReader::createWithSharedAssets(
    const Json& document, std::shared_ptr<const AssetOverrides> overrides, std::string basePath) {
    if (!document.is_object()) {
        throw FormatError("A portable document is a JSON object.");
    }
    std::string text;
    try {
        // The document goes through text and back, which gives the reader a copy of its own. Texts
        // that are not valid UTF-8 already fail here, not at a later encode().
        text = document.dump();
    } catch (const std::exception& e) {
        throw FormatError(std::string("The document cannot be written as JSON: ") + e.what());
    }
    return PortableDocumentReader(sharedDocument(parseJson(text)),
                                  std::move(overrides), std::move(basePath));
}

// Takes over the document as it is, without the trip through text that create makes, and starts
// with no asset overrides.
PortableDocumentReader PortableDocumentReader::fromMap(Json document) {
    // The guard resets the flag even when the constructor throws. The reader is built before the
    // guard is destroyed, so the flag covers the whole parse. It is per thread, so readers being
    // made on other threads are not affected.
    struct InRuns {
        InRuns() { tReadInRuns = true; }
        ~InRuns() { tReadInRuns = false; }
        InRuns(const InRuns&) = delete;
        InRuns& operator=(const InRuns&) = delete;
    } inRuns;
    return PortableDocumentReader(sharedDocument(std::move(document)),
                                  std::make_shared<const AssetOverrides>(), {});
}

PortableDocumentReader PortableDocumentReader::fromText(std::string_view text,
                                                        AssetOverrides overrides,
                                                        std::string basePath) {
    // Tested on the raw size before parsing, so an oversized text costs no memory for its values.
    if (text.size() > kMaxPortableDocumentBytes) {
        throw FormatError("The document is too large to read.");
    }
    Json document = parseJson(text);
    if (!document.is_object()) throw FormatError("A portable document is a JSON object.");
    return PortableDocumentReader(sharedDocument(std::move(document)),
                                  std::make_shared<const AssetOverrides>(std::move(overrides)),
                                  std::move(basePath));
}

std::string PortableDocumentReader::displayName() const {
    // Only a single system can name the document, and its name may be empty. With none or several,
    // the producer's app is used, then a fixed text.
    if (m_envelope->systems.size() == 1) return m_envelope->systems.front().name;
    if (!m_envelope->producer.app.empty()) return m_envelope->producer.app;
    return "Portable system";
}

std::optional<std::string> PortableDocumentReader::assetBytes(std::string_view id) const {
    // When two assets share an id, the first one in the document is used.
    const auto it = std::find_if(m_envelope->assets.begin(), m_envelope->assets.end(),
                                 [&](const GmAsset& a) { return a.id == id; });
    if (it == m_envelope->assets.end()) return std::nullopt;
    // Inline data decides the matter: if it does not decode, the answer is no value and the
    // overrides are not tried.
    if (it->data) {
        const std::string& data = *it->data;
        // Drops the prefix of a data URI, so "data:image/png;base64,AAAA" leaves "AAAA". Base64
        // itself holds no comma, so cutting at the last one loses none of the data.
        const size_t comma = data.rfind(',');
        return base64Decoded(comma == std::string::npos ? data : data.substr(comma + 1));
    }
    // The filename is used only when there is no uri. A uri with a scheme gives no value even if a
    // filename is present, since nothing is fetched here.
    const std::optional<std::string>& reference = it->uri ? it->uri : it->filename;
    if (!reference || hasScheme(*reference)) return std::nullopt;
    // The path below the base is tried before the bare reference: base "pack" and "a.png" look for
    // "pack/a.png" and then for "a.png". The slash is added only when the base lacks one.
    if (!m_basePath.empty()) {
        std::string full = m_basePath;
        if (full.back() != '/') full += '/';
        full += *reference;
        if (const auto found = m_overrides->find(full); found != m_overrides->end()) {
            return found->second;
        }
    }
    if (const auto found = m_overrides->find(*reference); found != m_overrides->end()) {
        return found->second;
    }
    return std::nullopt;
}

std::string PortableDocumentReader::jsonText() const { return prettyText(*m_document); }

QCoro::Task<std::string> PortableDocumentReader::encode() const {
    // The worker gets its own share of the document, so it stays alive even if the reader goes
    // away while the writing is under way.
    std::shared_ptr<const Json> document = m_document;
    // With no overrides there are no bytes to fill in beyond what the document already holds, so
    // it is written unchanged and without a copy.
    if (m_overrides->empty()) {
        auto writing = QtConcurrent::run([document] { return prettyText(*document); });
        co_return co_await std::move(writing);
    }
    // Collected before the work is handed over, because assetBytes reads the reader's members
    // while the worker should use only what it captured.
    std::map<std::string, std::string> bytes;
    for (const GmAsset& asset : m_envelope->assets) {
        // Skips further assets with a known id, which would find the same first asset again.
        if (bytes.contains(asset.id)) continue;
        if (auto b = assetBytes(asset.id)) bytes.emplace(asset.id, std::move(*b));
    }
    auto writing = QtConcurrent::run([document, bytes = std::move(bytes)] {
        // The shared document is constant and may be in use by other readers, so the data is put
        // into a copy.
        Json copy = *document;
        if (auto it = copy.find("assets"); it != copy.end() && it->is_array()) {
            for (Json& asset : *it) {
                if (!asset.is_object()) continue;
                const auto id = asset.find("id");
                // An asset without a text id cannot be matched to any bytes and keeps the form it
                // has.
                if (id == asset.end() || !id->is_string()) continue;
                const auto found = bytes.find(id->get<std::string>());
                if (found == bytes.end()) continue;
                const QByteArray raw = QByteArray::fromRawData(
                    found->second.data(), static_cast<qsizetype>(found->second.size()));
                // Inline data is replaced as well: data that came as a data URI is written back as
                // bare base64, without the part up to the comma. The bytes wrapped above are owned
                // by the map the task holds, so no copy is needed.
                asset["data"] = raw.toBase64().toStdString();
            }
        }
        return prettyText(copy);
    });
    co_return co_await std::move(writing);
}

}  // namespace tambrel::exporting
