/*
 * Clicks through the recovery keys card, its remove dialog and the nudge banner as a user would,
 * then checks the words on screen and the calls or stored values that result. Credentials go into
 * the fixture's container first, a card or banner is built on it, and the test waits for the
 * widgets to follow. The card's actions are scripted: they record into `script.calls` and take
 * their outcome from `script`, so a test can pick a failure after the card exists. Child widgets
 * are found by object name, so renaming one in the card breaks the lookups here.
 */
#include "recovery/ui/recovery_keys_card.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "keys/keys_errors.h"
#include "keys/keys_providers.h"
#include "recovery/recovery_credentials.h"
#include "recovery/recovery_nudge.h"
#include "recovery/ui/testing/recovery_ui_fixture.h"
#include "systems/system_session.h"
#include "widgets/qr_code.h"
#include "widgets/snack_bar.h"

namespace tambrel::recovery::ui {
namespace {

using tambrel::testing::runTask;
using testing::FileScript;
using testing::RecoveryUiFixture;
using testing::Script;

// Seven days in milliseconds: 7 × 24 × 60 × 60 × 1000.
constexpr int64_t kWeekMs = 604'800'000;

// The card's actions and file functions work on `script` and `files` of this fixture, so both must
// outlive each card. Cards held in a test's locals or in a derived fixture's members are destroyed
// before them.
class CardTest : public RecoveryUiFixture {
protected:
    // The label is used without a null check, so a row that has no "recoveryKeyLabel" child
    // crashes the test instead of failing it.
    std::vector<QString> rowLabels(const RecoveryKeysCard& card) {
        std::vector<QString> out;
        for (QWidget* row : card.rows()) {
            out.push_back(row->findChild<QLabel*>(QStringLiteral("recoveryKeyLabel"))->text());
        }
        return out;
    }
    // Empty while the line is missing or hidden inside the card, which lets a test wait for it to
    // appear. Visibility is asked relative to the card, so it does not matter whether the card's
    // own window is up.
    QString statusText(const RecoveryKeysCard& card) {
        auto* label = card.findChild<QLabel*>(QStringLiteral("recoveryStatusText"));
        return label && label->isVisibleTo(&card) ? label->text() : QString();
    }
    // Returns before the credential set has necessarily reached the card, so callers wait for the
    // status line or the expected number of rows. The card has no parent; the caller's pointer
    // owns it.
    std::unique_ptr<RecoveryKeysCard> makeCard() {
        auto card = std::make_unique<RecoveryKeysCard>(
            *container, address, testing::scriptedActions(script), testing::scriptedFiles(files));
        card->resize(480, 400);
        card->show();
        return card;
    }
    Script script;
    FileScript files;
};

TEST_F(CardTest, DeviceOnlySystemShowsItsLineAndTheFirstKeyButton) {
    add(credential("dev", "local.device", "This device"));
    auto card = makeCard();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !statusText(*card).isEmpty(); }));
    EXPECT_EQ(statusText(*card), RecoveryStatusLine::text(RecoveryStatus::DeviceOnly));
    EXPECT_TRUE(card->rows().empty());
    EXPECT_EQ(card->addButton()->text(), QStringLiteral("ADD A RECOVERY KEY"));
}

