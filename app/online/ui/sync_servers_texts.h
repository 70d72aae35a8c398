#pragma once

#include <QtCore/QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "online/manual_sync.h"
#include "online/server_restore.h"
#include "online/sync_status.h"

namespace tambrel::online::ui {

// Any "token=…" parameter of a text (a URL, an error) with its value hidden: a URL is never shown
// or copied with the access token it may carry.
[[nodiscard]] QString maskUrlToken(const QString& text);
[[nodiscard]] QString maskUrlToken(const std::string& text);

// A restore's message or action label (model words) as the screen shows it: a fixed sentence in
// the screen's language, one made at run time as it came.
[[nodiscard]] QString restoreMessageText(const std::string& text);
// A restore's message in the screen's language: "Restored 4 data cards from Den PC." and the
// other outcomes that name the server, or the sentence it carries.
[[nodiscard]] QString restoreMessageText(const RestoreMessage& message);

// One of the sync's own short sentences about a server ("refused the connection") in the
// screen's language; a sentence carrying a reason of the system's own stays as it came.
[[nodiscard]] QString syncFailureText(const std::string& sentence);
// "<label>: <sentence>" for one server's part in a run.
[[nodiscard]] QString serverNoteText(const MirrorServerNote& note);

// The one sentence of a finished BACK UP or RESTORE: backed up to, restored from, or already up
// to date on how many of the servers tried, then each server's remark and failure, and for a
// back-up that reached no server that the data is still on this device.
[[nodiscard]] QString manualSyncOutcomeText(const ManualSyncOutcome& outcome,
                                            SyncDirection direction);

// "Back up the system you have open": "Backed up N data cards to Tambrel Online." or that the
// backup could not finish.
[[nodiscard]] QString accountBackupText(const MirrorRunResult& result);
// "Back up and finish setup": the first backup saved, or that it did not finish with each
// server's reason (else "Try again.").
[[nodiscard]] QString setupBackupText(const MirrorRunResult& result);

// The tooltip of a server row's dot: none means the check has not answered yet.
[[nodiscard]] QString serverHealthText(const std::optional<EndpointHealth>& health);

// The snack bar after a device from the network was added: "Added "<name>". BACK UP / RESTORE
// now include it." The name is the one the device announced, unchecked.
[[nodiscard]] QString addedDeviceText(const QString& name);
// The snack bar after a change of the server list that the preferences file refused.
[[nodiscard]] QString serverListNotSavedText();
// The answer to a press on RESTORE FROM SERVER or BACK UP while this device holds no system.
[[nodiscard]] QString noSystemToRestoreText();
[[nodiscard]] QString noSystemToBackUpText();

// The line of a running pass when it says more than the shared progress sentence: waiting for
// the background sync, or checking cards on a server during a back-up. Empty otherwise.
[[nodiscard]] QString manualSyncProgressText(SyncDirection passDirection, bool waiting,
                                             std::optional<SyncDirection> stepDirection,
                                             std::optional<int64_t> checked,
                                             std::optional<int64_t> total, const QString& server);

// The sentence under a transfer's bar: "Connecting…" until the counts are known, then "Backing up
// 3 of 9 data cards to Home (1 of 2)" and the like.
[[nodiscard]] QString syncProgressSentence(SyncDirection direction, std::optional<int64_t> done,
                                           std::optional<int64_t> total,
                                           const std::optional<QString>& targetLabel = {},
                                           std::optional<int> targetIndex = {},
                                           std::optional<int> targetCount = {});

// The LAN screens. A peer's key as its badge shows it: its first 6 characters.
[[nodiscard]] QString peerKeyBadge(const std::string& key);
// The first of the URLs after sorting and dropping repeats, or empty.
[[nodiscard]] std::string firstSortedUrl(std::vector<std::string> urls);
// "Serving as "<name>"."
[[nodiscard]] QString servingAsText(const QString& name);
[[nodiscard]] QString mdnsWarningText(const QString& error);
[[nodiscard]] QString lanServerErrorText(const QString& error);
// The same when there is no reason fit to show.
[[nodiscard]] QString lanServerFailedText();
[[nodiscard]] QString lanInstructionText();
[[nodiscard]] QString noDevicesFoundText();
// The onboarding copy section's empty network: the same help, with the address typed where the
// onboarding page has a field for it (the Tambrel Online card's custom server, above it).
[[nodiscard]] QString noDevicesToCopyFromText();
[[nodiscard]] QString copiedUrlText(const QString& url);
// Why a scan of the network found nothing, from the scan's state, in the app's language.
[[nodiscard]] QString lanScanErrorText(const std::string& error);

}  // namespace tambrel::online::ui
