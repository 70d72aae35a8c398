#include "import/import_skips.h"

#include <algorithm>

namespace tambrel::importing {

std::string_view toText(SkipReason reason) {
    switch (reason) {
        case SkipReason::NotAList:
            return "not a list";
        case SkipReason::NotARecord:
            return "not a record";
        case SkipReason::UnreadableRecord:
            return "unreadable record";
        case SkipReason::MissingId:
            return "no id";
        case SkipReason::BlankId:
            return "blank id";
        case SkipReason::UnknownMember:
            return "names no member";
        case SkipReason::UnknownChannel:
            return "names no channel";
        case SkipReason::UnreadableTime:
            return "unreadable time";
        case SkipReason::Private:
            return "private";
    }
    return "unknown";
}

std::string describeSkip(const ImportSkip& skip) {
    std::string line = skip.section;
    if (skip.position > 0) line += " #" + std::to_string(skip.position);
    if (!skip.recordId.empty()) line += " (" + skip.recordId + ")";
    line += ": ";
    line += toText(skip.reason);
    if (!skip.detail.empty()) line += " " + skip.detail;
    return line;
}

std::vector<SectionSkipCount> countSkipsBySection(const ImportSkips& skips) {
    std::vector<SectionSkipCount> out;
    for (const ImportSkip& skip : skips) {
        const auto known = std::find_if(out.begin(), out.end(), [&](const SectionSkipCount& c) {
            return c.section == skip.section;
        });
        if (known != out.end()) {
            ++known->count;
        } else {
            out.push_back({skip.section, 1});
        }
    }
    return out;
}

}  // namespace tambrel::importing