// Six credentials go in and three rows come out: the device key, the revoked passkey and the one
// added with `false` as its last argument are left out. The stored label of the phrase is ignored,
// and the passkey's empty label becomes "Passkey".
TEST_F(CardTest, RowsListTheRecoveryKeysUnderTheirLabels) {
    add(credential("dev", "local.device", "This device"));
    add(credential("phrase", "recovery.phrase", "stored label"));
    add(credential("pk", "passkey", ""));
    add(credential("pw", "login.password", "sky@example.org"));
    keys::Credential revoked = credential("old", "passkey", "Old laptop");
    revoked.revokedAt = 10;
    add(revoked);
    add(credential("bare", "passkey", "No envelope", 0, false));
    auto card = makeCard();
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->rows().size() == 3; }));
    EXPECT_EQ(rowLabels(*card),
              (std::vector<QString>{QStringLiteral("Recovery phrase"), QStringLiteral("Passkey"),
                                    QStringLiteral("sky@example.org")}));
    EXPECT_EQ(statusText(*card), RecoveryStatusLine::text(RecoveryStatus::Recoverable));
    EXPECT_EQ(card->addButton()->text(), QStringLiteral("ADD ANOTHER KEY"));
    const auto rows = card->rows();
    EXPECT_NE(rows[0]->findChild<QToolButton*>(QStringLiteral("exportKit")), nullptr);
    EXPECT_EQ(rows[1]->findChild<QToolButton*>(QStringLiteral("exportKit")), nullptr);

    // The kit button shows the phrase's kit.
    QTest::mouseClick(rows[0]->findChild<QToolButton*>(QStringLiteral("exportKit")),
                      Qt::LeftButton);
    // Looked up without waiting: the press has to open the dialog before it returns and must not
    // block in a modal loop, or this line would be reached too late or not at all.
    auto* dialog = card->findChild<RecoveryKitDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    QTest::mouseClick(dialog->panel()->qrButton(), Qt::LeftButton);
    EXPECT_GT(dialog->panel()->qrView()->matrix().size, 0);
}

TEST_F(CardTest, RemovingAsksFirstAndNamesTheLastKey) {
    // The body text is a static function, so the wording per kind and the paragraph for the last
    // key are checked without opening a dialog.
    EXPECT_EQ(RemoveRecoveryKeyDialog::body("login.password", false),
              QStringLiteral("This email + password can no longer open or recover this system."));
    EXPECT_TRUE(RemoveRecoveryKeyDialog::body("passkey", true)
                    .endsWith(QStringLiteral("\n\nThis is the last recovery key. Without it, this "
                                             "system lives only on this device.")));
    EXPECT_FALSE(
        RemoveRecoveryKeyDialog::body("recovery.phrase", false).contains("last recovery key"));

    add(credential("pw", "login.password", "sky@example.org"));
    auto card = makeCard();
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->rows().size() == 1; }));
    // This pointer is pressed twice, so cancelling must leave the row standing. If a cancel
    // rebuilt the rows, the second press would go to a deleted button.
    auto* remove = card->rows()[0]->findChild<QToolButton*>(QStringLiteral("removeKey"));
    QTest::mouseClick(remove, Qt::LeftButton);
    ASSERT_TRUE(card->openRemoveDialog());
    EXPECT_TRUE(card->openRemoveDialog()
                    ->findChild<QLabel*>(QStringLiteral("removeKeyBody"))
                    ->text()
                    .contains(QStringLiteral("This is the last recovery key.")));
    QTest::mouseClick(card->openRemoveDialog()->cancelButton(), Qt::LeftButton);
    // Lets queued work run first; otherwise a removal started by mistake might not have been
    // recorded yet, and the empty list would prove nothing.
    tambrel::testing::drainEvents();
    EXPECT_TRUE(script.calls.empty());

    QTest::mouseClick(remove, Qt::LeftButton);
    // The dialog is asked for anew after the second press, since the one that was cancelled is no
    // longer the open one.
    QTest::mouseClick(card->openRemoveDialog()->removeButton(), Qt::LeftButton);
    // The removal runs as a coroutine, so its call may be recorded only after the click has
    // returned. The entry holds the action's name and the credential's id, here
    // "removeCredential:pw".
    ASSERT_TRUE(QTest::qWaitFor([&] { return !script.calls.empty(); }));
    EXPECT_EQ(script.calls, (std::vector<std::string>{"removeCredential:pw"}));
}

