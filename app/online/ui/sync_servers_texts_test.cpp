/*
 * Checks the exact wording the server sync screens show, by handing values to the text functions
 * and comparing the complete sentence in nearly every check. Most tests keep their inputs and
 * expected sentences in a table and walk it with EXPECT macros, so a wrong case is reported and
 * the remaining ones still run. Translation is tested through a WordTranslator built from a map of
 * English source texts to replacements. The text functions take no translator argument, so it acts
 * simply by being alive during the call: English expectations must be evaluated while none with
 * matching words exists, translated ones while it is in scope.
 */
#include "online/ui/sync_servers_texts.h"

#include <gtest/gtest.h>

#include "online/online_setup.h"
#include "testing/word_translator.h"

namespace tambrel::online::ui {
namespace {

using D = SyncDirection;

// A sentence with counts needs both done and total; if either is missing, the result is a
// "Connecting" sentence. In that state a label replaces the general wording, giving "Connecting to
// Home…", and without one the direction chooses between "Connecting…" and "Connecting to backup…".
TEST(SyncServersTexts, TransferSentences) {
    struct Case {
        const char* name;
        D direction;
        std::optional<int64_t> done;
        std::optional<int64_t> total;
        std::optional<QString> label;
        std::optional<int> index;
        std::optional<int> count;
        // Held as UTF-8 bytes because several sentences contain "…", which is why the loop decodes
        // it with fromUtf8 before comparing.
        const char* sentence;
    };
    // Zero is a known count, not a missing one: done 0 and total 0 read "Restoring 0 of 0 data
    // cards from Den". The position is added only when there are several targets: index 1 of count
    // 1 adds nothing, while index 2 of count 2 ends the sentence with "(2 of 2)".
    const Case cases[] = {
        {"upConnecting", D::up, std::nullopt, 9, {}, {}, {}, "Connecting…"},
        {"downConnecting", D::down, 3, std::nullopt, {}, {}, {}, "Connecting to backup…"},
        {"labelConnecting", D::up, {}, {}, QStringLiteral("Home"), {}, {}, "Connecting to Home…"},
        {"upCounts", D::up, 3, 9, {}, {}, {}, "Backing up 3 of 9 data cards"},
        {"downToLabel", D::down, 0, 0, QStringLiteral("Den"), 1, 1,
         "Restoring 0 of 0 data cards from Den"},
        {"secondOfTwo", D::up, 3, 9, QStringLiteral("Den"), 2, 2,
         "Backing up 3 of 9 data cards to Den (2 of 2)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(syncProgressSentence(c.direction, c.done, c.total, c.label, c.index, c.count),
                  QString::fromUtf8(c.sentence))
            << c.name;
    }
}

// Each outcome of a restore as the screen words it: the English sentences as they always read,
// and through the translation with the server's name and the counts put in.
TEST(SyncServersTexts, RestoreOutcomesReadInTheScreensLanguage) {
    // Builds a message with just the parts a case needs. The text comes before the counts, so a
    // case with counts but no text passes {} in its place. The kinds arrive in a std::map and are
    // therefore ordered by key, which is why "fetch" precedes "open" in the expected sentence.
    // serverListNotKept is not a parameter; the case that needs it sets it on the returned
    // message.
    auto message = [](RestoreOutcome outcome, std::string label, std::string text = {},
                      int64_t count = 0, int64_t listed = 0,
                      std::map<std::string, int64_t> kinds = {}) {
        RestoreMessage m;
        m.outcome = outcome;
        m.label = std::move(label);
        m.text = std::move(text);
        // The meaning of this number depends on the outcome. For Restored it is the cards brought
        // back, for NotDownloaded the cards that did not arrive: count 2 with listed 5 reads "2 of
        // 5 cards didn't download".
        m.count = count;
        m.listed = listed;
        m.failuresByKind = std::move(kinds);
        return m;
    };
    struct Case {
        const char* name;
        RestoreMessage message;
        const char* english;
        // Keyed by the source text with its placeholders still in it, not by the finished
        // sentence. A key that differs from the source by one character finds no match, and the
        // English text comes back instead.
        std::map<std::string, QString> words;
        const char* translated;
    };
    // Failed and Unreachable treat their reason differently. Failed puts a whole sentence after
    // the colon and adds nothing, so the reason brings its own full stop; Unreachable takes a bare
    // phrase, adds the stop and says that nothing was changed. Parts are translated one by one:
    // the Unreachable reason has no entry here and stays English inside the translated frame, and
    // even the ", " between failure kinds is looked up, becoming "; ".
    const std::vector<Case> cases = {
        {"restored",
         message(RestoreOutcome::Restored, "Den PC", {}, 4),
         "Restored 4 data cards from Den PC.",
         {{"Restored %n data cards from %1.", QStringLiteral("%n Karten von %1 geholt.")}},
         "4 Karten von Den PC geholt."},
        {"restored, server not kept in the list",
         [&] {
             RestoreMessage m = message(RestoreOutcome::Restored, "Den PC", {}, 4);
             m.serverListNotKept = true;
             return m;
         }(),
         "Restored 4 data cards from Den PC. Couldn't save the server list \u2014 the change "
         "applies until you restart.",
         {{"Restored %n data cards from %1.", QStringLiteral("%n Karten von %1 geholt.")},
          {"Couldn't save the server list \u2014 the change applies until you restart.",
           QStringLiteral("Liste nicht gesichert.")}},
         "4 Karten von Den PC geholt. Liste nicht gesichert."},
        {"nothing found",
         message(RestoreOutcome::NothingFound, "Tambrel Online"),
         "No backup found for this identity on Tambrel Online — starting fresh in the same "
         "namespace.",
         {{"No backup found for this identity on %1 — starting fresh in the same namespace.",
           QStringLiteral("Nichts auf %1.")}},
         "Nichts auf Tambrel Online."},
        {"not listed",
         message(RestoreOutcome::NotListed, "Den PC"),
         "Den PC didn't list the whole backup. Nothing was changed on this device. Please retry "
         "the restore.",
         {{"%1 didn't list the whole backup. Nothing was changed on this device. Please retry "
           "the restore.",
           QStringLiteral("%1 unvollständig.")}},
         "Den PC unvollständig."},
        {"not downloaded",
         message(RestoreOutcome::NotDownloaded, "Tambrel Online", {}, 2, 5),
         "2 of 5 cards didn't download from Tambrel Online. Nothing was changed on this device. "
         "Please retry the restore.",
         {{"%1 of %2 cards didn't download from %3. Nothing was changed on this device. Please "
           "retry the restore.",
           QStringLiteral("%1/%2 fehlen von %3.")}},
         "2/5 fehlen von Tambrel Online."},
        {"not downloaded, by kind",
         message(RestoreOutcome::NotDownloaded, "Den PC", {}, 3, 5, {{"fetch", 2}, {"open", 1}}),
         "3 of 5 cards didn't download from Den PC (fetch ×2, open ×1). Nothing was changed on "
         "this device. Please retry the restore.",
         {{"%1 of %2 cards didn't download from %3 (%4). Nothing was changed on this device. "
           "Please retry the restore.",
           QStringLiteral("%1/%2 fehlen von %3 (%4).")},
          {", ", QStringLiteral("; ")}},
         "3/5 fehlen von Den PC (fetch ×2; open ×1)."},
        {"failed, with a fixed reason",
         message(RestoreOutcome::Failed, "Tambrel Online",
                 "No backup server is configured. Your existing systems are unchanged."),
         "Restore from Tambrel Online failed: No backup server is configured. Your existing "
         "systems are unchanged.",
         {{"Restore from %1 failed: %2", QStringLiteral("%1: %2")},
          {"No backup server is configured. Your existing systems are unchanged.",
           QStringLiteral("Kein Server.")}},
         "Tambrel Online: Kein Server."},
        {"unreachable",
         message(RestoreOutcome::Unreachable, "Den PC", "the connection failed"),
         "Restore from Den PC failed: the connection failed. Nothing was changed on this device.",
         {{"Restore from %1 failed: %2. Nothing was changed on this device.",
           QStringLiteral("%1 still: %2.")}},
         "Den PC still: the connection failed."},
        {"said",
         message(RestoreOutcome::Said, {},
                 "Those words are not a recovery phrase Tambrel made. Check each word, then try "
                 "again. Nothing was changed on this device."),
         "Those words are not a recovery phrase Tambrel made. Check each word, then try again. "
         "Nothing was changed on this device.",
         {{"Those words are not a recovery phrase Tambrel made. Check each word, then try again. "
           "Nothing was changed on this device.",
           QStringLiteral("Keine Wörter von Tambrel.")}},
         "Keine Wörter von Tambrel."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Must run before the translator below is constructed, since this call expects the English
        // words.
        EXPECT_EQ(restoreMessageText(c.message), QString::fromUtf8(c.english));
        // Declared inside the loop body so that it is destroyed at the end of each pass. Moved out
        // of the loop, it would still be in force when the next case checks its English sentence.
        const tambrel::testing::WordTranslator translating(c.words);
        EXPECT_EQ(restoreMessageText(c.message), QString::fromUtf8(c.translated));
    }
}

// The opening depends on two numbers. No server reached gives "Couldn't back up" or "Couldn't
// restore"; a server reached with no cards moved gives "Already up to date"; otherwise the cards
// are counted. Remarks come before failures, whichever server they concern.
TEST(SyncServersTexts, ManualSyncOutcomeSaysHowManyOfTheServersTookPartAndWhatFailed) {
    const struct Case {
        const char* name;
        // Filled by position: servers reached, servers tried, cards moved, failures, remarks, and
        // the servers that hold nothing of this system. The first three are plain numbers, so
        // exchanging them would still compile and only show up as a wrong sentence. {1, 2, 4, …}
        // reads "4 data cards from 1 of 2 servers".
        MirrorRunResult result;
        SyncDirection direction;
        // Card and server nouns take their number separately, and the server noun follows the
        // servers tried, not those reached: "1 of 1 server" but "1 of 2 servers". A reason ends in
        // exactly one full stop, whether or not it came with its own, as "refused the connection."
        // and "timed out" show.
        const char* sentence;
    } cases[] = {
        {"one card to the one server",
         {1, 1, 1, {}, {}, {}},
         SyncDirection::up,
         "Backed up 1 data card to 1 of 1 server."},
        {"restore, nothing new, one failing",
         {2, 3, 0, {{"Desk", "refused the connection."}}, {}, {}},
         SyncDirection::down,
         "Already up to date on 2 of 3 servers. Desk: refused the connection."},
        {"every server up to date",
         {2, 2, 0, {}, {}, {}},
         SyncDirection::down,
         "Already up to date on every server."},
        {"back up reaching nobody",
         {0, 2, 0, {{"A", "timed out"}, {"B", "refused"}}, {}, {}},
         SyncDirection::up,
         "Couldn't back up. A: timed out. B: refused. Your data is still on this device."},
        {"restore reaching nobody",
         {0, 1, 0, {{"A", "timed out"}}, {}, {}},
         SyncDirection::down,
         "Couldn't restore. A: timed out."},
        {"remarks before failures",
         {1, 2, 4, {{"B", "refused"}}, {{"A", "1 data card could not be read", 1}}, {}},
         SyncDirection::down,
         "Restored 4 data cards from 1 of 2 servers. A: 1 data card could not be read. "
         "B: refused."},
        // A device on the network that holds another system: nothing to restore is not being
        // up to date.
        {"restore from a server holding nothing of this system",
         {1, 1, 0, {}, {}, {"Den PC"}},
         SyncDirection::down,
         "Den PC holds no data of this system, and this device does not hold the keys of the "
         "systems there yet: to bring one here, sign in to it on this device with its password "
         "or recovery phrase, then restore."},
        {"a back up to an empty server is not that",
         {1, 1, 0, {}, {}, {"Den PC"}},
         SyncDirection::up,
         "Already up to date on every server."},
        {"one server of two, half read",
         {1,
          2,
          3,
          {{"Dead", "refused the connection"}},
          {{"Live", "2 data cards could not be read", 2}},
          {}},
         SyncDirection::up,
         "Backed up 3 data cards to 1 of 2 servers. Live: 2 data cards could not be read. "
         "Dead: refused the connection."},
        {"one card from the one server",
         {1, 1, 1, {}, {}, {}},
         SyncDirection::down,
         "Restored 1 data card from 1 of 1 server."},
    };
    for (const Case& c : cases) {
        // The empty second member is the reason for a run that produced no result. Here a result
        // is present, so the sentence is made from its figures.
        EXPECT_EQ(manualSyncOutcomeText({c.result, {}}, c.direction), QString::fromUtf8(c.sentence))
            << c.name;
    }
}

// A run that reached no server says why, with one full stop; the sentence and the counts come
// through the translation.
TEST(SyncServersTexts, ManualSyncOutcomeReadsInTheScreensLanguage) {
    struct Case {
        const char* name;
        // Either a result or, with std::nullopt in its place, a reason. A reason follows a colon,
        // as in "Couldn't back up: Add a server first.", whereas a result with no server reached
        // ends that phrase with a full stop and then lists the servers.
        ManualSyncOutcome outcome;
        SyncDirection direction;
        std::map<std::string, QString> words;
        const char* sentence;
    };
    // The restore sentence is translated in two steps: "%1 of %n servers" becomes "1 von 2
    // Servern", which then fills %1 of the outer text to give "4 Karten von 1 von 2 Servern", with
    // the full stop added afterwards. Ready-made sentences with figures are matched to a source
    // with placeholders: "the server accepted 5 of 9 data cards" is looked up as "%1 of %2" and
    // gets 5 and 9 back in the translation.
    const std::vector<Case> cases = {
        {"a reason with its own stop",
         {std::nullopt, "Add a server first."},
         SyncDirection::up,
         {},
         "Couldn't back up: Add a server first."},
        {"a reason without",
         {std::nullopt, "the connection failed"},
         SyncDirection::down,
         {},
         "Couldn't restore: the connection failed."},
        {"translated restore",
         {MirrorRunResult{1, 2, 4, {}, {}, {}}, {}},
         SyncDirection::down,
         {{"Restored %n data cards from %1", QStringLiteral("%n Karten von %1")},
          {"%1 of %n servers", QStringLiteral("%1 von %n Servern")}},
         "4 Karten von 1 von 2 Servern."},
        {"translated servers' sentences",
         {MirrorRunResult{1,
                          3,
                          2,
                          {{"Den", "the connection dropped"}},
                          {{"Live", "3 data cards could not be read", 3}},
                          {}},
          {}},
         SyncDirection::up,
         {{"the connection dropped", QStringLiteral("Verbindung weg")},
          {"%n data cards could not be read", QStringLiteral("%n Karten unlesbar")}},
         "Backed up 2 data cards to 1 of 3 servers. Live: 3 Karten unlesbar. Den: Verbindung "
         "weg."},
        {"translated reason of a run that reached no server",
         {std::nullopt, "No active system to sync."},
         SyncDirection::down,
         {{"No active system to sync.", QStringLiteral("Kein System offen.")}},
         "Couldn't restore: Kein System offen."},
        {"a partial backup's figures kept through the translation",
         {std::nullopt, "the server accepted 5 of 9 data cards"},
         SyncDirection::up,
         {{"the server accepted %1 of %2 data cards",
           QStringLiteral("der Server nahm %1 von %2 Karten an")}},
         "Couldn't back up: der Server nahm 5 von 9 Karten an."},
        {"translated failure",
         {std::nullopt, "the connection failed"},
         SyncDirection::up,
         {{"Couldn't back up: %1", QStringLiteral("Keine Sicherung: %1")}},
         "Keine Sicherung: the connection failed."},
    };
    for (const Case& c : cases) {
        // Built for the cases with an empty map too, which shows that words without an entry come
        // through in English while a translator is active.
        const tambrel::testing::WordTranslator translating(c.words);
        EXPECT_EQ(manualSyncOutcomeText(c.outcome, c.direction), QString::fromUtf8(c.sentence))
            << c.name;
    }
}

// An unanswered vault reads on screen as the sentence the sign-in itself gives, for each way
// back in, with and without the server beside it; and through the translation.
TEST(SyncServersTexts, AnUnansweredVaultReadsAsTheSignInSays) {
    using recovery::VaultCheck;
    // The values are listed by hand, so a new VaultCheck value is not covered until it is added
    // here. With the two server choices below, this makes eight combinations.
    for (const VaultCheck check :
         {VaultCheck::Phrase, VaultCheck::Password, VaultCheck::Passkey, VaultCheck::SystemKeys}) {
        for (const std::optional<std::string>& server :
             {std::optional<std::string>(), std::optional<std::string>("Attic")}) {
            RestoreMessage m;
            m.outcome = RestoreOutcome::VaultUnreachable;
            // The message carries its server as a plain string, so "no server" has to be an empty
            // label. restoreMessageText must read that as absent to agree with
            // vaultUnreachableSentence, which is given the empty optional itself.
            m.label = server.value_or("");
            m.vaultCheck = check;
            // The expected text is computed rather than spelled out, so this proves that the two
            // functions agree, not what they say. A change of wording made in both passes
            // unnoticed here.
            EXPECT_EQ(restoreMessageText(m),
                      QString::fromStdString(recovery::vaultUnreachableSentence(check, server)))
                << static_cast<int>(check) << " " << server.value_or("-");
        }
    }
    RestoreMessage m;
    m.outcome = RestoreOutcome::VaultUnreachable;
    m.label = "Attic";
    m.vaultCheck = VaultCheck::Passkey;
    // The key spells out the whole English source for a passkey with a named server. If that
    // source changes, the lookup misses and the comparison below fails, so the key has to be
    // changed along with it.
    const tambrel::testing::WordTranslator translating(
        {{"Couldn't reach a recovery vault at %1, so your passkey could not be checked. Check "
          "that this server keeps recovery keys, or try again on a better connection.",
          QStringLiteral("Kein Tresor bei %1.")}});
    EXPECT_EQ(restoreMessageText(m), QStringLiteral("Kein Tresor bei Attic."));
}

TEST(SyncServersTexts, BackUpMessagesSayWhatTheBackupDid) {
    MirrorRunResult done;
    done.succeeded = 1;
    done.targetCount = 1;
    done.cardsMoved = 12;
    // A copy of the successful result, so the flag is the only difference and the warning about
    // the server list must be appended to the usual success sentence.
    MirrorRunResult notKept = done;
    notKept.serverListNotKept = true;
    // The number of servers reached keeps its default, which the expected texts treat as a failed
    // run. It also has no errors, the case in which the setup text falls back to "Try again."
    MirrorRunResult failed;
    failed.targetCount = 1;
    MirrorRunResult failedWithReasons = failed;
    // One reason ends with a full stop and the other does not; both must be shown with exactly
    // one. With reasons present, "Try again." is left out.
    failedWithReasons.errors = {{"Tambrel Online", "the connection dropped."},
                                {"Office", "refused the connection"}};
    struct Case {
        const char* name;
        // Already a finished text, not an input: each function runs while the table is being
        // filled. The table must therefore stay above the translator, or its entries would be
        // built from translated words.
        QString text;
        const char* sentence;
    };
    const Case english[] = {
        {"account, done", accountBackupText(done), "Backed up 12 data cards to Tambrel Online."},
        {"setup, done", setupBackupText(done), kFirstBackupSavedMessage},
        {"account, failed", accountBackupText(failed), kAccountBackupFailedMessage},
        {"setup, failed", setupBackupText(failed),
         "The backup did not finish. Your system is safe on this device. Try again."},
        {"account, done, list not kept", accountBackupText(notKept),
         "Backed up 12 data cards to Tambrel Online. Couldn't save the server list \u2014 the "
         "change applies until you restart."},
        {"setup, failed with reasons", setupBackupText(failedWithReasons),
         "The backup did not finish. Your system is safe on this device. Tambrel Online: the "
         "connection dropped. Office: refused the connection."},
    };
    for (const Case& c : english) EXPECT_EQ(c.text, QString::fromUtf8(c.sentence)) << c.name;

    // Stays in force to the end of the test, so English checks belong above it. The setup failure
    // is composed of two entries: the failure message becomes "Nicht fertig." and then fills %1 of
    // "%1 Try again.", giving "Nicht fertig. Nochmal."
    const tambrel::testing::WordTranslator translating(
        {{"Backed up %n data cards to Tambrel Online.", QStringLiteral("%n Karten gesichert.")},
         {kSetupBackupFailedMessage, QStringLiteral("Nicht fertig.")},
         {"%1 Try again.", QStringLiteral("%1 Nochmal.")}});
    EXPECT_EQ(accountBackupText(done), QStringLiteral("12 Karten gesichert."));
    EXPECT_EQ(setupBackupText(failed), QStringLiteral("Nicht fertig. Nochmal."));
}

// The checking line appears only when the pass is a back-up, the current step goes down, and both
// counts are known. Waiting comes before all of that and needs no counts. An empty result means
// there is nothing to add to the shared progress sentence.
TEST(SyncServersTexts, ProgressLineSaysMoreOnlyWhenItKnowsMore) {
    struct Case {
        const char* name;
        D pass;
        bool waiting;
        // The direction of the current step, which can differ from that of the pass: a back-up
        // first reads from the server to see what is there. "backUpChecking" and "backUpUploading"
        // differ in this value alone, and the second yields an empty line.
        D step;
        std::optional<int64_t> checked;
        std::optional<int64_t> total;
        const char* line;
    };
    const Case cases[] = {
        {"waitingWins", D::up, true, D::down, 3, 9, "Waiting for the background sync to finish…"},
        {"backUpChecking", D::up, false, D::down, 3, 9, "Checking 3 of 9 data cards on Home"},
        {"backUpUploading", D::up, false, D::up, 3, 9, ""},
        {"restoreNeverChecks", D::down, false, D::down, 3, 9, ""},
        {"unknownTotal", D::up, false, D::down, 3, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(manualSyncProgressText(c.pass, c.waiting, c.step, c.checked, c.total,
                                         QStringLiteral("Home")),
                  QString::fromUtf8(c.line))
            << c.name;
    }
}

TEST(SyncServersTexts, TokensAreMaskedWhereverTheyStand) {
    struct Case {
        const char* text;
        const char* shown;
    };
    // The hidden value ends at "&", at a space or at the end of the text, so the parameters and
    // words after it survive: "token=abc&b=2" becomes "token=…&b=2". A parameter with no value
    // gets no "…", since there is nothing to hide.
    const Case cases[] = {
        {"ws://10.0.0.2:8080/wtp", "ws://10.0.0.2:8080/wtp"},
        {"ws://h/wtp?token=abc", "ws://h/wtp?token=…"},
        {"ws://h/wtp?a=1&token=abc&b=2", "ws://h/wtp?a=1&token=…&b=2"},
        {"failed at ws://h/wtp?token=abc now", "failed at ws://h/wtp?token=… now"},
        {"token=", "token="},
    };
    for (const Case& c : cases) {
        // The explicit std::string selects that overload; a bare const char* could also convert to
        // QString where Qt permits it.
        EXPECT_EQ(maskUrlToken(std::string(c.text)), QString::fromUtf8(c.shown)) << c.text;
    }
    // The function is given the raw URL and does the masking itself, so the message on screen
    // differs from the URL passed in.
    EXPECT_EQ(copiedUrlText(QStringLiteral("ws://h/wtp?token=abc")),
              QString::fromUtf8("Copied ws://h/wtp?token=…"));
}

TEST(SyncServersTexts, RowAndSnackTexts) {
    // No answer yet is kept apart from offline, so a row does not read "Unreachable" before its
    // check has finished.
    EXPECT_EQ(serverHealthText(std::nullopt), QString::fromUtf8("Checking…"));
    EXPECT_EQ(serverHealthText(EndpointHealth::gated), QStringLiteral("Online (Tambrel gate)"));
    EXPECT_EQ(serverHealthText(EndpointHealth::online), QStringLiteral("Online"));
    EXPECT_EQ(serverHealthText(EndpointHealth::offline), QStringLiteral("Unreachable"));

    EXPECT_EQ(addedDeviceText(QStringLiteral("Den PC")),
              QStringLiteral("Added \"Den PC\". BACK UP / RESTORE now include it."));
}

TEST(SyncServersTexts, LanTexts) {
    // The lengths 0, 5, 6 and 10 surround the cut at six characters. A shorter key is shown whole,
    // without padding, and an empty one gives an empty badge.
    EXPECT_EQ(peerKeyBadge(""), QString());
    EXPECT_EQ(peerKeyBadge("abcde"), QStringLiteral("abcde"));
    EXPECT_EQ(peerKeyBadge("abcdef"), QStringLiteral("abcdef"));
    EXPECT_EQ(peerKeyBadge("abcdef0123"), QStringLiteral("abcdef"));
    EXPECT_EQ(firstSortedUrl({}), "");
    // The smallest URL stands in the middle of the input, so returning the first element as given
    // would fail. The order in which addresses are found thus has no effect on the one chosen.
    EXPECT_EQ(firstSortedUrl({"ws://b:1/wtp", "ws://a:1/wtp", "ws://b:1/wtp"}), "ws://a:1/wtp");
    EXPECT_EQ(servingAsText(QStringLiteral("Den")), QStringLiteral("Serving as \"Den\"."));
    // The reason goes in brackets in the middle of the sentence, so it should be a phrase without
    // its own full stop. The server error below instead ends with the reason exactly as given.
    EXPECT_EQ(mdnsWarningText(QStringLiteral("no multicast")),
              QStringLiteral("Other devices cannot find this one automatically (no multicast). "
                             "Type one of the URLs above on the other device instead."));
    EXPECT_EQ(lanServerErrorText(QStringLiteral("port busy")),
              QStringLiteral("Could not start the LAN server: port busy"));
    // Only the heading and the blank line after it are fixed here; the help text that follows can
    // change without touching this test.
    EXPECT_TRUE(noDevicesFoundText().startsWith(QStringLiteral("No Tambrel devices found.\n\n")));
}

}  // namespace
}  // namespace tambrel::online::ui
