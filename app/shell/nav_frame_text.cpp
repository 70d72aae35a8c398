/*
 * Computes the frame's labels, fractions and yes/no decisions from plain values, with no state
 * kept between calls. A transfer's counts go through transferFraction first, and percentText turns
 * such a fraction into words. The chip and drop functions only decide; showing or moving something
 * is left to the caller.
 */
#include "shell/nav_frame_text.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace tambrel::shell {

std::string matchCountLabel(int64_t position, int64_t count, std::string_view singular,
                            std::string_view plural, std::string_view query) {
    // An empty query counts as blank too. The cast is needed because isspace is undefined for
    // negative values, which bytes of non-ASCII text can be.
    const bool blank = std::all_of(query.begin(), query.end(), [](char c) {
        return std::isspace(static_cast<unsigned char>(c)) != 0;
    });
    if (!blank) return std::to_string(position) + " / " + std::to_string(count) + " match";
    return std::to_string(count) + " " + std::string(count == 1 ? singular : plural);
}

std::optional<double> transferFraction(std::optional<int64_t> done, std::optional<int64_t> total) {
    if (!done || !total) return std::nullopt;
    // Tested before the division, so a zero total never divides. Otherwise 3 of 4 gives 0.75, and
    // 5 of 4 is clamped to 1.
    if (*total <= 0) return 1.0;
    return std::clamp(static_cast<double>(*done) / static_cast<double>(*total), 0.0, 1.0);
}

std::string percentText(double fraction) {
    // Halves round away from zero: 0.125 becomes 12.5 and then "13 percent".
    return std::to_string(std::lround(fraction * 100)) + " percent";
}

std::string switcherRowSubtitle(bool generatedKind, std::string_view cutePhrase,
                                int64_t memberCount) {
    const std::string count = std::to_string(memberCount) + " mem";
    if (generatedKind && !cutePhrase.empty()) return std::string(cutePhrase) + " \u00b7 " + count;
    return count;
}

SystemChipParts systemChipParts(double width, bool switcher) {
    return SystemChipParts{width >= 85, switcher && width >= 100};
}

bool switcherRowAcceptsDrop(std::string_view ownAddress, std::string_view dragged,
                            bool hasDropAction,
                            const std::function<bool(std::string_view)>& accept) {
    if (!hasDropAction || dragged.empty() || dragged == ownAddress) return false;
    // An empty accept means yes; calling it would throw. It is asked last, so it never sees an
    // empty address or the row's own.
    return !accept || accept(dragged);
}

std::string systemChipName(std::optional<std::string_view> name) {
    if (!name || name->empty()) return "Tambrel";
    return std::string(*name);
}

std::string deleteSystemTitle(std::string_view name) {
    return "Delete \"" + std::string(name) + "\"?";
}

}  // namespace tambrel::shell
