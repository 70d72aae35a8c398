/*
 * Turns a list of a document into pointers to its objects, each with its place, from which record
 * ids are then read. Both steps note what they refuse and let the caller carry on with the rest.
 */
#include "import/import_records.h"

#include "core/text.h"
#include "import/import_values.h"

namespace tambrel::importing {

std::vector<SectionRecord> readSection(const Json& document, std::string_view key,
                                       ImportSkips* skipped) {
    std::vector<SectionRecord> out;
    if (!document.is_object()) return out;
    const auto it = document.find(key);
    if (it == document.end() || it->is_null()) return out;
    if (!it->is_array()) {
        if (skipped) skipped->push_back({std::string(key), 0, "", SkipReason::NotAList, ""});
        return out;
    }
    out.reserve(it->size());
    size_t position = 0;
    for (const Json& element : *it) {
        // Counted before the object check, so a refused element keeps its number: in a list of 7
        // and one object, the object has position 2.
        ++position;
        if (!element.is_object()) {
            if (skipped) {
                skipped->push_back({std::string(key), position, "", SkipReason::NotARecord, ""});
            }
            continue;
        }
        out.push_back({position, &element});
    }
    return out;
}

std::optional<std::string> readRecordId(const SectionRecord& entry, std::string_view section,
                                        std::string_view idKey, ImportSkips& skipped) {
    std::optional<std::string> id = textAt(*entry.record, idKey);
    if (!id) {
        skipped.push_back({std::string(section), entry.position, "", SkipReason::MissingId, ""});
        return std::nullopt;
    }
    if (trimmedAscii(*id).empty()) {
        // The blank text goes into the skip as it was found. An accepted id is returned untrimmed.
        skipped.push_back({std::string(section), entry.position, *id, SkipReason::BlankId, ""});
        return std::nullopt;
    }
    return id;
}

}  // namespace tambrel::importing
