/*
 * Runs the picker's sheets one after the other and turns their answers into a RestoreChoice. The
 * passkey probe comes first because its result goes to the online sheet and later decides again
 * whether the passkey code is accepted. Each early exit answers none, so a closed sheet, a
 * vanished view and an unknown code look alike to the caller.
 */
#include "recovery/restore_choice.h"

#include <utility>

#include "core/secret_buffer.h"

namespace tambrel::recovery {

PasskeySupport passkeySupportOf(const keys::PasskeyChannel& channel) {
    const keys::PasskeyCapability capability = keys::defaultRestoreOptions(channel);
    return PasskeySupport{capability.passkeysSupported, capability.prfSupported};
}

QCoro::Task<std::optional<RestoreChoice>> pickRestoreMethod(RestorePickerSheets sheets,
                                                            bool systemActive) {
    const PasskeySupport support = co_await sheets.probePasskeys();
    // The view can go away during an await, so it is asked again before another sheet opens.
    if (!sheets.stillShown()) co_return std::nullopt;
    const std::optional<std::string> code = co_await sheets.chooseWay(systemActive, support);
    if (!code || !sheets.stillShown()) co_return std::nullopt;

    RestoreChoice choice;
    if (*code == kRestoreCodeBackup) {
        choice.backUpThisSystem = true;
        co_return choice;
    }
    if (*code == kRestoreCodePasskey) {
        // A sheet that offered the way anyway must not lead to a prompt that cannot succeed.
        if (!offersPasskey(support)) co_return std::nullopt;
        choice.identity = PendingIdentity::passkeySignIn();
        co_return choice;
    }
    if (*code == kRestoreCodePassword) {
        std::optional<EmailAndPassword> typed = co_await sheets.askEmailAndPassword();
        if (!typed) co_return std::nullopt;
        choice.identity = PendingIdentity::passwordSignIn(typed->email, typed->password);
        // The identity is built first: wiped any earlier, typed->password would reach it blanked.
        wipeString(typed->password);
        co_return choice;
    }
    if (*code == kRestoreCodePhrase) {
        std::optional<RecoveryPhraseEntry> entered = co_await sheets.askRecoveryPhrase();
        if (!entered) co_return std::nullopt;
        choice.identity = PendingIdentity::recoveryPhrase(entered->words, std::move(entered->kit));
        for (std::string& word : entered->words) wipeString(word);
        co_return choice;
    }
    co_return std::nullopt;
}

}  // namespace tambrel::recovery
