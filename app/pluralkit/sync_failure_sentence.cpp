/*
 * Words a SyncFailure for the screen by looking up a translation for its kind and setting in the
 * detail where the kind carries one. The English source sentences match those of syncFailureText,
 * so a change of wording belongs in both places. The source text is also the lookup key, which
 * means that rewording a sentence detaches it from its existing translations.
 */
#include "pluralkit/sync_failure_sentence.h"

#include <QtCore/QCoreApplication>

#include "core/text.h"

namespace tambrel::pluralkit {
namespace {

// The context string is part of the lookup key and must match the one in the translation
// catalogue. Where no translation is found, Qt returns the source text, so the user sees English
// rather than nothing.
QString tr(const char* text) { return QCoreApplication::translate("PluralKitSync", text); }

}  // namespace

QString syncFailureSentence(const SyncFailure& failure) {
    using Kind = SyncFailureKind;
    switch (failure.kind) {
        case Kind::paused:
            return tr("PluralKit sync is paused after repeated failures - try again later.");
        case Kind::rateLimited:
            return tr("PluralKit is rate-limiting requests - try again shortly.");
        case Kind::tokenRejected:
            return tr("PluralKit token was rejected - check it in settings.");
        case Kind::notFound:
            return tr("PluralKit could not find the requested resource.");
        case Kind::badRequest:
            return tr("PluralKit rejected the request - the data may be invalid.");
        case Kind::serverTrouble:
            return tr(
                "PluralKit is having trouble right now, so nothing was synced - try again "
                "in a few minutes.");
        case Kind::refused:
            return tr("PluralKit refused the request, so nothing was synced - try again later.");
        case Kind::pluralKitSaid:
            // The detail is set in after the lookup, so the key stays constant and a translation
            // may move %1. A detail of "Invalid name" reads "PluralKit error - Invalid name" in
            // English.
            return tr("PluralKit error - %1").arg(toQString(failure.detail));
        case Kind::renewFailed:
            return tr("Could not renew the sign-in. Check your network and try again.");
        case Kind::noBotSystem:
            return tr(
                "This account has no system with the bot yet. Create one there, then sync "
                "again.");
        case Kind::signInRejected:
            return tr("The sign-in was rejected. Disconnect and connect the account again.");
        case Kind::listingRefused:
            return tr(
                "This link can no longer list alters. Re-link the account to renew the grant.");
        // These texts are known only at run time and have no catalogue key, so they bypass tr; an
        // empty detail gives an empty sentence.
        case Kind::botSaid:
        case Kind::stateReason:
        case Kind::onlineReason:
            return toQString(failure.detail);
        case Kind::botServer:
            return tr("The bot server had a problem. Try again shortly.");
        case Kind::signInExpired:
            return tr("The sign-in has expired. Disconnect and connect the account again.");
        case Kind::connection:
            return tr("Connection failed - check your network and try again.");
        case Kind::unexpectedAnswer:
            return tr("The server sent something unexpected - try again shortly.");
        case Kind::canceled:
            return tr("Sign-in was canceled.");
        case Kind::onlineUnreachable:
            return tr("Tambrel Online is unreachable - try again shortly.");
        // Leaves the switch for the general sentence below, which also covers a value outside the
        // enum.
        case Kind::unexpected:
            break;
    }
    return tr(
        "The sync stopped on a problem Tambrel did not expect - try again, and send a report "
        "if it keeps happening.");
}

}  // namespace tambrel::pluralkit
