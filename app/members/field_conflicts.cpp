/*
 * Reads, settles and words the values that wait on a node beside the local ones. Conflicts and
 * dismissals share one shape, a map of field to source to value, and the record helpers edit a
 * property map in place. The two member actions look up the node, change a copy of its properties
 * through those helpers, then write the copy back with one upsert and save the store. PluralKit's
 * own map has no source level, so both actions ask isPkFieldConflict first which form they deal
 * with. The text and offer functions only read.
 */
#include "members/field_conflicts.h"

#include <QtCore/QCoreApplication>
#include <algorithm>
#include <array>
#include <set>

#include "graph/graph_normalizers.h"
#include "history/undo_recording.h"
#include "members/member_edit_form.h"
#include "members/member_form_texts.h"

namespace tambrel::members {

namespace {

// The labels and placeholder words below stand on screen as they are: translated where made.
std::string conflictWord(std::string_view text) {
    return QCoreApplication::translate("FieldConflicts", std::string(text).c_str()).toStdString();
}

// The valid entries of a field -> {source -> value} map; anything else is dropped on rewrite.
Json validNested(const Json& map) {
    // Input that is not a map gives an empty map, so a caller can index the result by field and
    // source whatever was stored.
    Json out = Json::object();
    if (!map.is_object()) return out;
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it.value().is_object()) out[it.key()] = it.value();
    }
    return out;
}

// Leaves the record alone when the property is missing, is not a map or lacks the field. Otherwise
// the property is rebuilt: {"name":{"A":"x","B":"y"},"bad":3} without name and A becomes
// {"name":{"B":"y"}}.
void removeNested(Json& record, const char* key, std::string_view field, std::string_view source) {
    const auto it = record.find(key);
    if (it == record.end() || !it->is_object()) return;
    const std::string f(field);
    if (!it->contains(f)) return;
    Json rebuilt = validNested(*it);
    // The field may have been dropped just now as malformed. Indexing it anyway would create a
    // null entry, and erasing a key from null throws.
    if (rebuilt.contains(f)) {
        rebuilt[f].erase(std::string(source));
        // Only the field's own entry goes when its last source is gone; the property itself stays,
        // as an empty map.
        if (rebuilt[f].empty()) rebuilt.erase(f);
    }
    record[key] = std::move(rebuilt);
}

// Brings colour texts to one form for comparison: " #ABCDEF" becomes "abcdef". The cast to
// unsigned char is needed because std::tolower is undefined for negative values, which bytes above
// 127 can be.
std::string lowerNoHash(std::string text) {
    std::string out;
    for (char c : trimmed(text)) {
        if (c != '#') out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return out;
}

// An unset text becomes a JSON null, so unset and blank values both read "(empty)".
std::string optionalText(const std::optional<std::string>& text) {
    return describeConflictValue(text ? Json(*text) : Json());
}

}  // namespace

// Each level must be a map before the next lookup, so a malformed entry reads as absent. The
// answer is a copy and stays valid when the entry is removed from the record afterwards, which
// keepLocalFieldValue relies on.
std::optional<Json> readFieldConflict(const Json& record, std::string_view field,
                                      std::string_view source) {
    const auto map = record.find("fieldConflicts");
    if (map == record.end() || !map->is_object()) return std::nullopt;
    const auto entry = map->find(std::string(field));
    if (entry == map->end() || !entry->is_object()) return std::nullopt;
    const auto value = entry->find(std::string(source));
    if (value == entry->end()) return std::nullopt;
    return *value;
}

void resolveFieldConflict(Json& record, std::string_view field, std::string_view source) {
    removeNested(record, "fieldConflicts", field, source);
}

void rememberDismissedConflict(Json& record, std::string_view field, std::string_view source,
                               const Json& value) {
    // Starts from an empty map when nothing was dismissed yet. A second dismissal for the same
    // field and source replaces the first value.
    Json dismissed = validNested(record.value("dismissedConflicts", Json::object()));
    dismissed[std::string(field)][std::string(source)] = value;
    record["dismissedConflicts"] = std::move(dismissed);
}

