#pragma once

#include <QtCore/QString>
#include <optional>
#include <string>
#include <vector>

#include "online/sync_status.h"

namespace tambrel::online::ui {

// Any "token=…" parameter of a text (a URL, an error) with its value hidden: a URL is never shown
// or copied with the access token it may carry.
[[nodiscard]] QString maskUrlToken(const QString& text);
[[nodiscard]] QString maskUrlToken(const std::string& text);

// What the add field's text amounts to.
enum class ServerUrlInput { Empty, NotWebSocket, Usable };
[[nodiscard]] ServerUrlInput classifyServerUrl(const QString& trimmed);

// The tooltip of a server row's dot: none means the check has not answered yet.
[[nodiscard]] QString serverHealthText(const std::optional<EndpointHealth>& health);

// The clipboard text of the transport diagnostics: "[", a line break, the records joined by ","
// and a line break, a line break and "]".
[[nodiscard]] QString diagnosticsText(const std::vector<std::string>& records);

// The snack bar after a device from the network was added.
[[nodiscard]] QString addedDeviceText(const QString& name);

// The line of a running pass when it says more than the shared progress sentence: waiting for
// the background sync, or checking cards on a server during a back-up. Empty otherwise.
[[nodiscard]] QString manualSyncProgressText(SyncDirection passDirection, bool waiting,
                                             SyncDirection stepDirection,
                                             std::optional<int> checked,
                                             std::optional<int> total, const QString& server);

// The one sentence that reports a finished manual pass.
struct ManualSyncTally {
    int succeeded = 0;
    int tried = 0;
    int cards = 0;
    std::vector<std::string> failures;  // "<server>: <reason>"
    std::vector<std::string> notes;     // "<server>: <note>"
};
[[nodiscard]] QString manualSyncOutcome(const ManualSyncTally& tally, SyncDirection direction);
// "Couldn't back up: <sentence>." or "Couldn't restore: <sentence>." for a pass that threw.
[[nodiscard]] QString manualSyncFailureOutcome(SyncDirection direction, const QString& sentence);

// The LAN screens. A peer's key as its badge shows it: its first 6 characters.
[[nodiscard]] QString peerKeyBadge(const std::string& key);
// The first of the URLs after sorting and dropping repeats, or empty.
[[nodiscard]] std::string firstSortedUrl(std::vector<std::string> urls);
// "Serving as "<name>"."
[[nodiscard]] QString servingAsText(const QString& name);
[[nodiscard]] QString mdnsWarningText(const QString& error);
[[nodiscard]] QString lanServerErrorText(const QString& error);
[[nodiscard]] QString lanInstructionText();
[[nodiscard]] QString noDevicesFoundText();
[[nodiscard]] QString copiedUrlText(const QString& url);

}  // namespace tambrel::online::ui