// A phrase made while the vault was out of reach, on a card in a window with a snack bar.
class WaitingPhraseTest : public CardTest {
protected:
    // The base set-up comes first because it provides the container and address used below. The
    // phrase is added with its pending field already set, so the first row the card builds is a
    // waiting one. The window owns the card, and set-up ends only once that row exists, so tests
    // may index `rows()[0]` straight away.
    void SetUp() override {
        CardTest::SetUp();
        keys::Credential phrase = credential("phrase", "recovery.phrase", "Recovery phrase");
        phrase.publicFields[kPendingUploadKey] = Json::array({"code-slot", "namespace-slot"});
        add(phrase);
        window.resize(480, 600);
        card = new RecoveryKeysCard(*container, address, testing::scriptedActions(script),
                                    testing::scriptedFiles(files), &window);
        card->resize(480, 400);
        window.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return card->rows().size() == 1; }));
    }
    // Finds the button anew on each call, because a rebuild of the rows may replace it. Null when
    // there is no row or the row offers no retry.
    QToolButton* retryButton() {
        return card->rows().empty()
                   ? nullptr
                   : card->rows()[0]->findChild<QToolButton*>(QStringLiteral("retryUpload"));
    }
    // Empty when no snack bar is showing, so waits can poll it without a null check.
    QString snack() { return snacks.current() ? snacks.current()->definition().text : QString(); }
    // Declared before `snacks`, which takes its address: members are built in this order and
    // destroyed in reverse, so the host never outlives its window.
    QWidget window;
    widgets::SnackBarHost snacks{&window, clock};
    RecoveryKeysCard* card = nullptr;
};

TEST_F(WaitingPhraseTest, TheRowSaysItIsNotUploadedAndRetryTellsHowItWent) {
    auto* note = card->rows()[0]->findChild<QLabel*>(QStringLiteral("recoveryKeyPending"));
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), QStringLiteral("Not uploaded yet — keep the kit file"));
    ASSERT_NE(retryButton(), nullptr);
    EXPECT_EQ(retryButton()->toolTip(), QStringLiteral("Retry upload"));

    struct Case {
        const char* name;
        PendingUploadResult result;
        std::exception_ptr error;
        QString snack;
    };
    // In the refused case the result still reads Unreachable, yet the exception's own sentence is
    // expected, so an error takes precedence over the result. The filed case stands last, so no
    // later case needs the retry button to be there after a success.
    const Case cases[] = {
        {"still out of reach", PendingUploadResult::Unreachable, nullptr,
         QStringLiteral("Still couldn't reach Tambrel Online. Keep the kit file; Tambrel tries "
                        "again by itself.")},
        {"locked", PendingUploadResult::Locked, nullptr,
         QStringLiteral("Unlock this system first, then retry the upload.")},
        {"refused", PendingUploadResult::Unreachable,
         std::make_exception_ptr(keys::VaultPutRefused(
             QStringLiteral("Recovery key upload failed (500). Try again before relying on this "
                            "key."),
             500)),
         QStringLiteral("Recovery key upload failed (500). Try again before relying on this key.")},
        {"filed", PendingUploadResult::Uploaded, nullptr,
         QStringLiteral("Recovery phrase uploaded. Your words alone can now bring this system "
                        "back.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script.retryResult = c.result;
        script.retryError = c.error;
        script.calls.clear();
        // A press on a disabled button does nothing, so each pass waits until the retry before it
        // has let go of the button.
        ASSERT_TRUE(QTest::qWaitFor([&] { return retryButton() && retryButton()->isEnabled(); }));
        QTest::mouseClick(retryButton(), Qt::LeftButton);
        // The snack bar of the previous case may still be up. As the four sentences all differ,
        // waiting for the exact text cannot be satisfied by the old one.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !card->retrying() && snack() == c.snack; }))
            << snack().toStdString();
        // The list was cleared before the press, so this also proves that one press starts exactly
        // one retry.
        EXPECT_EQ(script.calls, std::vector<std::string>{"retryUploads"});
    }
}

TEST_F(WaitingPhraseTest, ExportAndRemoveWorkOnAWaitingPhrase) {
    auto* exportKit = card->rows()[0]->findChild<QToolButton*>(QStringLiteral("exportKit"));
    ASSERT_NE(exportKit, nullptr);
    QTest::mouseClick(exportKit, Qt::LeftButton);
    auto* dialog = card->findChild<RecoveryKitDialog*>();
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->panel()->saveButton(), Qt::LeftButton);
    EXPECT_EQ(files.saved.size(), 1u);
    // Closes the kit dialog before the remove button on the card behind it is pressed.
    dialog->close();

    // A removal that fails says so in a sentence; the key stays listed.
    script.removeError = std::make_exception_ptr(keys::VaultDeleteException("timed out"));
    auto* remove = card->rows()[0]->findChild<QToolButton*>(QStringLiteral("removeKey"));
    QTest::mouseClick(remove, Qt::LeftButton);
    QTest::mouseClick(card->openRemoveDialog()->removeButton(), Qt::LeftButton);
    // Waits for the sentence before counting rows; a count taken earlier would still be 1 whether
    // or not the failure had been handled.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return snack() == QStringLiteral(
                              "Couldn't remove this key from the server. Check your "
                              "connection and try again.");
    }));
    EXPECT_EQ(card->rows().size(), 1u);
}

