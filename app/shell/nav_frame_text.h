#pragma once

#include <QtCore/QtGlobal>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tambrel::shell {

// The texts and decisions of the navigation frame's small views, apart from their widgets.

// "2 / 7 match" while the query holds non-blank text; else "7 members" ("1 member").
[[nodiscard]] std::string matchCountLabel(int64_t position, int64_t count,
                                          std::string_view singular, std::string_view plural,
                                          std::string_view query);

// A transfer's progress: none (an endless bar) without both counts; else done ÷ total clamped
// to 0..1, and 1 when the total is 0 or less.
[[nodiscard]] std::optional<double> transferFraction(std::optional<int64_t> done,
                                                     std::optional<int64_t> total);
// "42 percent": the fraction × 100, rounded.
[[nodiscard]] std::string percentText(double fraction);

// The second line of a switcher row: for generated systems the cute phrase (when not empty)
// and "<n> mem" joined by " · "; for the others "<n> mem" alone.
[[nodiscard]] std::string switcherRowSubtitle(bool generatedKind, std::string_view cutePhrase,
                                              int64_t memberCount);

// What a system chip shows at a width: the kind icon from 85 pixels, the switcher's expand
// arrow from 100.
struct SystemChipParts {
    bool kindIcon = false;
    bool arrow = false;
};
[[nodiscard]] SystemChipParts systemChipParts(double width, bool switcher);

// Whether a switcher row with a drop action takes a dragged system: never its own address, and
// only when its accept test (when it has one) agrees.
[[nodiscard]] bool switcherRowAcceptsDrop(std::string_view ownAddress, std::string_view dragged,
                                          bool hasDropAction,
                                          const std::function<bool(std::string_view)>& accept);

// "Tambrel" when the entry has no name.
[[nodiscard]] std::string systemChipName(std::optional<std::string_view> name);

// The delete confirmation's title: Delete "<name>"?
[[nodiscard]] std::string deleteSystemTitle(std::string_view name);
// Translated where the delete button shows it.
inline constexpr const char* kDeleteSystemBody = QT_TRANSLATE_NOOP(
    "tambrel::widgets::DeleteSystemButton",
    "Removes the system from this device. Cloud copies (if synced) stay until cleared "
    "separately. This cannot be undone locally.");

// Positions in the system registry's kind list (userOwned, userLockedPrivate, touhouGen,
// vocaloidGen, ppGen, remoteSocial); the generated kinds are the third to fifth.
[[nodiscard]] inline bool isGeneratedSystemKind(int kindIndex) {
    return kindIndex >= 2 && kindIndex <= 4;
}

}  // namespace tambrel::shell
