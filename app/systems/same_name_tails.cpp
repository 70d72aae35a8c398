#include "systems/same_name_tails.h"

#include <QtCore/QString>
#include <algorithm>
#include <map>

namespace tambrel::systems {

std::vector<std::optional<std::string>> sameNameTails(
    const std::vector<SystemRegistryEntry>& entries) {
    constexpr size_t kShortestTail = 4;
    // Names compare as a person reads them: "Ash" and " ash " are the same name on screen.
    std::map<QString, std::vector<size_t>> byName;
    for (size_t i = 0; i < entries.size(); ++i) {
        byName[QString::fromStdString(entries[i].name).trimmed().toCaseFolded()].push_back(i);
    }
    std::vector<std::optional<std::string>> tails(entries.size());
    for (const auto& [name, indices] : byName) {
        if (indices.size() < 2) continue;
        std::vector<std::string> ids;
        for (size_t i : indices) ids.push_back(entries[i].address.namespace_hex());
        // The shortest length at which every id of the group starts differently; ids that are
        // the same throughout (one system listed twice) are shown whole.
        size_t length = kShortestTail;
        const size_t longest =
            std::max_element(ids.begin(), ids.end(), [](const auto& x, const auto& y) {
                return x.size() < y.size();
            })->size();
        for (; length < longest; ++length) {
            std::vector<std::string> heads;
            for (const std::string& id : ids) heads.push_back(id.substr(0, length));
            std::sort(heads.begin(), heads.end());
            if (std::adjacent_find(heads.begin(), heads.end()) == heads.end()) break;
        }
        for (size_t k = 0; k < indices.size(); ++k) tails[indices[k]] = ids[k].substr(0, length);
    }
    return tails;
}

}  // namespace tambrel::systems
