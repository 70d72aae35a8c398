/*
 * Turns the results, failures and progress of syncs and restores into translated sentences for the
 * screen. Reasons that arrive ready-made as std::string serve as lookup keys, so the marker arrays
 * repeat such sentences for the translation tools; structured results are worded here from their
 * counts and labels. The larger functions build on the smaller ones: syncFailureText words one
 * reason, serverNoteText puts a server's label before it, and the outcome functions join such
 * notes into a message. Nothing is remembered between calls, so they may come in any order.
 */
#include "online/ui/sync_servers_texts.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>
#include <algorithm>
#include <string_view>

#include "online/online_setup.h"

namespace tambrel::online::ui {

namespace {

// Stands in for QObject::tr, since these are free functions. The context is fixed, so a sentence
// filed under another context has to call translate directly, or its translation is not found.
QString tr(const char* text) { return QCoreApplication::translate("SyncServers", text); }

// The restore's fixed words, for the translators.
[[maybe_unused]] constexpr const char* kRestoreWords[] = {
    QT_TRANSLATE_NOOP("RestoreMessages", "Use locally"),
    QT_TRANSLATE_NOOP("RestoreMessages",
                      "No existing system matched that email and password. Check the credentials "
                      "and connection, then try again. Nothing new was created."),
    QT_TRANSLATE_NOOP("RestoreMessages",
                      "These words don't open the system's recovery key. Check each word, and "
                      "that the kit file belongs to the same system, then try again. Nothing was "
                      "changed on this device."),
    QT_TRANSLATE_NOOP("RestoreMessages",
                      "Those words are not a recovery phrase Tambrel made. Check each word, then "
                      "try again. Nothing was changed on this device."),
    QT_TRANSLATE_NOOP("RestoreMessages",
                      "No backup was found for this identity. Check the identity and server, then "
                      "retry."),
    QT_TRANSLATE_NOOP("RestoreMessages",
                      "No backup server is configured. Your existing systems are unchanged."),
    QT_TRANSLATE_NOOP("RestoreMessages",
                      "That password doesn't open this system's key. Check the email and "
                      "password, then try again. Nothing was changed on this device."),
    QT_TRANSLATE_NOOP("RestoreMessages",
                      "This passkey doesn't open a system's key. Choose the passkey you made for "
                      "the system, or restore with its password or recovery phrase. Nothing was "
                      "changed on this device."),
    QT_TRANSLATE_NOOP("RestoreMessages",
                      "The passkey couldn't be used on this device. Try again, or restore with the "
                      "system's password or recovery phrase. Nothing was changed on this device."),
    QT_TRANSLATE_NOOP("RestoreMessages",
                      "No recovery key was found online. On the original device, save a recovery "
                      "kit or add a recovery key, then try again. You can still use Tambrel "
                      "locally."),
};

// The sync's own short sentences for a server, for the translators; the screen looks each up as
// it came (one with a reason of the system's own stays as it is).
[[maybe_unused]] constexpr const char* kSyncFailureWords[] = {
    QT_TRANSLATE_NOOP(
        "SyncFailures",
        "couldn't look up its address — check that this device is connected to the internet"),
    QT_TRANSLATE_NOOP("SyncFailures", "couldn't find that address — check the server URL"),
    QT_TRANSLATE_NOOP("SyncFailures",
                      "refused the connection — nothing is listening at that address"),
    QT_TRANSLATE_NOOP("SyncFailures",
                      "couldn't be reached from this device — check you are on the same network, "
                      "and allow local network access if it was asked for"),
    QT_TRANSLATE_NOOP("SyncFailures", "the connection dropped"),
    QT_TRANSLATE_NOOP("SyncFailures", "the connection failed"),
    QT_TRANSLATE_NOOP("SyncFailures",
                      "something unexpected stopped it — try again, and if it keeps happening, "
                      "let us know"),
    QT_TRANSLATE_NOOP("SyncFailures",
                      "its sign-in service is having trouble on its side — try again later"),
    QT_TRANSLATE_NOOP("SyncFailures",
                      "its sign-in service turned this device's request down — try again later, "
                      "and sign in again if it keeps happening"),
    QT_TRANSLATE_NOOP("SyncFailures",
                      "the secure connection failed — check this device's date and time, and "
                      "whether something on the network is intercepting traffic"),
    QT_TRANSLATE_NOOP("SyncFailures", "the connection dropped — check your network and try again"),
    QT_TRANSLATE_NOOP("SyncFailures",
                      "the server ran into a problem on its side — try again later"),
    QT_TRANSLATE_NOOP("SyncFailures", "the server did not accept a sync connection"),
    QT_TRANSLATE_NOOP("SyncFailures", "the connection dropped partway"),
    QT_TRANSLATE_NOOP("SyncFailures", "data from the server could not be verified"),
    QT_TRANSLATE_NOOP(
        "SyncFailures",
        "it stopped partway; what came through is saved, and trying again finishes it"),
    QT_TRANSLATE_NOOP(
        "SyncFailures",
        "this device's key for the system did not match; sign in again with a recovery key"),
    QT_TRANSLATE_NOOP("SyncFailures",
                      "didn't answer in time — check the address, and that the server is running"),
    QT_TRANSLATE_NOOP("SyncFailures", "timed out before it finished"),
    QT_TRANSLATE_NOOP("SyncFailures", "the connection dropped before everything came down"),
    QT_TRANSLATE_NOOP("SyncFailures", "the server's list of data cards came back short"),
    QT_TRANSLATE_NOOP("SyncFailures", "it did not finish"),
    QT_TRANSLATE_NOOP("SyncFailures", "something went wrong"),
    QT_TRANSLATE_NOOP("SyncFailures", "No active system to sync."),
    QT_TRANSLATE_NOOP("SyncFailures", "That system is not loaded on this device."),
    QT_TRANSLATE_NOOP("SyncFailures", "Add a server first (or tap \"Add Tambrel Online\")."),
};

// The default of -1 is Qt's value for "no number": a %n in the text is then left alone. Pass n
// only for sentences that contain %n.
QString restoreTr(const char* text, int n = -1) {
    return QCoreApplication::translate("RestoreMessages", text, nullptr, n);
}

// Each way back in names itself: a person who typed an email and a password must not read about
// a phrase. With a server, the vault asked was the one beside it.
QString vaultUnreachableText(recovery::VaultCheck check, const QString& server) {
    using recovery::VaultCheck;
    // An empty server means there is no address to name, so these sentences leave out the advice
    // about the server. Phrase breaks out to the return after the switch, which also catches a
    // value that has no case.
    if (server.isEmpty()) {
        switch (check) {
            case VaultCheck::Phrase:
                break;
            case VaultCheck::Password:
                return restoreTr(
                    "Couldn't reach the recovery vault, so your email and password could not be "
                    "checked. Try again on a better connection.");
            case VaultCheck::Passkey:
                return restoreTr(
                    "Couldn't reach the recovery vault, so your passkey could not be checked. "
                    "Try again on a better connection.");
            case VaultCheck::SystemKeys:
                return restoreTr(
                    "Couldn't reach the recovery vault, so this system's keys could not be "
                    "checked. Try again on a better connection.");
        }
        return restoreTr(
            "Couldn't reach the recovery vault, so your phrase could not be checked. Try again on "
            "a better connection, or use your recovery kit file to restore without one.");
    }
    // The same choice with the address filled in. The server goes in by arg after the lookup, so
    // the key stays the same for each address.
    switch (check) {
        case VaultCheck::Phrase:
            break;
        case VaultCheck::Password:
            return restoreTr(
                       "Couldn't reach a recovery vault at %1, so your email and password could "
                       "not be checked. Check that this server keeps recovery keys, or try again "
                       "on a better connection.")
                .arg(server);
        case VaultCheck::Passkey:
            return restoreTr(
                       "Couldn't reach a recovery vault at %1, so your passkey could not be "
                       "checked. Check that this server keeps recovery keys, or try again on a "
                       "better connection.")
                .arg(server);
        case VaultCheck::SystemKeys:
            return restoreTr(
                       "Couldn't reach a recovery vault at %1, so this system's keys could not be "
                       "checked. Check that this server keeps recovery keys, or try again on a "
                       "better connection.")
                .arg(server);
    }
    return restoreTr(
               "Couldn't reach a recovery vault at %1, so your phrase could not be checked. Check "
               "that this server keeps recovery keys, or try again on a better connection, or use "
               "your recovery kit file to restore without one.")
        .arg(server);
}

}  // namespace

// The whole string is the key. A sentence without a translation comes back as it was passed in, so
// an unexpected reason is still shown, in its source words. Rewording a sentence where it is
// produced means rewording its entry in kRestoreWords too.
QString restoreMessageText(const std::string& text) {
    return QCoreApplication::translate("RestoreMessages", text.c_str());
}

namespace {

// A back-up or restore that went through says, after its own sentence, when its server could
// not be kept in the list of servers.
QString withServerListNote(const QString& sentence, bool notKept) {
    if (!notKept) return sentence;
    // The pattern "%1 %2" is translated as well, so a language can change the spacing or the order
    // of the sentence and the note.
    return QCoreApplication::translate("SyncServers", "%1 %2")
        .arg(sentence, serverListNotSavedText());
}

}  // namespace

// Words a restore outcome around the server's label. Which fields matter depends on the outcome:
// text is read for Said, Failed and Unreachable, vaultCheck for VaultUnreachable, and
// serverListNotKept for Restored and NothingFound.
QString restoreMessageText(const RestoreMessage& message) {
    const QString label = QString::fromStdString(message.label);
    switch (message.outcome) {
        case RestoreOutcome::Said:
            break;
        case RestoreOutcome::Restored:
            // translate fills %n with the count first, then arg fills %1 with the label. A count
            // of 12 and the label Home give "Restored 12 data cards from Home." when no
            // translation is loaded.
            return withServerListNote(
                restoreTr("Restored %n data cards from %1.", static_cast<int>(message.count))
                    .arg(label),
                message.serverListNotKept);
        case RestoreOutcome::NothingFound:
            return withServerListNote(
                restoreTr("No backup found for this identity on %1 — starting fresh in the same "
                          "namespace.")
                    .arg(label),
                message.serverListNotKept);
        case RestoreOutcome::NotListed:
            return restoreTr(
                       "%1 didn't list the whole backup. Nothing was changed on this device. "
                       "Please retry the restore.")
                .arg(label);
        case RestoreOutcome::NotDownloaded: {
            // Here count is the number of cards that failed, while for Restored it is the number
            // that arrived.
            const QString count = QString::number(message.count);
            const QString listed = QString::number(message.listed);
            if (message.failuresByKind.empty()) {
                return restoreTr(
                           "%1 of %2 cards didn't download from %3. Nothing was changed on this "
                           "device. Please retry the restore.")
                    .arg(count, listed, label);
            }
            // The kinds are the sync's own names for what went wrong, as the log has them.
            QStringList kinds;
            // Builds one entry per kind, such as "timeout ×2". With 3 of 40 cards missing from
            // Home and the kinds timeout 2 and refused 1, the message begins "3 of 40 cards didn't
            // download from Home (timeout ×2, refused ×1)."
            for (const auto& [kind, times] : message.failuresByKind) {
                kinds << restoreTr("%1 ×%2").arg(QString::fromStdString(kind),
                                                 QString::number(times));
            }
            // A single arg call with all the values fills the places in one pass, so a label or
            // kind that happens to contain "%1" is not filled in again, as it could be with
            // chained calls.
            return restoreTr(
                       "%1 of %2 cards didn't download from %3 (%4). Nothing was changed on "
                       "this device. Please retry the restore.")
                .arg(count, listed, label, kinds.join(restoreTr(", ")));
        }
        // Failed and Unreachable differ in where the reason is looked up: this one uses the
        // restore's sentences, Unreachable the sync's. Only Unreachable adds that nothing was
        // changed on the device.
        case RestoreOutcome::Failed:
            return restoreTr("Restore from %1 failed: %2")
                .arg(label, restoreMessageText(message.text));
        case RestoreOutcome::VaultUnreachable:
            return vaultUnreachableText(message.vaultCheck, label);
        case RestoreOutcome::Unreachable:
            return restoreTr("Restore from %1 failed: %2. Nothing was changed on this device.")
                .arg(label, syncFailureText(message.text));
    }
    // Said ends up here: its text is already a full sentence and needs only the lookup.
    return restoreMessageText(message.text);
}

namespace {

// "the server accepted A of B data cards", the one reason that carries figures, worded again
// around them; none for every other sentence.
std::optional<QString> partialPushText(const std::string& sentence) {
    constexpr std::string_view head = "the server accepted ";
    constexpr std::string_view tail = " data cards";
    const std::string_view text(sentence);
    // Both ends must match before anything is cut out. From "the server accepted 12 of 40 data
    // cards" the middle is "12 of 40", which the split turns into 12 and 40.
    if (!text.starts_with(head) || !text.ends_with(tail)) return std::nullopt;
    const QString figures =
        QString::fromUtf8(text.substr(head.size(), text.size() - head.size() - tail.size()));
    const QStringList parts = figures.split(QStringLiteral(" of "));
    // Any other shape, or a part that is not a whole number, gives nullopt, and syncFailureText
    // then treats the sentence as an ordinary one.
    if (parts.size() != 2) return std::nullopt;
    bool acceptedRead = false;
    bool totalRead = false;
    const qlonglong accepted = parts[0].toLongLong(&acceptedRead);
    const qlonglong total = parts[1].toLongLong(&totalRead);
    if (!acceptedRead || !totalRead) return std::nullopt;
    // The figures become places in the key, so one translation serves all counts.
    return QCoreApplication::translate("SyncFailures", "the server accepted %1 of %2 data cards")
        .arg(accepted)
        .arg(total);
}

}  // namespace

QString syncFailureText(const std::string& sentence) {
    // Tried first, because a sentence with figures in it would match no fixed key and would stay
    // untranslated.
    if (std::optional<QString> partial = partialPushText(sentence)) return *partial;
    return QCoreApplication::translate("SyncFailures", sentence.c_str());
}

QString serverNoteText(const MirrorServerNote& note) {
    QString sentence;
    // A positive count of unread cards wins over the note's own sentence, which is then not used
    // at all.
    if (note.unreadCards > 0) {
        const int n = static_cast<int>(note.unreadCards);
        // Singular and plural are separate source texts because without a loaded translation Qt
        // only replaces %n and does not choose a plural form; one text would read "1 data cards".
        sentence = n == 1 ? QCoreApplication::translate(
                                "SyncFailures", "%n data card could not be read", nullptr, n)
                          : QCoreApplication::translate(
                                "SyncFailures", "%n data cards could not be read", nullptr, n);
    } else {
        sentence = syncFailureText(note.sentence);
    }
    return QCoreApplication::translate("SyncFailures", "%1: %2")
        .arg(QString::fromStdString(note.label), sentence);
}

// Words a finished manual run. Without a result there is one sentence with the reason. With a
// result, short clauses are collected in order (what happened, remarks, errors, reassurance) and
// joined into sentences at the end.
QString manualSyncOutcomeText(const ManualSyncOutcome& outcome, SyncDirection direction) {
    // Everything except down is worded as a back-up, so the outcome of a run that is not purely a
    // restore reads "Backed up".
    const bool up = direction != SyncDirection::down;
    if (!outcome.result) {
        // A reason that ends in a full stop of its own gets no second one.
        QString reason = syncFailureText(outcome.failure);
        // "timed out before it finished" gets a full stop added, while "No active system to sync."
        // already has one and is left as it is.
        const bool ended = reason.endsWith(u'.') || reason.endsWith(u'!') || reason.endsWith(u'?');
        QString out = (up ? tr("Couldn't back up: %1") : tr("Couldn't restore: %1")).arg(reason);
        return ended ? out : out + tr(".");
    }
    const MirrorRunResult& result = *outcome.result;
    const int servers = result.targetCount;
    // The plural follows the number of servers tried, not the number that succeeded: 1 success out
    // of 3 reads "1 of 3 servers". %n is the total and %1 the successes.
    const QString ofServers =
        (servers == 1
             ? QCoreApplication::translate("SyncServers", "%1 of %n server", nullptr, 1)
             : QCoreApplication::translate("SyncServers", "%1 of %n servers", nullptr, servers))
            .arg(QString::number(result.succeeded));
    QStringList clauses;
    // Checked before the card count, so that a run in which no server succeeded is never called up
    // to date. A run with no targets also lands here, as it has no successes.
    if (result.succeeded == 0) {
        clauses << (up ? tr("Couldn't back up") : tr("Couldn't restore"));
    } else if (result.cardsMoved > 0) {
        const int cards = static_cast<int>(result.cardsMoved);
        // The text is picked at run time, so QT_TRANSLATE_NOOP marks each literal for the
        // translation tools, which cannot see through the variable passed to translate. With 5
        // cards and 2 of 3 servers the clause is "Backed up 5 data cards to 2 of 3 servers".
        const char* sentence =
            up ? (cards == 1 ? QT_TRANSLATE_NOOP("SyncServers", "Backed up %n data card to %1")
                             : QT_TRANSLATE_NOOP("SyncServers", "Backed up %n data cards to %1"))
               : (cards == 1 ? QT_TRANSLATE_NOOP("SyncServers", "Restored %n data card from %1")
                             : QT_TRANSLATE_NOOP("SyncServers", "Restored %n data cards from %1"));
        clauses
            << QCoreApplication::translate("SyncServers", sentence, nullptr, cards).arg(ofServers);
    } else if (!up && !result.holdingNothing.empty()) {
        // Nothing came because the server has nothing of this system, not because this device
        // is up to date: what it holds belongs to systems whose keys this device lacks.
        QStringList names;
        for (const std::string& label : result.holdingNothing)
            names << QString::fromStdString(label);
        // Has to come before the "up to date" branches: such a restore also moves no cards while
        // servers succeed, and would otherwise be reported as up to date.
        clauses << tr("%1 holds no data of this system, and this device does not hold the keys "
                      "of the systems there yet: to bring one here, sign in to it on this device "
                      "with its password or recovery phrase, then restore")
                       .arg(names.join(tr(", ")));
    } else if (result.succeeded == servers) {
        // Reached when no cards moved but at least one server succeeded. "Every server" is claimed
        // only if the successes equal the targets; otherwise the clause gives the share.
        clauses << tr("Already up to date on every server");
    } else {
        clauses << tr("Already up to date on %1").arg(ofServers);
    }
    // Remarks and errors are added whatever the first clause says, so a partly successful run
    // still names the servers that had trouble.
    for (const MirrorServerNote& remark : result.remarks) clauses << serverNoteText(remark);
    for (const MirrorServerNote& error : result.errors) clauses << serverNoteText(error);
    // Added only when a back-up reached no server at all; a failed restore does not get this line.
    if (up && result.succeeded == 0) clauses << tr("Your data is still on this device");
    // A server's sentence may end in a full stop of its own: the join adds the only one.
    QString out;
    // Each clause is taken by value, because its trailing stops are cut off here. "Couldn't back
    // up", "Home: timed out before it finished" and "Your data is still on this device" become
    // three sentences, each with one full stop; the last stop comes from the return.
    for (QString clause : clauses) {
        while (clause.endsWith(u'.')) clause.chop(1);
        out = out.isEmpty() ? clause : tr("%1. %2").arg(out, clause);
    }
    return out + tr(".");
}

QString accountBackupText(const MirrorRunResult& result) {
    // One successful server is enough for the success text. The failure text is fixed and leaves
    // out the reasons in result.errors, unlike setupBackupText.
    if (result.succeeded == 0) {
        return QCoreApplication::translate("OnlineSetup", kAccountBackupFailedMessage);
    }
    return withServerListNote(
        QCoreApplication::translate("OnlineSetup", "Backed up %n data cards to Tambrel Online.",
                                    nullptr, static_cast<int>(result.cardsMoved)),
        result.serverListNotKept);
}

// Words the back-up made during setup. Any success gives the saved message, even if other servers
// failed; otherwise the failure message is followed by each server's reason, or by "Try again."
// when there is none.
QString setupBackupText(const MirrorRunResult& result) {
    if (result.succeeded > 0) {
        return withServerListNote(
            QCoreApplication::translate("OnlineSetup", kFirstBackupSavedMessage),
            result.serverListNotKept);
    }
    const QString failed = QCoreApplication::translate("OnlineSetup", kSetupBackupFailedMessage);
    if (result.errors.empty()) {
        return QCoreApplication::translate("OnlineSetup", "%1 Try again.").arg(failed);
    }
    // Each reason is its own sentence; its full stop comes from the join.
    QStringList reasons;
    for (const MirrorServerNote& error : result.errors) {
        QString reason = serverNoteText(error);
        while (reason.endsWith(u'.')) reason.chop(1);
        reasons << reason;
    }
    // The pattern supplies the final full stop and the join those in between, so the reasons must
    // arrive without one. Reasons "A: x" and "B: y" give the failure message followed by "A: x. B:
    // y."
    return QCoreApplication::translate("OnlineSetup", "%1 %2.")
        .arg(failed, reasons.join(QCoreApplication::translate("OnlineSetup", ". ")));
}

QString maskUrlToken(const QString& text) {
    // Matches up to the next "&" or white space and needs at least one character, so
    // "?token=abc&x=1" becomes "?token=…&x=1" and an empty "token=" stays as it is. Being static,
    // the pattern is built once and reused.
    static const QRegularExpression token(QStringLiteral("token=[^&\\s]+"));
    QString masked = text;
    // Replaces each match in the text, not just the first, so a message with several URLs has the
    // token hidden in each of them.
    masked.replace(token, QStringLiteral("token=…"));
    return masked;
}

QString maskUrlToken(const std::string& text) { return maskUrlToken(QString::fromStdString(text)); }

QString serverHealthText(const std::optional<EndpointHealth>& health) {
    // No value means that no result is known yet, which is kept apart from a server found to be
    // offline.
    if (!health) return tr("Checking…");
    switch (*health) {
        case EndpointHealth::gated:
            return tr("Online (Tambrel gate)");
        case EndpointHealth::online:
            return tr("Online");
        case EndpointHealth::offline:
            return tr("Unreachable");
    }
    // Covers a value outside the listed cases. The switch has no default, so a compiler can warn
    // when a new value is added without a text.
    return tr("Unreachable");
}

QString noSystemToRestoreText() {
    return tr(
        "Nothing to restore into yet: a restore brings newer data of a system this device "
        "already holds, and this device holds none — start or add a system first.");
}

QString noSystemToBackUpText() {
    return tr("Nothing to back up yet: this device holds no system — start or add one first.");
}

QString addedDeviceText(const QString& name) {
    return tr("Added \"%1\". BACK UP / RESTORE now include it.").arg(name);
}

// Worded as a full sentence of its own, since withServerListNote places it after another finished
// sentence.
QString serverListNotSavedText() {
    return tr("Couldn't save the server list — the change applies until you restart.");
}

QString manualSyncProgressText(SyncDirection passDirection, bool waiting,
                               std::optional<SyncDirection> stepDirection,
                               std::optional<int64_t> checked, std::optional<int64_t> total,
                               const QString& server) {
    // Waiting comes first: any counts passed along with it are ignored.
    if (waiting) return tr("Waiting for the background sync to finish…");
    // A downward step inside an upward pass is the check of what the server holds, so it must not
    // read as a restore. The optionals are tested for presence, not for value: 0 of 40 still shows
    // as progress.
    if (passDirection == SyncDirection::up && stepDirection == SyncDirection::down && checked &&
        total) {
        return tr("Checking %1 of %2 data cards on %3")
            .arg(QString::number(*checked), QString::number(*total), server);
    }
    // An empty string means that neither special case applies, so there is no sentence here for
    // the caller to show.
    return {};
}

QString syncProgressSentence(SyncDirection direction, std::optional<int64_t> done,
                             std::optional<int64_t> total,
                             const std::optional<QString>& targetLabel,
                             std::optional<int> targetIndex, std::optional<int> targetCount) {
    // Only up counts as up here, while manualSyncOutcomeText takes everything except down as a
    // back-up.
    const bool up = direction == SyncDirection::up;
    // Until both counts are known there is no progress to show, so the sentence speaks of
    // connecting, with the server's name if there is one.
    if (!done || !total) {
        if (targetLabel) return tr("Connecting to %1…").arg(*targetLabel);
        return up ? tr("Connecting…") : tr("Connecting to backup…");
    }
    QString sentence =
        (up ? tr("Backing up %1 of %2 data cards") : tr("Restoring %1 of %2 data cards"))
            .arg(QString::number(*done), QString::number(*total));
    if (targetLabel) sentence += (up ? tr(" to %1") : tr(" from %1")).arg(*targetLabel);
    // The position is shown only when there are several targets. targetIndex is printed without
    // adding one, so it must count from 1; a missing index shows as 1. Counts 3 and 10, Home,
    // index 2 and 3 targets give "Backing up 3 of 10 data cards to Home (2 of 3)".
    if (targetCount && *targetCount > 1) {
        sentence +=
            tr(" (%1 of %2)")
                .arg(QString::number(targetIndex.value_or(1)), QString::number(*targetCount));
    }
    return sentence;
}

// A key shorter than six characters is returned whole, since left() does not pad or fail.
QString peerKeyBadge(const std::string& key) { return QString::fromStdString(key).left(6); }

std::string firstSortedUrl(std::vector<std::string> urls) {
    // min_element returns end() for an empty list, which must not be dereferenced.
    if (urls.empty()) return {};
    // Takes the smallest string without sorting, so the answer does not depend on the order of the
    // list. The comparison goes character by character, not by number: a URL with "10" sorts
    // before one with "9" in the same place.
    return *std::min_element(urls.begin(), urls.end());
}

QString servingAsText(const QString& name) { return tr("Serving as \"%1\".").arg(name); }

// The error is put in as it comes, without a lookup of its own, so it appears in whatever language
// it was given.
QString mdnsWarningText(const QString& error) {
    return tr("Other devices cannot find this one automatically (%1). Type one of the URLs above "
              "on the other device instead.")
        .arg(error);
}

QString lanServerErrorText(const QString& error) {
    return tr("Could not start the LAN server: %1").arg(error);
}

QString lanServerFailedText() {
    return tr("Could not start the LAN server, so it stays off. Turn it on again to retry.");
}

QString lanInstructionText() {
    return tr(
        "On your other device: Settings → Data & Export → Willow sync → \"Find devices on "
        "this network\", or type a URL above. Once it is added, both copies stay in step "
        "while Tambrel is open.");
}

QString noDevicesFoundText() {
    return tr(
        "No Tambrel devices found.\n\nOn your other device, turn on \"Sync over LAN\" in "
        "Settings → Data & Export → Willow sync, and make sure both devices are on the same "
        "Wi-Fi. On a Tailscale tailnet, discovery does not cross the VPN — type the URL "
        "shown on the other device instead.");
}

QString noDevicesToCopyFromText() {
    return tr(
        "No other Tambrel devices on this network.\n\nOn your other device, turn on \"Sync over "
        "LAN\" in Settings → Data & Export → Willow sync, and make sure both devices are on the "
        "same Wi-Fi. On a Tailscale tailnet, discovery does not cross the VPN — type the URL "
        "shown on the other device into \"Advanced: custom server\" on the Tambrel Online card "
        "above, then press CONNECT.");
}

// Only the message hides the token; the URL passed in is not changed.
QString copiedUrlText(const QString& url) { return tr("Copied %1").arg(maskUrlToken(url)); }

QString lanScanErrorText(const std::string& error) {
    // The scan's reasons, spelled out so that the translation tools find them.
    [[maybe_unused]] constexpr const char* kScanReasons[] = {
        QT_TRANSLATE_NOOP("LanScan",
                          "This device couldn't search the network for other devices. Check that "
                          "it is on Wi-Fi or a local network and that no firewall blocks local "
                          "discovery, then scan again."),
        QT_TRANSLATE_NOOP("LanScan",
                          "Something unexpected stopped the search for other devices. Scan again, "
                          "and if it keeps happening, let us know."),
    };
    // The reason must match an entry of kScanReasons in full to be translated; any other text
    // comes back unchanged.
    return QCoreApplication::translate("LanScan", error.c_str());
}

}  // namespace tambrel::online::ui