void forgetDismissedConflict(Json& record, std::string_view field, std::string_view source) {
    removeNested(record, "dismissedConflicts", field, source);
}

void clearLocalEditMark(Json& record, std::string_view field) {
    std::set<std::string> edits = graph::parseLocalEdits(record);
    // A field that carries no mark ends here, so the record does not gain a "localEdits" property
    // it never had.
    if (edits.erase(std::string(field)) == 0) return;
    record["localEdits"] = graph::joinLocalEdits(edits);
    // The write-back flag covers all edited fields together, so it falls only with the last one:
    // from "name,pronouns", removing name leaves it as it was and removing pronouns sets it to
    // false.
    if (edits.empty() && record.contains("pending_writeback")) record["pending_writeback"] = false;
}

// ---- Texts
// ---------------------------------------------------------------------------------------

std::string fieldConflictLabel(std::string_view field) {
    struct Label {
        std::string_view field;
        std::string_view label;
    };
    // The size must match the rows. A larger one would compile and leave blank rows, which would
    // then match an empty field name.
    static constexpr std::array<Label, 15> kLabels = {{
        {"name", "Name"},
        {"displayName", "Display name"},
        {"pronouns", "Pronouns"},
        {"color", "Accent color"},
        {"avatarUrl", "Avatar URL"},
        {"bannerUrl", "Banner URL"},
        {"desc", "Description"},
        {"pkDesc", "PluralKit description"},
        {"birthday", "Birthday"},
        {"webhookAvatarUrl", "Webhook avatar URL"},
        {"proxyTags", "Proxy tags"},
        {"keepProxy", "Keep proxy tags in message"},
        {"tts", "Text-to-speech"},
        {"autoproxyEnabled", "Autoproxy"},
        {"pkPrivacy", "Privacy settings"},
    }};
    for (const Label& l : kLabels) {
        if (l.field == field) return conflictWord(l.label);
    }
    return std::string(field);
}

// Calls itself for the elements of lists and maps, so nested ones are flattened without brackets:
// [{"prefix":"a:"},{"suffix":"-b"}] reads "prefix: a:, suffix: -b".
std::string describeConflictValue(const Json& value) {
    if (value.is_null()) return conflictWord("(empty)");
    if (value.is_string()) {
        const std::string& t = value.get_ref<const std::string&>();
        return t.empty() ? conflictWord("(empty)") : t;
    }
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    if (value.is_array() || value.is_object()) {
        if (value.empty()) return conflictWord("(empty)");
        std::string out;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!out.empty()) out += ", ";
            // Only map iterators have a key; asking a list iterator for one throws.
            if (value.is_object()) out += it.key() + ": ";
            out += describeConflictValue(it.value());
        }
        return out;
    }
    // Numbers end up here and are shown as their JSON text, so 3 reads "3".
    return value.dump();
}

// Sends texts and the privacy map through describeConflictValue, so that the resolver's two sides
// word equal values alike.
std::string describeLocalFieldValue(const graph::Member& m, std::string_view field) {
    if (field == "name") return describeConflictValue(m.name);
    if (field == "displayName") return optionalText(m.displayName);
    if (field == "pronouns") return optionalText(m.pronouns);
    if (field == "desc") return optionalText(m.desc);
    if (field == "pkDesc") return optionalText(m.pkDesc);
    if (field == "avatarUrl") return optionalText(m.avatarUrl);
    if (field == "bannerUrl") return optionalText(m.bannerUrl);
    if (field == "birthday") return optionalText(m.birthday);
    if (field == "webhookAvatarUrl") return optionalText(m.webhookAvatarUrl);
    if (field == "pkPrivacy") {
        Json map = Json::object();
        for (const auto& [k, v] : m.pkPrivacy) map[k] = v;
        return describeConflictValue(map);
    }
    // The flag decides, not the number: a colour value without hasColor still reads "(empty)".
    if (field == "color") return m.hasColor ? memberColorText(m.color) : conflictWord("(empty)");
    if (field == "proxyTags") {
        if (m.proxyTags.empty()) return conflictWord("(empty)");
        std::string out;
        for (const graph::ProxyTag& tag : m.proxyTags) {
            if (!out.empty()) out += ", ";
            // The word "text" stands where the message would be, so a tag with only the prefix
            // "a:" reads "a:text" and one with only the suffix "-b" reads "text-b".
            out += tag.prefix.value_or("") + "text" + tag.suffix.value_or("");
        }
        return out;
    }
    if (field == "keepProxy") return m.keepProxy ? "true" : "false";
    if (field == "tts") return m.tts ? "true" : "false";
    if (field == "autoproxyEnabled") {
        // Unset is a third state beside true and false and has to be handled before the value is
        // dereferenced.
        if (!m.autoproxyEnabled) return conflictWord("(inherit)");
        return *m.autoproxyEnabled ? "true" : "false";
    }
    return conflictWord("(unknown field)");
}

