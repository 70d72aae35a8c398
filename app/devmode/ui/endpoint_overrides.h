#pragma once

// The developer endpoint overrides as the developer page shows and edits them: their keys, row
// titles, the defaults they replace, the dialog's help and the refusal sentences.

#include <qcoro/qcorotask.h>

#include <QtCore/QString>
#include <optional>
#include <string>
#include <vector>

#include "core/preferences/wizmode_gate.h"

namespace tambrel {
class PreferenceStore;
}

namespace tambrel::devmode::ui {

enum class EndpointOverride { PluralKit, Tallowquill, Mossvane, WakeRelay, Vault };

struct EndpointOverrideRow {
    EndpointOverride kind;
    std::string key;       // "wizmode.…"
    QString title;         // "PK base URL override"
    QString help;          // the dialog's help text
    std::string fallback;  // the built-in address it replaces
    bool tapToOverride;    // the default line ends " (tap to override)"
};

// The five rows in the page's order: PluralKit, Tallowquill, Mossvane, wake relay, vault.
[[nodiscard]] std::vector<EndpointOverrideRow> endpointOverrideRows();

// The row's current override as the readers see it: stored, accepted and developer mode
// unlocked. Unlocked is the page's own state (the readers ask the preferences).
[[nodiscard]] std::optional<std::string> currentOverride(const PreferenceStore& preferences,
                                                         const EndpointOverrideRow& row);
// The row's second line: the override, or "default: " + the built-in address (+ " (tap to
// override)").
[[nodiscard]] QString overrideSubtitle(const EndpointOverrideRow& row,
                                       const std::optional<std::string>& current);

// One sentence for a refused address, saying what to do; empty when accepted.
[[nodiscard]] QString overrideRefusal(OverrideUrlProblem problem);

// Stores what the dialog gave: blank removes the key, an accepted address is stored normalised.
// Throws ArgumentError (with overrideRefusal's sentence) for a refused one, before writing.
QCoro::Task<void> saveEndpointOverride(PreferenceStore& preferences, std::string key, QString text);
// "Developer endpoints in use: PluralKit, Vault — clear them on the wizmode page." for the
// overrides in effect; empty when none is. `pkBaseInUse` is the PluralKit address this process's
// clients were given at start: a stored PluralKit override that differs from it is told as
// taking effect at the next start (none: the stored override is taken as in use).
[[nodiscard]] QString overrideBannerText(
    const PreferenceStore& preferences,
    const std::optional<std::string>& pkBaseInUse = std::nullopt);

}  // namespace tambrel::devmode::ui
