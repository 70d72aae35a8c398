/*
 * Carries one companion-bot alter through an edit, from stored overrides and the alter as read to
 * the Json a save sends and the member fields it stores. A form is created from the member, filled
 * once from the read alter, edited freely, then compared with its baseline signature to tell
 * whether anything changed. Saving takes two separate paths: the edit maps for the bot, limited to
 * forms whose read alter still matches the typed id, and the member's own maps, which are written
 * for unread forms too.
 */
#include "members/tallowquill_alter_form.h"

#include <QtCore/QString>
#include <algorithm>

#include "members/member_form_texts.h"

namespace tambrel::members {

namespace {

// The first match wins. A missing key and a stored empty text both answer empty, so callers can't
// tell them apart.
std::string textOf(const graph::TextMap& map, std::string_view key) {
    for (const auto& [k, v] : map) {
        if (k == key) return v;
    }
    return {};
}

std::vector<ServerValueRow> rowsOf(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::vector<ServerValueRow> rows;
    rows.reserve(pairs.size());
    for (const auto& [server, value] : pairs) rows.push_back({server, value});
    return rows;
}

// The map with `key` set to `value`, or without it when `value` is empty; order kept.
Json withEntry(const graph::TextMap& stored, std::string_view key, const std::string& value) {
    Json out = Json::object();
    bool placed = false;
    for (const auto& [k, v] : stored) {
        if (k == key) {
            if (!value.empty()) out[k] = value;
            placed = true;
        } else if (!v.empty()) {
            // Other instances' entries pass through, but those with an empty text are dropped on
            // the way.
            out[k] = v;
        }
    }
    // A key the stored map lacked goes in last; with an empty value there is nothing to remove or
    // add.
    if (!placed && !value.empty()) out[std::string(key)] = value;
    return out;
}

}  // namespace

TallowquillAlterForm TallowquillAlterForm::create(TallowquillInstanceId instance,
                                                  std::string noteKey,
                                                  const graph::Member& member) {
    TallowquillAlterForm form;
    form.instance = instance;
    form.noteKey = std::move(noteKey);
    const std::string_view name = fronts::nameOf(instance);
    form.username = textOf(member.tqUsernames, name);
    form.description = textOf(member.tqDescs, name);
    return form;
}

// Needs noteKey already set, since the note is looked up by it. The loaded flag keeps a second
// call from overwriting what the user has typed since the first.
void TallowquillAlterForm::loadFrom(const LoadedAlter& alter) {
    if (loaded) return;
    loaded = true;
    loadedAlter = alter;
    open = true;
    loadedAlterId = alter.alterId;
    alterId = alter.alterId;
    const auto noteIt = alter.fields.find(noteKey);
    note = noteIt != alter.fields.end() ? noteIt->second : std::string();
    avatarUrl = alter.avatarUrl.value_or("");
    alterMode = alter.alterMode;
    publicFlags = alter.publicFlags;
    tagIds = {alter.tagIds.begin(), alter.tagIds.end()};
    nameRows = rowsOf(alter.nameMap);
    avatarRows = rowsOf(alter.avatarUrlMap);
    // Must stay last: the signature reads the fields filled above, and the kept username and
    // description overrides as well.
    baseline = signature();
}

// The flag is cleared because loadFrom returns at once on a loaded form, and the baseline is
// copied first because loadFrom replaces it.
void TallowquillAlterForm::reseedKeepingBaseline(const LoadedAlter& alter) {
    const std::string kept = baseline;
    loaded = false;
    loadFrom(alter);
    baseline = kept;
}

// Text around the number is tolerated: "<@123>" gives "123". Leading zeros stay, as the id is
// handled as text and never parsed.
std::optional<std::string> TallowquillAlterForm::alterIdDigits() const {
    std::string digits;
    for (const char c : alterId) {
        if (c >= '0' && c <= '9') digits += c;
    }
    if (digits.empty()) return std::nullopt;
    return digits;
}

std::string TallowquillAlterForm::signature() const {
    std::vector<std::string> tags(tagIds.begin(), tagIds.end());
    std::sort(tags.begin(), tags.end());
    std::string joinedTags;
    for (size_t i = 0; i < tags.size(); ++i) {
        if (i > 0) joinedTags += ',';
        joinedTags += tags[i];
    }
    const char sep = '\x01';
    std::string out;
    for (const std::string* part : {&alterId, &username, &description, &note, &avatarUrl,
                                    &alterMode}) {
        out += *part;
        out += sep;
    }
    out += std::to_string(publicFlags);
    out += sep;
    out += joinedTags;
    for (const ServerValueRow& row : nameRows) {
        out += sep;
        out += row.serverId;
        // Appended as a char, so a real zero byte goes in; a "\0" literal would append nothing and
        // let id "1" with value "23" look like id "12" with value "3".
        out += '\0';
        out += row.value;
    }
    out += sep;
    // Marks where the name rows end, so the same row in the other list gives a different
    // signature.
    out += '|';
    for (const ServerValueRow& row : avatarRows) {
        out += sep;
        out += row.serverId;
        out += '\0';
        out += row.value;
    }
    return out;
}

// An index past the end is ignored.
void TallowquillAlterForm::removeNameRow(size_t index) {
    if (index < nameRows.size()) nameRows.erase(nameRows.begin() + static_cast<ptrdiff_t>(index));
}

std::string cleanedAlterUsername(std::string_view text) {
    QString cleaned;
    for (const QChar c : QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))) {
        if (c.isSpace() || c == u'@' || c == u'\\' || c == u'/') continue;
        cleaned += c;
    }
    // A surrogate pair is never split: its first half goes with the second.
    qsizetype cut = std::min<qsizetype>(cleaned.size(), 100);
    // With 99 plain characters and then an emoji, the size is 101 and the cut 100; unit 99 is a
    // high surrogate, so the cut drops to 99 and the emoji goes whole.
    if (cut > 0 && cut < cleaned.size() && cleaned.at(cut - 1).isHighSurrogate()) --cut;
    return cleaned.left(cut).toStdString();
}