// Handles lists and maps itself and leaves everything else to describeConflictValue. Unlike there,
// values nested deeper are not flattened but shown as JSON text.
std::string conflictValueText(const Json& value) {
    if (value.is_array()) {
        if (value.empty()) return conflictWord("(none)");
        std::string out;
        for (const Json& item : value) {
            if (!out.empty()) out += ", ";
            if (item.is_object()) {
                // A missing or non-text part counts as blank, so {"prefix":"a:"} gives "[a:…]",
                // and a map with neither part gives "[…]".
                const auto part = [&item](const char* key) {
                    const auto it = item.find(key);
                    return it != item.end() && it->is_string() ? it->get<std::string>() : "";
                };
                out += "[" + part("prefix") + "\xE2\x80\xA6" + part("suffix") + "]";
            } else {
                out += item.is_string() ? item.get<std::string>() : item.dump();
            }
        }
        return out;
    }
    if (value.is_object()) {
        if (value.empty()) return conflictWord("(empty)");
        std::string out;
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!out.empty()) out += ", ";
            // Texts are taken raw because dump would put them in quotes. A null entry therefore
            // reads "key=null" here, not "(empty)".
            out += it.key() + "=" +
                   (it.value().is_string() ? it.value().get<std::string>() : it.value().dump());
        }
        return out;
    }
    return describeConflictValue(value);
}

// ---- What the editor shows ---------------------------------------------------------------------

bool isInlineConflictField(std::string_view field) {
    // This list splits the conflicts between two places: syncConflictOffers leaves these fields
    // out, so a field added here is shown only where inlineConflictOffers is called for it.
    static constexpr std::array<std::string_view, 7> kInline = {
        "name", "displayName", "pronouns", "color", "avatarUrl", "bannerUrl", "cardArtUrl"};
    return std::find(kInline.begin(), kInline.end(), field) != kInline.end();
}

std::vector<ConflictOffer> inlineConflictOffers(const Json& conflicts, std::string_view field,
                                                std::string_view currentText) {
    std::vector<ConflictOffer> out;
    const auto entry = conflicts.is_object() ? conflicts.find(std::string(field)) : conflicts.end();
    if (!conflicts.is_object() || entry == conflicts.end() || !entry->is_object()) return out;
    const bool colour = field == "color";
    const std::string current =
        colour ? lowerNoHash(std::string(currentText)) : trimmed(currentText);
    for (auto it = entry->begin(); it != entry->end(); ++it) {
        // Only texts can equal what the field holds. A number or a null is offered in any case, so
        // 5 still appears beside the text "5".
        if (it.value().is_string()) {
            const std::string incoming = colour ? lowerNoHash(it.value().get<std::string>())
                                                : trimmed(it.value().get<std::string>());
            if (incoming == current) continue;
        }
        out.push_back({std::string(field), it.key(), it.value()});
    }
    return out;
}

std::vector<ConflictOffer> syncConflictOffers(const Json& conflicts) {
    std::vector<ConflictOffer> out;
    if (!conflicts.is_object()) return out;
    for (auto f = conflicts.begin(); f != conflicts.end(); ++f) {
        if (isInlineConflictField(f.key()) || !f.value().is_object()) continue;
        for (auto s = f.value().begin(); s != f.value().end(); ++s) {
            out.push_back({f.key(), s.key(), s.value()});
        }
    }
    return out;
}

