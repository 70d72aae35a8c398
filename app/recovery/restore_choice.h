#pragma once

// How the user brings a system back (or backs up the one in use) when connecting the online
// account: the picker's decisions, apart from the sheets that ask. The screen supplies the
// sheets as callbacks; pickRestoreMethod runs them in order and answers a RestoreChoice whose
// pending identity the identity setup then completes.

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "keys/passkey_channel.h"
#include "recovery/pending_identity.h"

namespace tambrel::recovery {

// What the device's passkeys can do: offered at all, and able to protect a system (the PRF
// output a root-seed envelope needs).
struct PasskeySupport {
    bool offered = false;
    bool canProtect = false;
    bool operator==(const PasskeySupport&) const = default;
};

// The support a channel's platform reports; on this desktop neither flag.
[[nodiscard]] PasskeySupport passkeySupportOf(const keys::PasskeyChannel& channel);

// Whether the passkey way may be offered and taken: both flags.
[[nodiscard]] inline bool offersPasskey(const PasskeySupport& support) {
    return support.offered && support.canProtect;
}

// The codes the online sheet answers with.
inline constexpr std::string_view kRestoreCodeBackup = "backup";
inline constexpr std::string_view kRestoreCodePasskey = "passkey";
inline constexpr std::string_view kRestoreCodePassword = "password";
inline constexpr std::string_view kRestoreCodePhrase = "phrase";

// The picker's answer: a pending identity to complete, or the wish to back up the system in use.
struct RestoreChoice {
    std::optional<PendingIdentity> identity;
    bool backUpThisSystem = false;
    bool operator==(const RestoreChoice&) const = default;
};

// What the password sign-in sheet answers. The password is a typed secret: the picker hands it
// to the pending identity and wipes this copy.
struct EmailAndPassword {
    std::string email;
    std::string password;
};

// What the phrase entry screen answers: the words and the kit it loaded, when one is loaded.
struct RecoveryPhraseEntry {
    std::optional<base::Bytes> kit;
    std::vector<std::string> words;
};

// The screen's side of the picker. Each sheet answers none when the user closed it.
struct RestorePickerSheets {
    // Whether the calling view is still shown.
    std::function<bool()> stillShown;
    // The device's passkey support.
    std::function<QCoro::Task<PasskeySupport>()> probePasskeys;
    // The online sheet, given whether a system is active and the passkey support (it offers
    // "Passkey" only when offersPasskey); answers one of the codes above, or none.
    std::function<QCoro::Task<std::optional<std::string>>(bool systemActive, PasskeySupport)>
        chooseWay;
    std::function<QCoro::Task<std::optional<EmailAndPassword>>()> askEmailAndPassword;
    std::function<QCoro::Task<std::optional<RecoveryPhraseEntry>>()> askRecoveryPhrase;
};

// Asks for the passkey support, then the way, then what that way needs:
//  - "backup": back up this system, no identity;
//  - "passkey": a passkey sign-in for the online service's relying party, only while passkeys
//    can protect a system (otherwise none, whatever the sheet answered);
//  - "password": a password sign-in with the email as label and the password as secret;
//  - "phrase": a phrase restore with the words and the kit (or none).
// None when the view is gone after the probe or the sheet, when a sheet was closed, or for any
// other code. Keeps nothing after it answers. The callbacks must outlive the task.
[[nodiscard]] QCoro::Task<std::optional<RestoreChoice>> pickRestoreMethod(
    RestorePickerSheets sheets, bool systemActive);

}  // namespace tambrel::recovery
