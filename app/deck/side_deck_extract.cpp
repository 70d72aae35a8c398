/*
 * Gathers the staged items' records into named sections, puts them behind a fixed header and turns
 * the result into text. Each item kind feeds the same section collector in its own way, so records
 * from different items land together when their section names agree. The checks for something to
 * export build the same document and look for a filled array, so they can't disagree with what
 * would be written.
 */
#include "deck/side_deck_extract.h"

#include <utility>

#include "export/portable_document.h"
#include "export/portable_time.h"

namespace tambrel::deck {

namespace {

// Sections in the order first met.
class Sections {
public:
    void add(const std::string& name, const Json& record) {
        for (auto& [key, records] : m_sections) {
            if (key == name) {
                records.push_back(record);
                return;
            }
        }
        // A section comes into being together with its first record, so there are no empty
        // sections.
        m_sections.emplace_back(name, Json::array({record}));
    }
    [[nodiscard]] const std::vector<std::pair<std::string, Json>>& all() const {
        return m_sections;
    }

private:
    std::vector<std::pair<std::string, Json>> m_sections;
};

// Returns the text as stored, without trimming, and "" when the key is absent or holds another
// type.
std::string snapshotText(const Json& snapshot, const char* key) {
    const auto it = snapshot.find(key);
    return it != snapshot.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Json memberRecordOf(const SideDeckItem& item) {
    Json record = Json::object();
    // The referenced card's id is preferred; the staged item's own id stands in only when there is
    // no reference.
    record["id"] = item.ref ? item.ref->id : item.id;
    const auto name = item.snapshot.find("name");
    // A stored name is taken even when empty. Without one the title steps in, and that prefers the
    // display name: a snapshot with only displayName "Al" gives "Al" for both name and
    // display_name.
    record["name"] = name != item.snapshot.end() && name->is_string() ? name->get<std::string>()
                                                                       : item.title();
    if (auto shown = snapshotText(item.snapshot, "displayName"); !shown.empty()) {
        record["display_name"] = shown;
    }
    if (auto pronouns = snapshotText(item.snapshot, "pronouns"); !pronouns.empty()) {
        record["pronouns"] = pronouns;
    }
    if (auto color = item.colorText(); !color.empty()) record["color"] = color;
    return record;
}

// Skips a value that is no array and entries that are no objects, so stray data in a payload is
// passed over without failing the export.
void addMaps(Sections& sections, const std::string& name, const Json& list) {
    if (!list.is_array()) return;
    for (const auto& record : list) {
        if (record.is_object()) sections.add(name, record);
    }
}

}  // namespace

Json buildSideDeckDocument(const std::vector<SideDeckItem>& items, int64_t nowMillis) {
    Sections sections;
    for (const auto& item : items) {
        const std::string section = item.sectionKey.value_or("records");
        switch (item.kind) {
            case SideDeckItemKind::Card:
                sections.add("members", memberRecordOf(item));
                break;
            case SideDeckItemKind::Record:
                if (item.payload && item.payload->is_object()) sections.add(section, *item.payload);
                break;
            case SideDeckItemKind::Section:
                if (item.payload && item.payload->is_object()) {
                    if (const auto it = item.payload->find("records"); it != item.payload->end()) {
                        addMaps(sections, section, *it);
                    }
                }
                break;
            case SideDeckItemKind::Snapshot:
                if (item.payload && item.payload->is_object()) {
                    // Here the payload's own keys name the sections and the item's section key is
                    // not used.
                    for (auto it = item.payload->begin(); it != item.payload->end(); ++it) {
                        addMaps(sections, it.key(), it.value());
                    }
                }
                break;
        }
    }
    Json document = Json::object();
    document["ferrywick_version"] = std::string(exporting::kPortableVersion);
    document["producer"] = Json::object(
        {{"app_id", "tambrel"}, {"app", "Tambrel"}, {"exporter_version", "side-deck-1"}});
    document["exported_at"] = exporting::formatIsoTime(nowMillis);
    document["privacy"] = Json::object({{"default", "private"}});
    for (const auto& [name, records] : sections.all()) {
        // A section named like a header key would overwrite it: such records are not written.
        if (document.contains(name)) continue;
        document[name] = records;
    }
    return document;
}

bool hasExportableRecords(const Json& document) {
    for (auto it = document.begin(); it != document.end(); ++it) {
        // Only arrays count as records; the producer and privacy headers are objects and don't
        // make a document exportable.
        if (it->is_array() && !it->empty()) return true;
    }
    return false;
}

bool hasExportableRecords(const std::vector<SideDeckItem>& items) {
    // The time affects only the header, so 0 serves for a yes or no answer.
    return hasExportableRecords(buildSideDeckDocument(items, 0));
}

std::optional<std::string> sideDeckToPortableJson(const std::vector<SideDeckItem>& items,
                                                  int64_t nowMillis) {
    const Json document = buildSideDeckDocument(items, nowMillis);
    if (!hasExportableRecords(document)) return std::nullopt;
    return document.dump(2);
}

std::string sideDeckExtractFileName(const std::string& prefix, int64_t nowMillis) {
    return prefix + std::to_string(nowMillis) + ".ferrywick.json";
}

}  // namespace tambrel::deck
