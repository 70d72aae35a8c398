/*
 * Lays pulled PluralKit records out as one JSON object. The member list is indexed first, because
 * the groups and switches both pass their member references through that index and so name members
 * in the same form. Keys are assigned in the order they should appear in the document. The inputs
 * are only read: each group is copied before its member list is replaced.
 */
#include "pluralkit/pull/pk_export_document.h"

#include <set>
#include <string>
#include <unordered_map>

namespace tambrel::pluralkit {

namespace {

class MemberReferences {
public:
    // An entry that is not an object, or has no non-empty string "id", cannot be a reference
    // target. It still appears under "members", which is copied whole.
    explicit MemberReferences(const std::vector<Json>& members) {
        for (const Json& m : members) {
            if (!m.is_object()) continue;
            const auto id = m.find("id");
            if (id == m.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
                continue;
            }
            const std::string& shortId = id->get_ref<const std::string&>();
            m_shortIds.insert(shortId);
            // For a repeated UUID the first member wins. The text is kept as received, so a
            // reference must match it in case as well.
            if (const auto uuid = m.find("uuid"); uuid != m.end() && uuid->is_string()) {
                m_byUuid.try_emplace(uuid->get<std::string>(), shortId);
            }
        }
    }

    // Keeps the order and any repeats: with a member "abcde" whose UUID is U, the references [U,
    // "x", "abcde"] give ["abcde", "abcde"].
    [[nodiscard]] Json resolve(const std::vector<std::string>& references) const {
        Json out = Json::array();
        for (const std::string& ref : references) {
            if (m_shortIds.count(ref) != 0) {
                out.push_back(ref);
            } else if (const auto it = m_byUuid.find(ref); it != m_byUuid.end()) {
                out.push_back(it->second);
            }
        }
        return out;
    }

private:
    std::set<std::string, std::less<>> m_shortIds;
    std::unordered_map<std::string, std::string> m_byUuid;
};

std::vector<std::string> textsOf(const Json& list) {
    std::vector<std::string> out;
    if (!list.is_array()) return out;
    for (const Json& item : list) {
        if (item.is_string()) out.push_back(item.get<std::string>());
    }
    return out;
}

}  // namespace

Json buildPkExportDocument(const std::vector<Json>& groups, const std::vector<Json>& members,
                           const std::optional<Json>& settings,
                           const std::vector<PkSwitch>& switches, const Json& system) {
    const MemberReferences references(members);
    Json doc = Json::object();
    doc["version"] = 2;
    if (system.is_object()) {
        // The export's own keys keep their place and value over a system key of that name.
        static const std::set<std::string, std::less<>> kOwnKeys = {
            "version", "config", "accounts", "members", "groups", "switches"};
        for (const auto& [key, value] : system.items()) {
            if (kOwnKeys.count(key) == 0) doc[key] = value;
        }
    }
    if (settings) doc["config"] = *settings;
    doc["accounts"] = Json::array();
    doc["members"] = Json(members);
    Json groupList = Json::array();
    for (const Json& group : groups) {
        Json copy = group;
        if (copy.is_object()) {
            const auto list = copy.find("members");
            // The right side is evaluated before the key can be inserted on the left, so the
            // iterator is still valid when read. A group without a list gets an empty array.
            copy["members"] = references.resolve(list == copy.end() ? std::vector<std::string>{}
                                                                    : textsOf(*list));
        }
        groupList.push_back(std::move(copy));
    }
    doc["groups"] = std::move(groupList);
    Json switchList = Json::array();
    for (const PkSwitch& sw : switches) {
        Json entry = Json::object();
        entry["timestamp"] = pkTimeText(sw.timestamp);
        entry["members"] = references.resolve(sw.memberIds);
        switchList.push_back(std::move(entry));
    }
    doc["switches"] = std::move(switchList);
    return doc;
}

}  // namespace tambrel::pluralkit