// A removal that fails on this device says what may have changed, not the failure's own words.
TEST_F(WaitingPhraseTest, ARemovalThisDeviceCannotRecordSaysToRemoveAgain) {
    // A different exception type from the failed server delete in the test above, and a different
    // sentence: here the server side may already be done, so the user is told to remove the key
    // again.
    script.removeError =
        std::make_exception_ptr(keys::CredentialVaultException("master key read failed"));
    QTest::mouseClick(card->rows()[0]->findChild<QToolButton*>(QStringLiteral("removeKey")),
                      Qt::LeftButton);
    QTest::mouseClick(card->openRemoveDialog()->removeButton(), Qt::LeftButton);
    // Waits for whatever text comes up and compares it afterwards, so a wrong sentence is printed
    // in the failure rather than ending as a bare timeout.
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return !snack().isEmpty(); }));
    EXPECT_EQ(snack(), QStringLiteral("Couldn't finish removing this key. It may already be gone "
                                      "from the server while still listed here — try removing "
                                      "it again."));
    EXPECT_TRUE(snacks.current()->definition().failure);
    EXPECT_EQ(card->rows().size(), 1u);
}

// A phrase whose stored copy lacks what a kit needs is still listed; its kit button says what
// went wrong and what still works, and opens no kit.
TEST_F(CardTest, AKitThatCannotBeMadeSaysWhatToDo) {
    keys::Credential phrase = credential("phrase", "recovery.phrase", "Recovery phrase");
    // Replaces the public fields with an empty object. The row does not depend on them, but the
    // kit does.
    phrase.publicFields = Json::object();
    add(phrase);
    QWidget window;
    window.resize(480, 600);
    widgets::SnackBarHost snacks(&window, clock);
    auto* card = new RecoveryKeysCard(*container, address, testing::scriptedActions(script),
                                      testing::scriptedFiles(files), &window);
    card->resize(480, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->rows().size() == 1; }));
    auto* exportKit = card->rows()[0]->findChild<QToolButton*>(QStringLiteral("exportKit"));
    ASSERT_NE(exportKit, nullptr);
    QTest::mouseClick(exportKit, Qt::LeftButton);
    // Checked right after the press: the refusal is reported within the click, with no waiting for
    // a task.
    ASSERT_NE(snacks.current(), nullptr);
    EXPECT_EQ(snacks.current()->definition().text,
              QStringLiteral("Couldn't export the kit — this recovery phrase's stored copy is "
                             "damaged, so no kit can be made from it. Add a new recovery phrase, "
                             "then remove this one."));
    EXPECT_EQ(card->findChild<RecoveryKitDialog*>(), nullptr);
}

// A credential file that cannot be read is said, not shown as a system without keys; adding
// waits, and Try again reads the file anew.
TEST_F(CardTest, AnUnreadableKeySetSaysSoAndTryAgainReadsItAnew) {
    // Stored through the first container so that a real credential file exists to be moved aside
    // and later put back.
    add(credential("pw", "login.password", "sky@example.org"));
    const QString file =
        container->read(keys::credentialVaultContextProvider)->vault.fileFor(address);
    const QString aside = file + QStringLiteral(".kept");
    ASSERT_TRUE(QFile::rename(file, aside));
    // A directory under the file's name makes the read fail. Merely taking the file away could
    // pass for a system that has no credentials yet.
    ASSERT_TRUE(QDir().mkpath(file));  // There, but no file to read.
    // A new container starts without the set the old one may already have read. It has to come
    // before the card, which keeps a reference to the container it was given.
    makeContainer();
    auto card = makeCard();
    // Empty when the note is absent or hidden, so the same helper serves to wait for the failure
    // and to check that it has gone.
    auto failed = [&] {
        auto* text = card->findChild<QLabel*>(QStringLiteral("recoveryKeysFailedText"));
        return text && text->isVisibleTo(card.get()) ? text->text() : QString();
    };
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return !failed().isEmpty(); }));
    EXPECT_EQ(failed(), QStringLiteral("Couldn't read this system's recovery keys on this device. "
                                       "Nothing was changed. Try again, or restart Tambrel if "
                                       "this keeps happening."));
    EXPECT_FALSE(card->addButton()->isEnabled());
    EXPECT_TRUE(card->rows().empty());

    // The directory has to go first, because `QFile::rename` does not overwrite an existing
    // target.
    ASSERT_TRUE(QDir(file).removeRecursively());
    ASSERT_TRUE(QFile::rename(aside, file));
    QTest::mouseClick(card->findChild<QPushButton*>(QStringLiteral("recoveryKeysTryAgain")),
                      Qt::LeftButton);
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return card->rows().size() == 1; }));
    EXPECT_TRUE(failed().isEmpty());
    // A password as the sole key gives PasswordOnly; the earlier test with a phrase, a passkey and
    // a password gets Recoverable.
    EXPECT_EQ(statusText(*card), RecoveryStatusLine::text(RecoveryStatus::PasswordOnly));
    EXPECT_TRUE(card->addButton()->isEnabled());
}