Json alterEditMap(const TallowquillAlterForm& form) {
    Json out = Json::object();
    const std::string username = trimmed(form.username);
    if (!username.empty()) out["username"] = cleanedAlterUsername(username);
    const std::string description = trimmed(form.description);
    if (!description.empty()) out["description"] = description;
    const std::string avatar = trimmed(form.avatarUrl);
    // Without a read alter the comparison is against an empty link, so any typed link is sent.
    const std::string readAvatar =
        form.loadedAlter ? form.loadedAlter->avatarUrl.value_or("") : std::string();
    // Clearing a link the alter had sends an empty text, while an unchanged link leaves the key
    // out.
    if (avatar != readAvatar) out["avatarUrl"] = avatar;
    out["alterMode"] = form.alterMode;
    out["public"] = form.publicFlags;
    out["tagIds"] = Json(std::vector<std::string>(form.tagIds.begin(), form.tagIds.end()));
    Json names = Json::array();
    for (const ServerValueRow& row : form.nameRows) {
        // Only a row blank on both sides is skipped; a server id with an empty name is still sent.
        if (row.isEmpty()) continue;
        names.push_back({{"server", trimmed(row.serverId)}, {"name", trimmed(row.value)}});
    }
    out["nameMap"] = std::move(names);
    Json avatars = Json::object();
    for (const ServerValueRow& row : form.avatarRows) {
        if (row.isEmpty()) continue;
        // Keyed by server, so of two rows for one server the later wins, whereas nameMap is an
        // array and keeps both.
        avatars[trimmed(row.serverId)] = trimmed(row.value);
    }
    out["avatarUrlMap"] = std::move(avatars);
    Json fields = Json::object();
    if (form.loadedAlter) {
        // The alter's other fields are copied along, so the map sent holds them beside this note.
        for (const auto& [key, value] : form.loadedAlter->fields) fields[key] = value;
    }
    const std::string note = trimmed(form.note);
    if (note.empty()) {
        fields.erase(form.noteKey);
    } else {
        fields[form.noteKey] = note;
    }
    out["fields"] = std::move(fields);
    return out;
}

std::map<TallowquillInstanceId, Json> alterEditsForSave(const TallowquillAlterForms& forms) {
    std::map<TallowquillInstanceId, Json> out;
    for (const auto& [instance, form] : forms) {
        // The first test matters: with nothing loaded and no digits typed, both sides would be
        // empty optionals and compare equal.
        if (form.loadedAlterId && form.loadedAlterId == form.alterIdDigits()) {
            out[instance] = alterEditMap(form);
        }
    }
    return out;
}

void putAlterFormFields(const TallowquillAlterForms& forms, const StoredAlterLinks& stored,
                        Json& out) {
    if (forms.empty()) return;
    graph::TextMap ids = stored.alterIds;
    graph::TextMap usernames = stored.usernames;
    graph::TextMap descs = stored.descs;
    // These start as null and are sure to be filled, because the early return above guarantees at
    // least one pass of the loop.
    Json idMap;
    Json usernameMap;
    Json descMap;
    const auto asTextMap = [](const Json& map) {
        graph::TextMap result;
        for (auto it = map.begin(); it != map.end(); ++it) {
            result.emplace_back(it.key(), it.value().get<std::string>());
        }
        return result;
    };
    for (const auto& [instance, form] : forms) {
        const std::string_view name = fronts::nameOf(instance);
        idMap = withEntry(ids, name, form.alterIdDigits().value_or(""));
        usernameMap = withEntry(usernames, name, trimmed(form.username));
        descMap = withEntry(descs, name, trimmed(form.description));
        // The result feeds the next pass, so the changes of several forms add up instead of each
        // starting again from the stored map.
        ids = asTextMap(idMap);
        usernames = asTextMap(usernameMap);
        descs = asTextMap(descMap);
    }
    out["tqAlterIds"] = std::move(idMap);
    out["tqUsernames"] = std::move(usernameMap);
    out["tqDescs"] = std::move(descMap);
    if (forms.count(TallowquillInstanceId::MossVane) > 0) {
        // Read from ids because idMap has been moved from by now. An entry removed for lack of
        // digits reads as empty here.
        out["tqAlterId"] = textOf(ids, fronts::nameOf(TallowquillInstanceId::MossVane));
    }
}

}  // namespace tambrel::members
