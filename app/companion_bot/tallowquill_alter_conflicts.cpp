/*
 * Compares an alter with the local member's fields and keeps the differences on the member, so
 * they can be shown and settled. alterFieldConflicts lists the alter's differing values;
 * recordAlterFieldConflicts sorts them into values to adopt, values already dismissed and open
 * conflicts, which it stores by field and source. The remaining functions give the comparison
 * rules, the display text and the set of shared fields.
 */
#include "companion_bot/tallowquill_alter_conflicts.h"

#include <QtCore/QString>
#include <set>

#include "companion_bot/tallowquill_alter_write.h"
#include "graph/graph_node.h"
#include "graph/json_value.h"
#include "members/member_picture_rules.h"

namespace tambrel::companion_bot {

namespace {

// Line ends and outer blanks do not count as a difference; blanks inside the text do.
std::string normalizedText(const std::string& text) {
    QString t = QString::fromStdString(text);
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return t.trimmed().toStdString();
}

// Blank text and empty lists or objects count as empty, like null or a missing key. The number 0
// and false are values.
bool isEmptyValue(const Json* value) {
    if (value == nullptr || value->is_null()) return true;
    if (value->is_string()) return QString::fromStdString(value->get<std::string>()).trimmed().isEmpty();
    if (value->is_array() || value->is_object()) return value->empty();
    return false;
}

// Accepts two stored shapes: a comma-separated text, where "name, desc" gives both keys without
// blanks, or a list of texts.
std::set<std::string> localEditKeys(const Json& props) {
    std::set<std::string> keys;
    const Json* edits = graph::findKey(props, "localEdits");
    if (edits == nullptr) return keys;
    if (edits->is_string()) {
        for (const QString& part : QString::fromStdString(edits->get<std::string>()).split(',')) {
            if (!part.trimmed().isEmpty()) keys.insert(part.trimmed().toStdString());
        }
    } else if (edits->is_array()) {
        for (const Json& item : *edits) {
            if (item.is_string() && !item.get<std::string>().empty()) keys.insert(item);
        }
    }
    return keys;
}

// field → source → value, keeping only well-shaped entries.
Json sourceMaps(const Json* value) {
    Json out = Json::object();
    if (value == nullptr || !value->is_object()) return out;
    for (auto it = value->begin(); it != value->end(); ++it) {
        if (it.value().is_object()) out[it.key()] = it.value();
    }
    return out;
}

}  // namespace

// Null equals empty text, at the top and inside lists and objects. Colors ignore case, so
// "#FFAA00" equals "#ffaa00"; the key is passed down so that nested values follow the same rule.
// List order counts.
bool sameFieldValue(std::string_view key, const Json& a, const Json& b) {
    const Json left = a.is_null() ? Json("") : a;
    const Json right = b.is_null() ? Json("") : b;
    if (left.is_string() && right.is_string()) {
        if (key == "color") {
            return QString::fromStdString(left.get<std::string>()).toLower() ==
                   QString::fromStdString(right.get<std::string>()).toLower();
        }
        return normalizedText(left.get<std::string>()) == normalizedText(right.get<std::string>());
    }
    if (left.is_array() && right.is_array()) {
        if (left.size() != right.size()) return false;
        for (size_t i = 0; i < left.size(); ++i) {
            if (!sameFieldValue(key, left[i], right[i])) return false;
        }
        return true;
    }
    if (left.is_object() && right.is_object()) {
        // With equal sizes, finding each left key on the right is enough to prove the key sets
        // equal.
        if (left.size() != right.size()) return false;
        for (auto it = left.begin(); it != left.end(); ++it) {
            const auto other = right.find(it.key());
            if (other == right.end() || !sameFieldValue(key, it.value(), *other)) return false;
        }
        return true;
    }
    return left == right;
}

// Each entry carries the alter's value, not the member's. A field the member lacks is compared as
// null, so it does not differ from an empty text of the alter.
AlterFieldConflicts alterFieldConflicts(const TallowquillAlter& alter, const Json& local) {
    AlterFieldConflicts out;
    const Json theirs = alterAsMemberFields(alter);
    for (auto it = theirs.begin(); it != theirs.end(); ++it) {
        const Json* mine = graph::findKey(local, it.key());
        const Json localValue = mine != nullptr ? *mine : Json();
        if (sameFieldValue(it.key(), localValue, it.value())) continue;
        if (members::alterFieldMatchesWithinLimit(it.key(), localValue, it.value())) continue;
        out.emplace_back(it.key(), it.value());
    }
    return out;
}

// A blank override leaves the value that is already there; any other replaces it, trimmed.
Json withSectionOverrides(std::string_view username, std::string_view description, Json values) {
    const QString name = QString::fromUtf8(username.data(), static_cast<qsizetype>(username.size()));
    const QString desc =
        QString::fromUtf8(description.data(), static_cast<qsizetype>(description.size()));
    if (!name.trimmed().isEmpty()) values["name"] = name.trimmed().toStdString();
    if (!desc.trimmed().isEmpty()) values["desc"] = desc.trimmed().toStdString();
    return values;
}

// Proxy tags show where the message text goes: prefix "[" and suffix "]" give "[ text ]", and a
// missing suffix leaves no trailing blank.
std::string alterConflictValueText(const Json& value) {
    if (value.is_array()) {
        if (value.empty()) return "(no proxy tags)";
        std::string out;
        for (size_t i = 0; i < value.size(); ++i) {
            if (i > 0) out += " · ";
            const Json& item = value[i];
            if (item.is_object()) {
                const auto part = [&item](const char* k) {
                    const Json* v = graph::findKey(item, k);
                    return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
                };
                out += QString::fromStdString(part("prefix") + " text " + part("suffix"))
                           .trimmed()
                           .toStdString();
            } else {
                out += item.is_string() ? item.get<std::string>() : item.dump();
            }
        }
        return out;
    }
    const QString text = QString::fromStdString(
        value.is_string() ? value.get<std::string>() : (value.is_null() ? "" : value.dump()));
    if (text.isEmpty()) return "(empty)";
    // Longer text is cut to 90 UTF-16 units plus an ellipsis.
    if (text.size() <= 90) return text.toStdString();
    return (text.left(90) + QChar(0x2026)).toStdString();
}

// Every key of the field table appears in the result, as null when the member has no value, so
// readers need not tell absent from null.
Json memberSharedFields(const Json& properties) {
    Json out = Json::object();
    for (const TallowquillAlterField& field : tallowquillAlterFieldTable) {
        const Json* value = graph::findKey(properties, field.memberKey);
        // A member without proxy tags has none, as an empty list.
        const bool tags = field.memberKey == "proxyTags";
        out[std::string(field.memberKey)] =
            value != nullptr && !value->is_null() ? *value : (tags ? Json::array() : Json());
    }
    return out;
}

// Returns the values the member can simply take over; they are not written here, so applying them
// is left to the caller. Without an active store or a live member the result is empty and nothing
// is saved.
QCoro::Task<Json> recordAlterFieldConflicts(systems::SyncScope scope, std::string memberId,
                                            AlterFieldConflicts conflicts, std::string source) {
    Json adopt = Json::object();
    const systems::StoreRef store = scope.activeStore();
    if (!store) co_return adopt;
    const auto node = store->nodeById(memberId);
    if (!node || node->isTombstoned()) co_return adopt;
    Json props = node->properties.json();
    const Json* before = graph::findKey(props, "fieldConflicts");
    // A copy, because the pointer leads into props, which is changed before the final comparison.
    const Json original = before != nullptr ? *before : Json();
    Json next = sourceMaps(before);
    bool removed = false;
    // Drops what this source reported earlier, so settled differences disappear; other sources
    // keep their entries, and a field with none left is removed.
    for (auto it = next.begin(); it != next.end();) {
        if (it.value().erase(source) > 0) removed = true;
        it = it.value().empty() ? next.erase(it) : std::next(it);
    }
    const Json dismissed = sourceMaps(graph::findKey(props, "dismissedConflicts"));
    const std::set<std::string> edited = localEditKeys(props);
    bool changed = false;
    for (const auto& [key, value] : conflicts) {
        // A member with a picture of its own may have an empty avatarUrl; the alter's picture is
        // then a conflict, not a gap to fill.
        const bool ownPicture = key == "avatarUrl" &&
                                (!isEmptyValue(graph::findKey(props, "avatarUuid")) ||
                                 !isEmptyValue(graph::findKey(props, "localAvatarPath")));
        // A field emptied by a local edit is not refilled: its key is among the edited ones, so
        // the difference is handled as a conflict.
        if (edited.count(key) == 0 && isEmptyValue(graph::findKey(props, key)) &&
            !isEmptyValue(&value) && !ownPicture) {
            adopt[key] = value;
            continue;
        }
        const Json* fieldDismissed = graph::findKey(dismissed, key);
        const Json* same = fieldDismissed != nullptr ? graph::findKey(*fieldDismissed, source)
                                                     : nullptr;
        // A dismissal holds for exactly this value from this source; a new value opens the
        // conflict again.
        if (same != nullptr && *same == value) continue;
        next[key][source] = value;
        changed = true;
    }
    if (removed || changed) {
        // No empty object is added to a member that never had conflicts, but an existing one is
        // overwritten even when it is now empty.
        if (!next.empty() || before != nullptr) props["fieldConflicts"] = next;
    }
    const Json* after = graph::findKey(props, "fieldConflicts");
    // Removing and re-adding the same conflict sets both flags yet leaves equal content, so
    // comparing with the original avoids a needless write.
    if ((after != nullptr ? *after : Json()) != original) {
        store->upsertNode(graph::GraphNode(memberId, graph::NodeType::Member, std::move(props)));
        auto saving = scope.saveStore(store);
        co_await std::move(saving);
    }
    co_return adopt;
}

}  // namespace tambrel::companion_bot