bool isPkFieldConflict(const Json& props, std::string_view field, std::string_view source) {
    if (source != kPluralKitSource || !props.is_object()) return false;
    const auto older = props.find("pkFieldConflicts");
    // Only the presence of the entry counts, not its value, so a stored null is a conflict as
    // well.
    return older != props.end() && older->is_object() && older->contains(field);
}

// ---- Member actions
// ------------------------------------------------------------------------------

QCoro::Task<std::optional<Json>> acceptFieldConflict(systems::SyncScope scope, std::string memberId,
                                                     std::string field, std::string source) {
    // The arguments are held by value, so they stay alive in the coroutine while it is suspended
    // below.
    const systems::StoreRef store = scope.activeStore();
    if (!store) co_return std::nullopt;
    const auto node = store->nodeById(memberId);
    if (!node) co_return std::nullopt;
    const Json& props = node->properties.json();
    const bool olderForm = isPkFieldConflict(props, field, source);
    std::optional<Json> incoming;
    if (olderForm) {
        // isPkFieldConflict has just confirmed both keys, so neither lookup can throw.
        incoming = props.at("pkFieldConflicts").at(field);
    } else {
        incoming = readFieldConflict(props, field, source);
    }
    if (!incoming) co_return std::nullopt;
    const std::string label = olderForm ? "accept PK field" : "accept " + source + " field";
    // Reads the node again, so the change builds on what the store holds when the step runs. The
    // captures are references to locals of the outer coroutine, which is why that one must await
    // the step before it returns.
    auto step = [&]() -> QCoro::Task<void> {
        const auto current = store->nodeById(memberId);
        if (!current) co_return;
        Json record = current->properties.json();
        // A stored null is taken like any other value and empties the field.
        record[field] = *incoming;
        if (olderForm) {
            Json rest = record["pkFieldConflicts"];
            rest.erase(field);
            record["pkFieldConflicts"] = std::move(rest);
        } else {
            resolveFieldConflict(record, field, source);
        }
        // An earlier "keep mine" may have left a dismissal for this source, which no longer
        // applies once its value is taken.
        forgetDismissedConflict(record, field, source);
        clearLocalEditMark(record, field);
        // The value, both conflict maps and the edit mark change in this single write, and the
        // save belongs to the same step.
        store->upsertNode(current->withData(std::move(record)));
        auto save = scope.saveStore(store);
        co_await std::move(save);
    };
    auto undoable = history::runUndoable<void>(step, label, scope);
    co_await std::move(undoable);
    co_return incoming;
}

QCoro::Task<void> keepLocalFieldValue(systems::SyncScope scope, std::string memberId,
                                      std::string field, std::string source) {
    const systems::StoreRef store = scope.activeStore();
    if (!store) co_return;
    const auto node = store->nodeById(memberId);
    if (!node) co_return;
    Json record = node->properties.json();
    if (isPkFieldConflict(record, field, source)) {
        // Copied before the entry is erased, since the dismissal below still needs it.
        const Json value = record["pkFieldConflicts"][field];
        Json rest = record["pkFieldConflicts"];
        rest.erase(field);
        record["pkFieldConflicts"] = std::move(rest);
        // The dismissal gains the source level that the older map lacks: {"pronouns":"they"} is
        // remembered as {"pronouns":{"PluralKit":"they"}}.
        rememberDismissedConflict(record, field, source, value);
    } else if (const auto value = readFieldConflict(record, field, source)) {
        resolveFieldConflict(record, field, source);
        rememberDismissedConflict(record, field, source, *value);
    } else {
        // Nothing was waiting for this field and source, so the node is not written and the store
        // is not saved.
        co_return;
    }
    // The field's own value and its local-edit mark are left as they were; only the conflict and
    // dismissal maps differ.
    store->upsertNode(node->withData(std::move(record)));
    auto save = scope.saveStore(store);
    co_await std::move(save);
}

}  // namespace tambrel::members
