#pragma once

#include <QtCore/QString>
#include <optional>
#include <string_view>

#include "core/preferences/terminology.h"

namespace tambrel::onboarding {

// The tip of one screen: a title and a sentence or two of guidance.
struct ScreenTip {
    QString title;
    QString body;
    bool operator==(const ScreenTip&) const = default;
};

// Puts the user's words in place of every whole word "systems", "system", "members", "member",
// "front", "tags" and "deck", in any letter case: a match that starts with a capital takes the
// word as stored, any other the word in lower case.
[[nodiscard]] QString withUserWords(const QString& text, const Terminology& words);

// The tip of `screenId` ("collections" reads as "collection") in the user's words, or none for
// a screen without one.
[[nodiscard]] std::optional<ScreenTip> screenTipFor(std::string_view screenId,
                                                    const Terminology& words);

}  // namespace tambrel::onboarding
