/*
 * Merges PluralKit's values into a local property record and clears the traces such merges leave.
 * The state lives in the record itself: "localEdits" and "pending_writeback" for edits made here,
 * "pkFieldConflicts" for parked values and "dismissedConflicts" for declined ones. mergePkFields
 * works on copies and writes these back at the end. pkMergeChangesNothing checks the same rules
 * without copying the record, so a change to one has to be carried into the other.
 */
#include "pluralkit/pk_field_merge.h"

#include <QtCore/QString>
#include <set>
#include <string>
#include <vector>

#include "graph/graph_normalizers.h"
#include "members/field_conflicts.h"

namespace tambrel::pluralkit {

namespace {

// false and 0 are not empty, so a differing PluralKit value is parked beside them instead of
// replacing them.
bool isEmptyLocal(const Json* value) {
    if (value == nullptr || value->is_null()) return true;
    if (value->is_string()) return value->get_ref<const std::string&>().empty();
    if (value->is_array() || value->is_object()) return value->empty();
    return false;
}

// "#FF00AA" and "#ff00aa" are the same colour here. A field missing locally equals only an
// incoming null; against an incoming "" it differs, and the merge then writes the empty text.
bool sameValue(std::string_view field, const Json* local, const Json& incoming) {
    if (field == "color" && local != nullptr && local->is_string() && incoming.is_string()) {
        return QString::fromStdString(local->get<std::string>())
                   .compare(QString::fromStdString(incoming.get<std::string>()),
                            Qt::CaseInsensitive) == 0;
    }
    return local != nullptr ? jsonDeepEquals(*local, incoming) : incoming.is_null();
}

// Entries with a map value only, and inside those the entries as they are (keys of a JSON
// object are always texts).
Json readDismissals(const Json& local) {
    // Dropping entries that are not objects matters later: forgetPkDismissal erases by key inside
    // an entry, which throws on other JSON types.
    Json out = Json::object();
    const auto it = local.find("dismissedConflicts");
    if (it == local.end() || !it->is_object()) return out;
    for (auto entry = it->begin(); entry != it->end(); ++entry) {
        if (entry.value().is_object()) out[entry.key()] = entry.value();
    }
    return out;
}

void forgetPkDismissal(Json& dismissals, const std::string& field) {
    const auto it = dismissals.find(field);
    if (it == dismissals.end()) return;
    // Dismissals of other sources for the field are kept; the field itself goes only when no
    // source is left.
    it->erase(members::kPluralKitSource);
    if (it->empty()) dismissals.erase(field);
}

// A map property written back: an empty map only where the property was already present.
void putMap(Json& record, const char* key, Json map) {
    // A record that never had the map does not gain an empty one, so a merge without news can
    // return the record as it was.
    if (map.empty() && !record.contains(key)) return;
    record[key] = std::move(map);
}

}  // namespace

bool jsonDeepEquals(const Json& a, const Json& b) {
    if (a.is_object() && b.is_object()) {
        // Keys are unique, so with equal sizes it is enough to look up the keys of `a` in `b`; no
        // second pass is needed.
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            const auto other = b.find(it.key());
            if (other == b.end() || !jsonDeepEquals(it.value(), *other)) return false;
        }
        return true;
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (!jsonDeepEquals(a[i], b[i])) return false;
        }
        return true;
    }
    return a == b;
}

Json mergePkFields(const Json& local, const Json& incoming) {
    std::set<std::string> edits;
    try {
        edits = graph::parseLocalEdits(local);
    } catch (const std::exception&) {
        edits.clear();  // an unreadable older list reads as no edits
    }
    Json result = local;
    // contains has to come first: reading a missing key through [] on a const object is undefined.
    // A value that is not an object is replaced by an empty map.
    Json conflicts = local.contains("pkFieldConflicts") && local["pkFieldConflicts"].is_object()
                         ? local["pkFieldConflicts"]
                         : Json::object();
    Json dismissals = readDismissals(local);

    for (auto it = incoming.begin(); it != incoming.end(); ++it) {
        const std::string& field = it.key();
        const Json& value = it.value();
        const auto found = result.find(field);
        const Json* current = found == result.end() ? nullptr : &*found;
        if (sameValue(field, current, value)) {
            edits.erase(field);
        } else if (edits.contains(field) || !isEmptyLocal(current)) {
            // With local "desc" "A" and incoming "B", "A" stays and "B" is parked. Once "B" has
            // been declined, another "B" leaves no conflict. A later "C" removes that dismissal
            // and is parked in turn.
            const auto declined = dismissals.find(field);
            const bool declinedThis = declined != dismissals.end() &&
                                      declined->contains(members::kPluralKitSource) &&
                                      jsonDeepEquals((*declined)[members::kPluralKitSource], value);
            if (declinedThis) {
                // A conflict from an earlier value may still be stored and would otherwise outlast
                // the decline.
                conflicts.erase(field);
            } else {
                forgetPkDismissal(dismissals, field);
                conflicts[field] = value;
            }
            // Skips the cleanup below, which would erase the conflict just recorded or the
            // dismissal that keeps this value away.
            continue;
        } else {
            // Reached only for an empty field without an edit mark, so `edits` needs no change
            // here.
            result[field] = value;
        }
        conflicts.erase(field);
        forgetPkDismissal(dismissals, field);
    }

    // Marks are reset only where they exist. While even one edit remains, "pending_writeback" is
    // left as it was.
    if (edits.empty()) {
        if (result.contains("localEdits")) result["localEdits"] = "";
        if (result.contains("pending_writeback")) result["pending_writeback"] = false;
    } else {
        result["localEdits"] = graph::joinLocalEdits(edits);
    }
    putMap(result, "pkFieldConflicts", std::move(conflicts));
    putMap(result, "dismissedConflicts", std::move(dismissals));
    return result;
}

