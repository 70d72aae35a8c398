/*
 * Builds the message for a vault read that got no answer from two independent choices: which way
 * back in was being checked, and whether a server label is known. RecoveryVaultUnreachable hands
 * the result to its Error base.
 */
#include "recovery/recovery_errors.h"

namespace tambrel::recovery {

std::string vaultUnreachableSentence(VaultCheck check, const std::optional<std::string>& server) {
    // Each way back in names itself: a person who typed an email and a password must not read
    // about a phrase.
    std::string what;
    // Stays empty except for a phrase, whose text brings its own leading comma; otherwise the full
    // stop follows "connection" directly.
    std::string instead;
    switch (check) {
        case VaultCheck::Phrase:
            what = "your phrase could not be checked";
            instead = ", or use your recovery kit file to restore without one";
            break;
        case VaultCheck::Password:
            what = "your email and password could not be checked";
            break;
        case VaultCheck::Passkey:
            what = "your passkey could not be checked";
            break;
        case VaultCheck::SystemKeys:
            what = "this system's keys could not be checked";
            break;
    }
    // An empty label counts as no label, or the sentence would read "at , so".
    if (server && !server->empty()) {
        return "Couldn't reach a recovery vault at " + *server + ", so " + what +
               ". Check that this server keeps recovery keys, or try again on a better "
               "connection" +
               instead + ".";
    }
    return "Couldn't reach the recovery vault, so " + what + ". Try again on a better connection" +
           instead + ".";
}

}  // namespace tambrel::recovery