// ---- The nudge ----------------------------------------------------------------------------------

class NudgeTest : public RecoveryUiFixture {
protected:
    void setCount(int64_t n) { (void)runTask(prefs->setInt("app_session_count", n)); }
    // Asks the provider, not the banner, whether the nudge may show. The wait uses EXPECT because
    // gtest's ASSERT macros return without a value and so cannot stand in a function that returns
    // bool.
    bool visible() {
        // Waits for the stored decision to be read before answering.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            return container->read(recoveryNudgeProvider(address)).kind !=
                   RecoveryNudgeState::Kind::Loading;
        }));
        loadSet();
        return container->read(recoveryNudgeVisibleProvider(address));
    }
};

// Either threshold is enough: 5 starts show the nudge at age 0, and 4 starts show it at
// 604,800,000 ms but not at 604,799,999. A recovery key, a running snooze or a dismissal hides it
// even when the thresholds are met.
TEST_F(NudgeTest, ShowsAfterFiveStartsOrAWeekForDeviceOnlySystems) {
    struct Case {
        const char* name;
        int64_t sessions;
        int64_t enrolledAgo;
        bool withPassword;
        std::optional<int64_t> snoozedFor;  // from now; negative: already passed
        bool dismissed;
        bool visible;
    };
    const Case cases[] = {
        {"five starts, new system", 5, 0, false, std::nullopt, false, true},
        {"four starts, a week old", 4, kWeekMs, false, std::nullopt, false, true},
        {"four starts, a millisecond short", 4, kWeekMs - 1, false, std::nullopt, false, false},
        {"has a recovery key", 9, kWeekMs * 3, true, std::nullopt, false, false},
        {"snoozed", 9, 0, false, 1000, false, false},
        {"snooze over", 9, 0, false, -1000, false, true},
        {"dismissed", 9, kWeekMs * 3, false, std::nullopt, true, false},
    };
    // Each case gets its own address, 0x40 up to 0x46. The snooze and dismissal keys are made from
    // the address, so a choice stored for one case cannot leak into the next.
    uint8_t fill = 0x40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        address = keys::testing::addressOf(fill++);
        setCount(c.sessions);
        makeContainer();
        // The stored value is the moment the snooze ends: +1000 lies ahead and hides the nudge,
        // -1000 has passed and no longer counts.
        if (c.snoozedFor) {
            (void)runTask(
                prefs->setInt(recoveryNudgeSnoozeKey(address), clock.nowMs() + *c.snoozedFor));
        }
        if (c.dismissed) (void)runTask(prefs->setBool(recoveryNudgeDismissedKey(address), true));
        add(credential("dev", "local.device", "This device", clock.nowMs() - c.enrolledAgo));
        if (c.withPassword) add(credential("pw", "login.password", "a@b.c", clock.nowMs()));
        EXPECT_EQ(visible(), c.visible);
    }
}