bool pkMergeChangesNothing(const Json& local, const Json& incoming) {
    std::set<std::string> edits;
    try {
        edits = graph::parseLocalEdits(local);
    } catch (const std::exception&) {
        return false;
    }
    const auto marks = local.find("localEdits");
    if (edits.empty()) {
        // The merge writes "" and false when no edits remain, so another stored value, such as
        // null, would be changed by it.
        if (marks != local.end() && *marks != Json("")) return false;
        const auto pending = local.find("pending_writeback");
        if (pending != local.end() && *pending != Json(false)) return false;
    } else if (marks == local.end() || !marks->is_string() ||
               marks->get_ref<const std::string&>() != graph::joinLocalEdits(edits)) {
        return false;
    }
    const auto conflicts = local.find("pkFieldConflicts");
    // The merge would replace a value that is not an object with an empty map; likewise it would
    // drop a dismissal entry that is not an object.
    if (conflicts != local.end() && !conflicts->is_object()) return false;
    const auto dismissed = local.find("dismissedConflicts");
    if (dismissed != local.end()) {
        if (!dismissed->is_object()) return false;
        for (const auto& entry : dismissed->items()) {
            if (!entry.value().is_object()) return false;
        }
    }
    for (auto it = incoming.begin(); it != incoming.end(); ++it) {
        const std::string& field = it.key();
        const auto found = local.find(field);
        if (!sameValue(field, found == local.end() ? nullptr : &*found, it.value())) return false;
        // Equal values alone are not enough: the merge would still remove this field's edit mark,
        // its conflict or its PluralKit dismissal.
        if (edits.contains(field)) return false;
        if (conflicts != local.end() && conflicts->contains(field)) return false;
        if (dismissed != local.end()) {
            const auto entry = dismissed->find(field);
            if (entry != dismissed->end() && entry->contains(members::kPluralKitSource)) {
                return false;
            }
        }
    }
    return true;
}

Json dropPkFieldConflict(const Json& properties, std::string_view field) {
    const auto it = properties.find("pkFieldConflicts");
    // Without a conflict on the field, a dismissal stored for it is left in place too.
    if (it == properties.end() || !it->is_object() || !it->contains(field)) return properties;
    Json result = properties;
    result["pkFieldConflicts"].erase(std::string(field));
    members::forgetDismissedConflict(result, field, members::kPluralKitSource);
    return result;
}

std::optional<Json> clearPkConflictState(const Json& properties) {
    Json result = properties;
    bool changed = false;
    if (const auto it = result.find("pkFieldConflicts");
        it != result.end() && it->is_object() && !it->empty()) {
        *it = Json::object();
        changed = true;
    }
    for (const char* key : {"fieldConflicts", "dismissedConflicts"}) {
        const auto map = result.find(key);
        if (map == result.end() || !map->is_object()) continue;
        // Fields are collected first and erased after the loop, because erasing from the map while
        // iterating over it would invalidate the iterator.
        std::vector<std::string> emptied;
        for (auto& [field, sources] : map->items()) {
            // These maps go from field to source to value. With PluralKit and another source on a
            // field, only the PluralKit entry goes and the field stays.
            if (!sources.is_object() || !sources.contains(members::kPluralKitSource)) continue;
            sources.erase(members::kPluralKitSource);
            changed = true;
            if (sources.empty()) emptied.push_back(field);
        }
        for (const std::string& field : emptied) map->erase(field);
    }
    if (!changed) return std::nullopt;
    return result;
}

// Absent values become "" and are not left out. If the result is merged, a field cleared at
// PluralKit therefore meets a filled local one as a difference and is parked as an empty text.
Json pkSystemLocalFields(const PkSystem& system) {
    Json out = Json::object();
    out["username"] = system.name.value_or("");
    out["desc"] = system.description.value_or("");
    out["tag"] = system.tag.value_or("");
    out["pronouns"] = system.pronouns.value_or("");
    out["avatarUrl"] = system.avatarUrl.value_or("");
    out["bannerUrl"] = system.banner.value_or("");
    // "ff00aa" becomes "#ff00aa"; an absent or empty colour gives "", not a lone "#".
    out["color"] = system.color && !system.color->empty() ? "#" + *system.color : std::string();
    Json privacy = Json::object();
    // Keys without a reported value are left out, and the map is stored even when empty.
    // mergePkFields compares it as one field, so a single changed setting makes the whole map
    // differ.
    for (const std::string_view key : kPkSystemPrivacyKeys) {
        if (const auto value = system.privacy.get(key)) {
            privacy[std::string(key)] = std::string(pkPrivacyText(*value));
        }
    }
    out["pkSystemPrivacy"] = std::move(privacy);
    return out;
}

}  // namespace tambrel::pluralkit
