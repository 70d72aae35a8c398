/*
 * Turns the reason a profile push failed into a translated sentence for the user, one for each
 * reason.
 */
#include "members/ui/profile_push_sentence.h"

#include <QtCore/QCoreApplication>

namespace tambrel::members::ui {
namespace {

// Stands in for QObject::tr, which a free function lacks; the translations are looked up under
// "ProfilePush".
QString tr(const char* text) { return QCoreApplication::translate("ProfilePush", text); }

}  // namespace

QString profilePushFailureSentence(PkProfilePushFailure failure) {
    // There is no default case, so a compiler can warn when a new reason is added without a
    // sentence.
    switch (failure) {
        case PkProfilePushFailure::tokenRefused:
            return tr(
                "Saved on this device. PluralKit was not updated: it refused the token - check "
                "the token in the PluralKit settings.");
        case PkProfilePushFailure::busy:
            return tr(
                "Saved on this device. PluralKit was not updated: it is busy - save again in a "
                "moment.");
        case PkProfilePushFailure::serverTrouble:
            return tr(
                "Saved on this device. PluralKit was not updated: it is having trouble right now "
                "- save again in a few minutes.");
        case PkProfilePushFailure::refused:
            return tr(
                "Saved on this device. PluralKit was not updated: it refused the change - check "
                "the profile's values and save again.");
        // Leaves the switch for the return below, which also answers a value outside the named
        // reasons, so a sentence comes back in every case.
        case PkProfilePushFailure::unreachable:
            break;
    }
    return tr(
        "Saved on this device. PluralKit was not updated: it could not be reached - check your "
        "network and save again.");
}

}  // namespace tambrel::members::ui