TEST_F(NudgeTest, BannerNeedsMembersAndGoesOnNotNow) {
    setCount(9);
    add(credential("dev", "local.device", "This device", clock.nowMs()));
    auto registry = container->read(systems::systemRegistryProvider);
    registry->markActive(address);
    systems::SystemRegistryEntry entry;
    entry.address = address;
    entry.name = "Sky";
    entry.memberCount = 0;
    registry->putEntryAndNotify(entry);
    RecoveryNudgeBanner banner(*container);
    banner.resize(600, 80);
    banner.show();
    // With no members the provider already says yes while the banner must stay hidden. Waiting for
    // that yes first, then draining events, shows that the member count is what holds the banner
    // back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return visible(); }));
    tambrel::testing::drainEvents();
    EXPECT_FALSE(banner.isVisible());  // no members: never shown

    entry.memberCount = 3;
    registry->putEntryAndNotify(entry);
    ASSERT_TRUE(QTest::qWaitFor([&] { return banner.isVisible(); }));
    QTest::mouseClick(banner.notNowButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !banner.isVisible(); }));
    // The exact match needs the fixture's clock to stand still between the press and this line.
    EXPECT_EQ(prefs->getInt(recoveryNudgeSnoozeKey(address)),
              clock.nowMs() + kRecoveryNudgeSnoozeMs);
}

// A choice the preferences file refuses still hides the banner, and says it will come back.
TEST_F(NudgeTest, AChoiceThatCannotBeSavedSaysTheBannerComesBack) {
    for (const bool never : {false, true}) {
        SCOPED_TRACE(never ? "never again" : "not now");
        // Writes are allowed again before the fixture is rebuilt, since the session count below
        // has to be stored. The rebuild gives the second choice a state in which the first was
        // never made. The window is local to the pass, so the banner is gone before `TearDown`
        // runs in the next one.
        prefs.refuseWrites(false);
        TearDown();
        SetUp();
        setCount(9);
        add(credential("dev", "local.device", "This device", clock.nowMs()));
        auto registry = container->read(systems::systemRegistryProvider);
        registry->markActive(address);
        systems::SystemRegistryEntry entry;
        entry.address = address;
        entry.memberCount = 2;
        registry->putEntryAndNotify(entry);
        QWidget window;
        window.resize(700, 800);
        widgets::SnackBarHost snacks(&window, clock);
        auto* banner = new RecoveryNudgeBanner(*container, &window);
        window.show();
        ASSERT_TRUE(tambrel::testing::waitUntil([&] { return banner->isVisible(); }));
        // Refused only once the banner is up, so the choice itself is the write that fails.
        prefs.refuseWrites();
        if (never) {
            QTest::mouseClick(banner->neverButton(), Qt::LeftButton);
        } else {
            QTest::mouseClick(banner->notNowButton(), Qt::LeftButton);
        }
        ASSERT_TRUE(tambrel::testing::waitUntil([&] { return snacks.current() != nullptr; }));
        EXPECT_EQ(snacks.current()->definition().text,
                  QStringLiteral("This choice could not be saved, so the reminder stays away only "
                                 "until Tambrel closes. Choose it again when it comes back."));
        EXPECT_TRUE(tambrel::testing::waitUntil([&] { return !banner->isVisible(); }));
    }
    // The last pass leaves writes refused; they are allowed again before the fixture's own
    // teardown.
    prefs.refuseWrites(false);
}

TEST_F(NudgeTest, BannersProtectOpensTheAddSheet) {
    setCount(9);
    add(credential("dev", "local.device", "This device", clock.nowMs()));
    auto registry = container->read(systems::systemRegistryProvider);
    registry->markActive(address);
    systems::SystemRegistryEntry entry;
    entry.address = address;
    entry.memberCount = 2;
    registry->putEntryAndNotify(entry);
    QWidget window;
    window.resize(700, 800);
    auto* banner = new RecoveryNudgeBanner(*container, &window);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return banner->isVisible(); }));
    QTest::mouseClick(banner->protectButton(), Qt::LeftButton);
    // The sheet is searched for under the window by object name, directly after the press, so it
    // has to open without blocking the click.
    auto* sheet = window.findChild<QDialog*>(QStringLiteral("addRecoveryKeySheet"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    // Closes the sheet while its window still exists.
    sheet->reject();
}

}  // namespace
}  // namespace tambrel::recovery::ui
