#include "fronts/search_query.h"

#include <QtCore/QString>

namespace tambrel::fronts {
namespace {

// Locale-independent Unicode lower-casing, so that "Ä" finds "ä" whatever the user's locale.
QString lowered(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower();
}

}  // namespace

bool SearchQuery::matches(std::string_view text) const {
    switch (kind) {
        case Kind::Term:
            if (term.empty()) return true;
            return lowered(text).contains(lowered(term));
        case Kind::Not:
            return children.empty() || !children.front().matches(text);
        case Kind::And:
            for (const SearchQuery& child : children) {
                if (!child.matches(text)) return false;
            }
            return true;
        case Kind::Or:
            for (const SearchQuery& child : children) {
                if (child.matches(text)) return true;
            }
            return false;
    }
    return false;
}

}  // namespace tambrel::fronts
