/*
 * Drives the recovery key panel, the phrase and kit screens, the phrase entry screen and the
 * restore chooser through clicks, key presses and direct calls, and reads back what their widgets
 * show. The panel's actions answer from a Script and the file questions from a FileScript: a test
 * sets results or failures there before the step that needs them, then checks the calls and saved
 * files recorded in the same objects. Results that arrive later are waited for, and before a check
 * that something did not happen the pending events are often run first. Two tests put the
 * platform's own file actions in place of the scripted ones, to check where its dialogs start and
 * how a broken read ends.
 */
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <algorithm>

#include "core/errors.h"
#include "core/ui/container_lookup.h"
#include "keys/key_derivation.h"
#include "keys/keys_errors.h"
#include "keys/recovery_kit.h"
#include "keys/root_seed_envelope.h"
#include "recovery/recovery_errors.h"
#include "recovery/ui/add_recovery_key_panel.h"
#include "recovery/ui/recovery_phrase_entry_screen.h"
#include "recovery/ui/recovery_phrase_screen.h"
#include "recovery/ui/restore_method_sheets.h"
#include "recovery/ui/testing/recovery_ui_fixture.h"
#include "widgets/icons.h"
#include "widgets/qr_code.h"
#include "widgets/snack_bar.h"

namespace tambrel::recovery::ui {
namespace {

using testing::FileScript;
using testing::RecoveryUiFixture;
using testing::Script;

// A password of `n` code points that takes two UTF-16 units each.
QString emoji(int n) {
    // The length of the result in QString units is twice `n`: emoji(11) has size() 22 but counts
    // as 11 characters. A length rule that used size() would accept it, so this string tells the
    // two ways of counting apart.
    QString out;
    for (int i = 0; i < n; ++i) out += QString::fromUtf8("\xF0\x9F\x98\x80");
    return out;
}

// Builds panels over the fixture's container and address. The panel's actions work on `script` and
// `files` themselves, not on a snapshot: tests change them after the panel is built and read the
// calls back from them. Panels are locals of the test body, so they are gone before these members
// are.
class PanelTest : public RecoveryUiFixture {
protected:
    // The panel is shown here because isVisible() is false for each child of a hidden window, and
    // the tests judge errors, notices and tiles by isVisible().
    std::unique_ptr<AddRecoveryKeyPanel> makePanel() {
        auto panel = std::make_unique<AddRecoveryKeyPanel>(
            *container, address, testing::scriptedActions(script), testing::scriptedFiles(files));
        panel->resize(480, 900);
        panel->show();
        return panel;
    }
    // The form opened and filled as a user would; the no-reset box ticked when shown.
    static void fill(AddRecoveryKeyPanel& panel, const QString& email, const QString& password,
                     const QString& confirmation) {
        // The tile is tapped only while the form is closed, so a panel whose form is already open
        // can be filled too.
        if (!panel.passwordForm()->isVisible()) panel.passwordTile()->tap();
        QTest::keyClicks(panel.emailField(), email);
        // The passwords are set, not typed: QTest::keyClicks sends its text as Latin-1 characters,
        // so the surrogate pairs from emoji() would not arrive. Setting them also keeps a trailing
        // space as it is.
        panel.passwordField()->setText(password);
        panel.confirmationField()->setText(confirmation);
        // Without the tick the add button stays disabled for a system that shows this box, and a
        // click on it would do nothing. Call settle() first, so that it is already decided whether
        // the box is shown.
        if (panel.noResetBox()->isVisible()) panel.noResetBox()->setChecked(true);
    }
    // The panel once the passkey probe and the credential set have answered.
    static void settle(AddRecoveryKeyPanel& panel) {
        // Both pointers are null until the passkey probe has answered; then one of them is set. An
        // ASSERT that fails in here leaves only this helper: the test is marked failed but its
        // body goes on.
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel.passkeyNote() || panel.passkeyTile(); }));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return panel.noResetWarning()->isVisibleTo(&panel) || !panel.busyKind(); }));
    }

    // The results and failures that the panel's actions give, and in `calls` the names of the
    // actions in the order they ran.
    Script script;
    FileScript files;
};

// Each case has one fault, and the test expects a message under that field and under no other. A
// refused form must not start an action, stay busy or change what was typed.
TEST_F(PanelTest, RefusedFormsSayWhyUnderTheFieldAndStoreNothing) {
    struct Case {
        const char* name;
        QString email, password, confirmation;
        PasswordField field;
        QString message;
    };
    // 21 characters, well over the minimum of 12, so a case that uses it fails for another reason
    // than length.
    const QString good = QStringLiteral("correct horse battery");
    // Where the password is the fault, the confirmation repeats it, so a mismatch cannot be the
    // cause. In the trailing space case the password has 22 characters and the confirmation 21:
    // both are long enough, and the refusal shows that a password is compared as typed, without
    // the trimming that an email gets.
    const Case cases[] = {
        {"blank email", QStringLiteral("   "), good, good, PasswordField::Email,
         QStringLiteral("Enter an email address.")},
        {"email without at", QStringLiteral("sky.example.org"), good, good, PasswordField::Email,
         QStringLiteral("Enter an email address.")},
        {"empty password",
         QStringLiteral("sky@example.org"),
         {},
         {},
         PasswordField::Password,
         QStringLiteral("Enter a password.")},
        {"eleven characters", QStringLiteral("sky@example.org"), QStringLiteral("abcdefghijk"),
         QStringLiteral("abcdefghijk"), PasswordField::Password,
         QStringLiteral("Use at least 12 characters.")},
        // 22 UTF-16 units, but only 11 characters.
        {"eleven wide characters", QStringLiteral("sky@example.org"), emoji(11), emoji(11),
         PasswordField::Password, QStringLiteral("Use at least 12 characters.")},
        {"trailing space", QStringLiteral("sky@example.org"), good + QLatin1Char(' '), good,
         PasswordField::Confirmation, QStringLiteral("Passwords do not match.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh script for each case, set before the panel is built, so that calls recorded for
        // an earlier case cannot be counted here.
        script = Script{};
        auto panel = makePanel();
        settle(*panel);
        fill(*panel, c.email, c.password, c.confirmation);
        QTest::mouseClick(panel->addPasswordButton(), Qt::LeftButton);
        // Goes through all three fields, not only the expected one, so a second message beside the
        // right one fails the case too.
        for (PasswordField f :
             {PasswordField::Email, PasswordField::Password, PasswordField::Confirmation}) {
            const bool expected = f == c.field;
            EXPECT_EQ(panel->fieldError(f)->isVisible(), expected);
            if (expected) {
                EXPECT_EQ(panel->fieldError(f)->text(), c.message);
            }
        }
        // Not even "needsReroot" ran: the form is checked before the first action starts.
        EXPECT_TRUE(script.calls.empty());
        EXPECT_FALSE(panel->busyKind());
        // The blank email is still three spaces: trimming is done on the value that is used, not
        // in the field.
        EXPECT_EQ(panel->emailField()->text(), c.email);
        EXPECT_EQ(panel->passwordField()->text(), c.password);
    }
}

// emoji(12) is the shortest password the form accepts, 12 characters in 24 UTF-16 units. Together
// with the refused emoji(11) it fixes the limit at exactly 12.
TEST_F(PanelTest, AcceptedFormAddsTheTrimmedEmailAndClosesWithTheCredential) {
    auto panel = makePanel();
    settle(*panel);
    std::optional<keys::Credential> added;
    // Connected before the button is pressed, so the signal cannot be missed however soon the
    // action answers.
    QObject::connect(panel.get(), &AddRecoveryKeyPanel::added,
                     [&](const keys::Credential& c) { added = c; });
    fill(*panel, QStringLiteral("  sky@example.org "), emoji(12), emoji(12));
    QTest::mouseClick(panel->addPasswordButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return added.has_value(); }));
    // The panel asks whether the system has to move before it adds the key. The answer here is no,
    // so there is no "reroot" between the two calls.
    EXPECT_EQ(script.calls, (std::vector<std::string>{"needsReroot", "addPassword"}));
    EXPECT_EQ(script.email, "sky@example.org");
    // toStdString() gives UTF-8, so the action is expected to get 48 bytes, four for each of the
    // 12 characters, with nothing cut or replaced.
    EXPECT_EQ(script.password, emoji(12).toStdString());
    EXPECT_EQ(added->routeId, "login.password");
}

// With `needsMove` set, the panel has to run "reroot" between the question and the add, and use
// the address that it answers. A key added for the old address would belong to the place the
// system has left.
TEST_F(PanelTest, ASystemThatHadToMoveIsAddressedWhereItLandedFromThenOn) {
    script.needsMove = true;
    script.movedTo = keys::testing::addressOf(0x52);
    auto panel = makePanel();
    settle(*panel);
    std::optional<keys::Credential> added;
    QObject::connect(panel.get(), &AddRecoveryKeyPanel::added,
                     [&](const keys::Credential& c) { added = c; });
    fill(*panel, QStringLiteral("sky@example.org"), QStringLiteral("correct horse battery"),
         QStringLiteral("correct horse battery"));
    QTest::mouseClick(panel->addPasswordButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return added.has_value(); }));
    EXPECT_EQ(script.calls, (std::vector<std::string>{"needsReroot", "reroot", "addPassword"}));
    // The add itself already went to the new address; the next check shows that the panel has also
    // kept it for whatever is added later.
    EXPECT_EQ(script.addedFor, script.movedTo);
    EXPECT_EQ(panel->address(), *script.movedTo);
}

// A failure is shown in one of two places, never in both: the notice box or the error under the
// form. In either case the panel must become usable again with the input still in it, so the user
// can retry without typing everything anew.
TEST_F(PanelTest, FailuresEndAsTheirTextsAndKeepTheInput) {
    struct Case {
        const char* name;
        std::function<void(Script&)> arrange;
        bool inNotice;
        QString text;
    };
    // What fails decides the place. A failed move check, a failed move and a locked seed concern
    // the system as a whole and go to the notice; other failures of the add go under the form,
    // after "Could not add password: ". The texts are compared whole, so the "ab" given to
    // RootSeedLocked, for example, must not show up in one.
    const Case cases[] = {
        {"locked seed",
         [](Script& s) { s.addPasswordError = std::make_exception_ptr(RootSeedLocked("ab")); },
         true, QStringLiteral("Unlock this system with one of its existing keys first.")},
        {"other failure",
         [](Script& s) {
             s.addPasswordError = std::make_exception_ptr(StateError(QStringLiteral("disk full")));
         },
         // The failure's own sentence, never the name of its kind.
         false, QStringLiteral("Could not add password: disk full")},
        {"vault unreachable",
         [](Script& s) {
             s.needsRerootError = std::make_exception_ptr(RecoveryVaultUnreachable());
         },
         true,
         QStringLiteral("Couldn't reach the recovery vault to check this system's keys. Check "
                        "your connection and try again.")},
        {"move failed",
         [](Script& s) {
             s.needsMove = true;
             s.rerootError = std::make_exception_ptr(FormatError("bad seed"));
         },
         true, QStringLiteral("This system could not be prepared for a recovery key: bad seed")},
        {"vault out of reach for the upload",
         [](Script& s) {
             s.addPasswordError = std::make_exception_ptr(keys::VaultPutUnreachable());
         },
         false,
         QStringLiteral("Could not add password: A password works only through Tambrel Online, "
                        "which could not be reached. A recovery phrase with its kit file "
                        "protects this system without a connection.")},
        {"vault refused the upload",
         [](Script& s) {
             s.addPasswordError = std::make_exception_ptr(keys::VaultPutRefused(
                 QStringLiteral("Recovery key upload failed (500). Try again before relying on "
                                "this key."),
                 500));
         },
         false,
         QStringLiteral("Could not add password: Recovery key upload failed (500). Try again "
                        "before relying on this key.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script = Script{};
        // The failure is put in after the reset, which would wipe it, and before the panel exists,
        // so it is there for the first action that runs.
        c.arrange(script);
        auto panel = makePanel();
        settle(*panel);
        fill(*panel, QStringLiteral("sky@example.org"), QStringLiteral("correct horse battery"),
             QStringLiteral("correct horse battery"));
        QTest::mouseClick(panel->addPasswordButton(), Qt::LeftButton);
        // Counts on the press having marked the panel as busy before mouseClick returns, unless
        // the work is already over; otherwise this wait would pass before the failure had arrived.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->busyKind(); }));
        EXPECT_EQ(panel->noticeBox()->isVisible(), c.inNotice);
        EXPECT_EQ(panel->formError()->isVisible(), !c.inNotice);
        EXPECT_EQ(c.inNotice ? panel->notice()->text() : panel->formError()->text(), c.text);
        EXPECT_EQ(panel->emailField()->text(), QStringLiteral("sky@example.org"));
        // The phrase tile is checked as well as the add button, because a running action blocks
        // the other ways to add a key too.
        EXPECT_TRUE(panel->addPasswordButton()->isEnabled());
        EXPECT_TRUE(panel->phraseTile()->tileEnabled());
    }
}

// The lengths stand on both sides of each limit: nothing at 0, "Short" from 1 to 7, "Okay" from 8
// to 11, "Strong" from 12 on. 21 shows that the last step has no further one behind it at that
// length.
TEST_F(PanelTest, StrengthHintFollowsTheLength) {
    auto panel = makePanel();
    // There is no settle() here: the hint depends only on the text in the field, not on the
    // passkey probe or the credential set.
    panel->passwordTile()->tap();
    const std::pair<int, QString> cases[] = {
        {0, {}},
        {1, QStringLiteral("Short — longer is stronger.")},
        {7, QStringLiteral("Short — longer is stronger.")},
        {8, QStringLiteral("Okay — 12+ characters is better.")},
        {11, QStringLiteral("Okay — 12+ characters is better.")},
        {12, QStringLiteral("Strong length.")},
        {21, QStringLiteral("Strong length.")},
    };
    for (const auto& [length, hint] : cases) {
        SCOPED_TRACE(length);
        panel->passwordField()->setText(QString(length, QLatin1Char('x')));
        EXPECT_EQ(panel->strengthHint()->isVisible(), !hint.isEmpty());
        // For length 0 the label must be empty as well as hidden, so no old hint is left in it.
        EXPECT_EQ(panel->strengthHint()->text(), hint);
    }
}

// The meter and the refusal say one thing, and a refusal goes when its field changes.
TEST_F(PanelTest, ARefusedShortPasswordClearsWhenThePasswordChanges) {
    // "eightchr" has 8 characters: the meter alone would call it "Okay", while the form refuses it
    // for having fewer than 12. That makes it the case where the two could contradict each other.
    auto panel = makePanel();
    settle(*panel);
    fill(*panel, QStringLiteral("sky@example.org"), QStringLiteral("eightchr"),
         QStringLiteral("eightchr"));
    QTest::mouseClick(panel->addPasswordButton(), Qt::LeftButton);
    QLabel* refusal = panel->fieldError(PasswordField::Password);
    ASSERT_TRUE(refusal->isVisible());
    EXPECT_EQ(refusal->text(), QStringLiteral("Use at least 12 characters."));
    // The refusal takes the place of the hint; the "Okay" for 8 characters must not stand beside
    // "Use at least 12 characters."
    EXPECT_FALSE(panel->strengthHint()->isVisible());
    EXPECT_FALSE(panel->busyKind());

    // Adds 13 characters to the 8, which makes 21, so the hint returns as "Strong length." The
    // refusal must go on the edit itself, without another press of the button.
    QTest::keyClicks(panel->passwordField(), QStringLiteral(" and thirteen"));
    EXPECT_FALSE(refusal->isVisible());
    EXPECT_TRUE(panel->strengthHint()->isVisible());
    EXPECT_EQ(panel->strengthHint()->text(), QStringLiteral("Strong length."));

    // A mismatch is refused under the confirmation and goes as it is typed again.
    QTest::mouseClick(panel->addPasswordButton(), Qt::LeftButton);
    // The password now has 21 characters but the confirmation still has the old 8, so this press
    // gets past the length check and stops at the comparison.
    QLabel* mismatch = panel->fieldError(PasswordField::Confirmation);
    ASSERT_TRUE(mismatch->isVisible());
    QTest::keyClicks(panel->confirmationField(), QStringLiteral(" and thirteen"));
    EXPECT_FALSE(mismatch->isVisible());
}

// The same panel is built twice: first for a system without the password credential, then with one
// in its set. Only the first shows the warning and holds the add button back until the box is
// ticked.
TEST_F(PanelTest, DeviceOnlySystemMustAcknowledgeNoReset) {
    {
        // This panel lives in its own block, so it is gone before the credential is added and
        // cannot react to that change.
        auto panel = makePanel();
        panel->passwordTile()->tap();
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel->noResetWarning()->isVisible(); }));
        EXPECT_TRUE(panel->noResetBox()->isVisible());
        EXPECT_FALSE(panel->addPasswordButton()->isEnabled());
        panel->noResetBox()->setChecked(true);
        EXPECT_TRUE(panel->addPasswordButton()->isEnabled());
    }
    add(credential("pw", "login.password", "sky@example.org"));
    auto panel = makePanel();
    panel->passwordTile()->tap();
    // Lets the credential set arrive before the checks below. They expect the warning to be
    // absent, and would pass too early if they ran before the panel had an answer.
    QTest::qWait(0);
    tambrel::testing::drainEvents();
    EXPECT_FALSE(panel->noResetWarning()->isVisible());
    EXPECT_FALSE(panel->noResetBox()->isVisible());
    // The button is enabled although the form is empty: what is in the fields is judged when it is
    // pressed, and only the box for the warning disables it beforehand.
    EXPECT_TRUE(panel->addPasswordButton()->isEnabled());
}

// The panel has either the note or the tile, never both, and the one that does not apply is a null
// pointer rather than a hidden widget.
TEST_F(PanelTest, PasskeyRowExplainsWhyPasskeysAreNotOffered) {
    auto panel = makePanel();
    settle(*panel);
    ASSERT_NE(panel->passkeyNote(), nullptr);
    EXPECT_EQ(panel->passkeyTile(), nullptr);
    EXPECT_EQ(panel->passkeyNote()->accessibleName(),
              QStringLiteral("Passkeys unavailable. This device does not offer passkeys."));
    // Asks for the text directly, without building a panel. With {true, false} the note gives a
    // different reason from the one above, and only {true, true} below leads to a tile.
    EXPECT_EQ(PasskeyUnavailableNote::reason({true, false}),
              QStringLiteral("This device's passkeys can't protect a system yet."));
    // Set before the second panel is built, since each panel makes its own probe. The first panel
    // stays as it was.
    script.support = {true, true};
    auto offered = makePanel();
    settle(*offered);
    ASSERT_NE(offered->passkeyTile(), nullptr);
    EXPECT_EQ(offered->passkeyTile()->badgeLabel()->text(), QStringLiteral("RECOMMENDED"));
}

// Runs the phrase path twice on one panel. The first screen is closed before the words are
// confirmed, so the stored phrase must be removed again; the second is carried to the end of the
// kit step and must be kept and reported through `added`.
TEST_F(PanelTest, PhraseClosedUnconfirmedIsRemovedAndConfirmedCloses) {
    // Holds the making of the phrase open until the test resolves it. Without the gate it could be
    // finished before the busy state was looked at.
    script.phraseGate = std::make_shared<SharedResult<bool>>();
    auto panel = makePanel();
    settle(*panel);
    panel->phraseTile()->tap();
    // The busy kind is the route of the key being made, the same string that the finished
    // credential carries as its routeId.
    EXPECT_EQ(panel->busyKind(), std::optional<std::string>("recovery.phrase"));
    // While the phrase is being made, the other tiles do not react.
    panel->passwordTile()->tap();
    EXPECT_FALSE(panel->passwordForm()->isVisible());
    script.phraseGate->resolve(true);
    RecoveryPhraseScreen* screen = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        // The search finds the screen because it is opened with the panel as an ancestor.
        screen = panel->findChild<RecoveryPhraseScreen*>();
        return screen != nullptr;
    }));
    // The busy state ends once the screen is there, not when it is closed; it covers only the
    // making of the phrase.
    EXPECT_FALSE(panel->busyKind());
    QTest::mouseClick(screen->closeButton(), Qt::LeftButton);
    // The removal is the third call on the script, and it starts from the closing of the screen,
    // so it has to be waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return script.calls.size() == 3; }));
    EXPECT_EQ(script.calls.back(), "removePhrase:cred-recovery.phrase");

    // Drops the gate so that the second phrase is made without being held.
    script.phraseGate.reset();
    std::optional<keys::Credential> added;
    QObject::connect(panel.get(), &AddRecoveryKeyPanel::added,
                     [&](const keys::Credential& c) { added = c; });
    tambrel::testing::drainEvents();
    panel->phraseTile()->tap();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (auto* s : panel->findChildren<RecoveryPhraseScreen*>()) {
            if (s->isVisible()) screen = s;
        }
        return screen && screen->isVisible();
    }));
    // CONTINUE is disabled until this box is ticked, so the click below would otherwise leave the
    // words on show.
    screen->savedBox()->setChecked(true);
    QTest::mouseClick(screen->continueButton(), Qt::LeftButton);
    ASSERT_TRUE(screen->kitStepShown());
    // This phrase is uploaded, so the end button can be pressed as "SKIP" with no kit saved;
    // leaving out the kit still counts as confirming the words.
    QTest::mouseClick(screen->kitStep()->endButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return added.has_value(); }));
    EXPECT_EQ(added->routeId, "recovery.phrase");
    // The script still holds the calls of both rounds. One removal in total is the one from the
    // first round, so the confirmed phrase was not taken back.
    EXPECT_EQ(
        std::count(script.calls.begin(), script.calls.end(), "removePhrase:cred-recovery.phrase"),
        1);
}

// A system whose key set cannot be read gets no new key, and nothing reaches the vault.
TEST_F(PanelTest, AnUnreadableKeySetAddsNothing) {
    const QString file =
        container->read(keys::credentialVaultContextProvider)->vault.fileFor(address);
    // A directory in the place of the vault file makes the read fail, where a missing file could
    // pass for an empty key set. It has to be there before the panel is built and reads the set.
    ASSERT_TRUE(QDir().mkpath(file));  // There, but no file to read.
    auto panel = makePanel();
    settle(*panel);
    // Waits until the failed read has reached the provider; a tap before that would test a set
    // that is still loading instead of one that cannot be read.
    ASSERT_TRUE(tambrel::testing::waitUntil(
        [&] { return container->read(keys::credentialSetProvider(address)).hasError(); }));
    panel->phraseTile()->tap();
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return !panel->busyKind(); }));
    EXPECT_EQ(panel->notice()->text(),
              QStringLiteral("Couldn't read this system's recovery keys on this device, so no key "
                             "was added. Close this, then try again from the recovery keys list."));
    // The panel stops before its first action, so the script has not even been asked whether the
    // system must move.
    EXPECT_TRUE(script.calls.empty());
}

// The sheet can be left with the mouse, and then answers nothing.
TEST_F(PanelTest, TheSheetsCloseButtonEndsItWithNothing) {
    QWidget window;
    window.resize(480, 900);
    window.show();
    // Kept apart from `result`, which is empty from the start: only this flag tells an answer of
    // nothing from no answer at all.
    bool answered = false;
    std::optional<keys::Credential> result;
    AddRecoveryKeySheet* sheet = showAddRecoveryKeySheet(
        &window, *container, address,
        [&](std::optional<keys::Credential> c) {
            answered = true;
            result = std::move(c);
        },
        testing::scriptedActions(script), testing::scriptedFiles(files));
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return sheet->isVisible(); }));
    ASSERT_TRUE(sheet->closeButton()->isVisible());
    EXPECT_EQ(sheet->closeButton()->accessibleName(), QStringLiteral("Cancel"));
    QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
    // Checked straight after the click: closing the sheet answers its caller at once, with no
    // wait.
    EXPECT_TRUE(answered);
    EXPECT_FALSE(result.has_value());
}

// A phrase closed unconfirmed that cannot be taken back says so, whichever part refused.
TEST_F(PanelTest, AnUnconfirmedPhraseThatStaysSaysSo) {
    // A failed delete on the server gets a sentence of its own that asks for another try. Another
    // failure leads to the text that sends the user to the list of recovery keys, where the phrase
    // can still be removed.
    const struct {
        std::exception_ptr error;
        const char* sentence;
    } cases[] = {
        {std::make_exception_ptr(keys::VaultDeleteException("timed out")),
         "Couldn't remove this key from the server. Check your connection and try again."},
        {std::make_exception_ptr(keys::CredentialVaultException("master key read failed")),
         "Couldn't take back the recovery phrase you didn't confirm. It is still listed among "
         "this system's recovery keys — remove it there."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        script.removeError = c.error;
        QWidget window;
        window.resize(480, 900);
        // The message is expected in the window's snack bar, not in the panel's notice. The host
        // is declared after its parent window, so it is destroyed first and the window does not
        // try to delete it.
        widgets::SnackBarHost snacks(&window, clock);
        // Made with new and given to the window, which deletes it at the end of each case.
        auto* panel = new AddRecoveryKeyPanel(*container, address, testing::scriptedActions(script),
                                              testing::scriptedFiles(files), &window);
        panel->resize(480, 900);
        window.show();
        settle(*panel);
        panel->phraseTile()->tap();
        RecoveryPhraseScreen* screen = nullptr;
        ASSERT_TRUE(tambrel::testing::waitUntil([&] {
            screen = panel->findChild<RecoveryPhraseScreen*>();
            return screen != nullptr;
        }));
        QTest::mouseClick(screen->closeButton(), Qt::LeftButton);
        ASSERT_TRUE(tambrel::testing::waitUntil([&] { return snacks.current() != nullptr; }));
        // The table holds plain char literals, and one has a dash outside ASCII, so the text is
        // read as UTF-8 before it is compared.
        EXPECT_EQ(snacks.current()->definition().text, QString::fromUtf8(c.sentence));
        EXPECT_TRUE(snacks.current()->definition().failure);
    }
}

TEST_F(PanelTest, PhraseFailuresEndAsANoticeAndTheTileWorksAgain) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        QString notice;
    };
    // A refusal by the vault brings a full sentence, which is shown unchanged; another failure is
    // put after "The recovery phrase could not be made: ".
    const Case cases[] = {
        {"refused by the vault",
         std::make_exception_ptr(keys::VaultPutRefused(
             QStringLiteral("Recovery key upload failed (503). Try again before relying on this "
                            "key."),
             503)),
         QStringLiteral("Recovery key upload failed (503). Try again before relying on this key.")},
        {"anything else", std::make_exception_ptr(FormatError("no room")),
         QStringLiteral("The recovery phrase could not be made: no room")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script = Script{};
        script.addPhraseError = c.error;
        auto panel = makePanel();
        settle(*panel);
        panel->phraseTile()->tap();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->busyKind(); }));
        EXPECT_TRUE(panel->noticeBox()->isVisible());
        EXPECT_EQ(panel->notice()->text(), c.notice);
        // No phrase was stored, so there must be no screen with words that a user might write down
        // and rely on.
        EXPECT_EQ(panel->findChild<RecoveryPhraseScreen*>(), nullptr);
        EXPECT_TRUE(panel->phraseTile()->tileEnabled());
    }
}

// Follows a phrase that did not reach the vault from the words to the end. Its kit must be kept
// before the step can end, and the credential is reported only then.
TEST_F(PanelTest, APhraseKeptOnThisDeviceOnlySaysSoAndItsKitCannotBeSkipped) {
    script.phraseUploaded = false;
    auto panel = makePanel();
    settle(*panel);
    std::optional<keys::Credential> added;
    QObject::connect(panel.get(), &AddRecoveryKeyPanel::added,
                     [&](const keys::Credential& c) { added = c; });
    panel->phraseTile()->tap();
    RecoveryPhraseScreen* screen = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        screen = panel->findChild<RecoveryPhraseScreen*>();
        return screen != nullptr && screen->isVisible();
    }));
    EXPECT_TRUE(screen->localOnlyNotice()->isVisible());
    // Only the start of the text is compared, so the explanation after it can be reworded without
    // breaking this test.
    EXPECT_TRUE(
        screen->localOnlyNotice()->text().startsWith(QStringLiteral("Saved on this device only")));
    screen->savedBox()->setChecked(true);
    QTest::mouseClick(screen->continueButton(), Qt::LeftButton);
    ASSERT_TRUE(screen->kitStepShown());
    RecoveryKitStep* step = screen->kitStep();
    EXPECT_TRUE(step->panel()->introLabel()->text().startsWith(QStringLiteral("Required for now")));
    EXPECT_FALSE(step->endButton()->isVisible());
    // click() works on a hidden button, unlike a user's mouse. The step itself therefore has to
    // refuse to end while the kit is needed; hiding the button is not enough.
    step->endButton()->click();  // not offered, and not taken either
    // Runs what is pending, so that an `added` sent by mistake would have arrived before the next
    // check.
    tambrel::testing::drainEvents();
    EXPECT_FALSE(added.has_value());
    // The scripted save finishes within the click, so the saved file and the "DONE" button can be
    // checked without waiting.
    QTest::mouseClick(step->panel()->saveButton(), Qt::LeftButton);
    ASSERT_EQ(files.saved.size(), 1u);
    ASSERT_TRUE(step->endButton()->isVisible());
    EXPECT_EQ(step->endButton()->text(), QStringLiteral("DONE"));
    QTest::mouseClick(step->endButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return added.has_value(); }));
    // A local-only phrase that was confirmed stays stored: none of the recorded calls begins with
    // "remove", whichever key it might name.
    EXPECT_TRUE(std::none_of(script.calls.begin(), script.calls.end(),
                             [](const std::string& call) { return call.starts_with("remove"); }));
}

// ---- The phrase screen and the kit step ---------------------------------------------------------

class PhraseScreenTest : public ::testing::Test {
protected:
    std::unique_ptr<RecoveryPhraseScreen> makeScreen() {
        // The words only have to be shown; these tests never read them back, so one word twelve
        // times will do.
        const std::vector<std::string> words(12, "zoo");
        auto screen =
            std::make_unique<RecoveryPhraseScreen>(words, code, kit, testing::scriptedFiles(files));
        screen->resize(480, 800);
        screen->show();
        return screen;
    }
    SecretBuffer code = SecretBuffer(16);
    // Not a kit that could be read back. The screens under test only turn the bytes into text or a
    // QR code and do not parse them, so a fixed filling is enough. EntryScreenTest needs a real
    // one.
    base::Bytes kit = base::Bytes(60, 0x5A);
    FileScript files;
};

TEST_F(PhraseScreenTest, ContinueWaitsForTheSavedBox) {
    auto screen = makeScreen();
    EXPECT_FALSE(screen->continueButton()->isEnabled());
    screen->savedBox()->setChecked(true);
    EXPECT_TRUE(screen->continueButton()->isEnabled());
    // The button follows the box in both directions, so taking the tick away has to disable it
    // again.
    screen->savedBox()->setChecked(false);
    EXPECT_FALSE(screen->continueButton()->isEnabled());
    screen->savedBox()->setChecked(true);
    QTest::mouseClick(screen->continueButton(), Qt::LeftButton);
    ASSERT_TRUE(screen->kitStepShown());
    // Back to the words, and on again: the same step, not a second one.
    RecoveryKitStep* step = screen->kitStep();
    QTest::mouseClick(step->backButton(), Qt::LeftButton);
    EXPECT_FALSE(screen->kitStepShown());
    // The box is still ticked after going back, so CONTINUE can be pressed at once. Keeping the
    // same step also keeps whether the kit was already saved or shown.
    QTest::mouseClick(screen->continueButton(), Qt::LeftButton);
    EXPECT_EQ(screen->kitStep(), step);
    // Reaching the kit step does not confirm anything yet; that happens when the step ends.
    EXPECT_FALSE(screen->confirmed());
}

TEST_F(PhraseScreenTest, ShowingTheCodeTurnsSkipIntoDoneAndDoneEndsOnce) {
    RecoveryKitStep step(kit, testing::scriptedFiles(files));
    step.show();
    int ended = 0;
    QObject::connect(&step, &RecoveryKitStep::ended, [&] { ++ended; });
    EXPECT_EQ(step.endButton()->text(), QStringLiteral("SKIP"));
    QTest::mouseClick(step.panel()->qrButton(), Qt::LeftButton);
    EXPECT_TRUE(step.panel()->qrView()->isVisible());
    EXPECT_EQ(step.panel()->qrButton()->text(), QStringLiteral("HIDE QR"));
    // The code holds the raw kit at level M.
    const QByteArray raw(reinterpret_cast<const char*>(kit.data()),
                         static_cast<qsizetype>(kit.size()));
    // Compares the drawn modules with a fresh encoding of the same bytes. Encoding the armored
    // text instead, or using another correction level, would give a different pattern.
    EXPECT_EQ(step.panel()->qrView()->matrix().dark,
              widgets::encodeQr(raw, widgets::QrErrorCorrection::M).dark);
    QTest::mouseClick(step.panel()->qrButton(), Qt::LeftButton);
    EXPECT_FALSE(step.panel()->qrView()->isVisible());
    // Hiding the code does not undo that it was shown: the kit counts as kept from the first time,
    // so the button stays "DONE".
    EXPECT_EQ(step.endButton()->text(), QStringLiteral("DONE"));
    QTest::mouseClick(step.endButton(), Qt::LeftButton);
    // The second click comes after the step has ended and must not send the signal again, since
    // the phrase screen treats it as the confirmation.
    QTest::mouseClick(step.endButton(), Qt::LeftButton);
    EXPECT_EQ(ended, 1);
}

TEST_F(PhraseScreenTest, TheKitStepOffersSkipOnlyForAnUploadedPhrase) {
    struct Case {
        bool required;
        bool endShownFirst;
        QString endFirst;
        QString introStart;
    };
    // For a required kit the button already reads "DONE" while it is hidden, so it never offers
    // "SKIP", not even for a moment when it appears.
    const Case cases[] = {
        {false, true, QStringLiteral("SKIP"), QStringLiteral("Optional:")},
        {true, false, QStringLiteral("DONE"), QStringLiteral("Required for now:")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.required ? "saved on this device only" : "uploaded");
        RecoveryKitStep step(kit, testing::scriptedFiles(files), nullptr, c.required);
        step.show();
        int ended = 0;
        QObject::connect(&step, &RecoveryKitStep::ended, [&] { ++ended; });
        EXPECT_EQ(step.endButton()->isVisible(), c.endShownFirst);
        EXPECT_EQ(step.endButton()->text(), c.endFirst);
        EXPECT_TRUE(step.panel()->introLabel()->text().startsWith(c.introStart));
        // Showing the code keeps the kit: DONE, shown either way.
        QTest::mouseClick(step.panel()->qrButton(), Qt::LeftButton);
        EXPECT_TRUE(step.endButton()->isVisible());
        EXPECT_EQ(step.endButton()->text(), QStringLiteral("DONE"));
        QTest::mouseClick(step.endButton(), Qt::LeftButton);
        EXPECT_EQ(ended, 1);
    }
}

// Only a save that gave a path counts as kept. A cancelled one leaves no status and a failed one
// gives its reason; after both the button still says "SKIP", and saving can be tried again.
TEST_F(PhraseScreenTest, SavingTheKitWritesTheArmoredTextOrSaysWhyNot) {
    struct Case {
        const char* name;
        std::function<void(FileScript&)> arrange;
        QString status;
        bool kept;
    };
    // The write failure carries a message and a path, but the status shows the message only: "/k"
    // is not in the expected text.
    const Case cases[] = {
        {"saved", [](FileScript&) {}, QStringLiteral("Kit saved."), true},
        {"cancelled", [](FileScript& f) { f.cancelSave = true; }, QString(), false},
        {"write failed",
         [](FileScript& f) {
             f.saveError = std::make_exception_ptr(
                 FileSystemError(QStringLiteral("No space left on device"), QStringLiteral("/k")));
         },
         QStringLiteral("Could not save kit: No space left on device"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        files = FileScript{};
        c.arrange(files);
        RecoveryKitStep step(kit, testing::scriptedFiles(files));
        step.show();
        QTest::mouseClick(step.panel()->saveButton(), Qt::LeftButton);
        // The cancelled case expects an empty status, which means that the label is hidden and not
        // merely blank.
        EXPECT_EQ(step.panel()->statusLabel()->isVisible(), !c.status.isEmpty());
        if (!c.status.isEmpty()) {
            EXPECT_EQ(step.panel()->statusLabel()->text(), c.status);
        }
        EXPECT_EQ(step.endButton()->text(),
                  c.kept ? QStringLiteral("DONE") : QStringLiteral("SKIP"));
        EXPECT_TRUE(step.panel()->saveButton()->isEnabled());
        if (c.kept) {
            ASSERT_EQ(files.saved.size(), 1u);
            // The file holds the armored text of the kit and not its raw bytes, which are what the
            // QR code carries.
            EXPECT_EQ(files.saved[0].toStdString(), keys::armorRecoveryKit(kit));
        }
    }
}

// The kit's own dialogs, as a person meets them: saving the kit and picking one start in the
// person's Documents folder, never in the folder the program was started from.
TEST(KitFileDialogs, SaveAndOpenStartInTheDocumentsFolder) {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The folder may not exist yet, for example under a fresh home, and canonicalPath() is empty
    // for a path that does not exist.
    ASSERT_TRUE(QDir().mkpath(documents));
    // If the tests ran from inside Documents, a dialog that simply opened in the current folder
    // would pass. This stops the test when it could not tell the two apart.
    ASSERT_NE(QDir(documents).canonicalPath(), QDir::current().canonicalPath());
    struct Seen {
        QString directory;
        QString file;
    };
    // Each dialog runs its own loop: the timer reads where it starts and cancels it.
    const auto answerNextDialog = [](Seen& seen) {
        // The dialog blocks inside the click that opens it, so the code that answers it must be
        // running beforehand. The timer is made with new because it has to outlive this call; it
        // deletes itself once it has found a dialog.
        auto* poll = new QTimer();
        QObject::connect(poll, &QTimer::timeout, poll, [poll, &seen] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<QFileDialog*>(w);
                // No visible file dialog yet: the timer looks again at its next tick, 10 ms later.
                if (dialog == nullptr || !dialog->isVisible()) continue;
                // The place and the suggested name are read before the dialog is rejected.
                // Canonical paths are compared, so a symbolic link on the way to Documents makes
                // no difference.
                seen.directory = QDir(dialog->directory()).canonicalPath();
                const QStringList selected = dialog->selectedFiles();
                seen.file = selected.isEmpty() ? QString() : QFileInfo(selected[0]).fileName();
                dialog->reject();
                poll->deleteLater();
                return;
            }
        });
        poll->start(10);
    };

    const base::Bytes kit(60, 0x5A);
    RecoveryKitStep step(kit, KitFileActions::defaults());
    step.show();
    Seen saving;
    answerNextDialog(saving);
    QTest::mouseClick(step.panel()->saveButton(), Qt::LeftButton);
    // The values are complete here, because the click returns only after the dialog has been
    // closed.
    EXPECT_EQ(saving.directory, QDir(documents).canonicalPath());
    EXPECT_EQ(saving.file, QStringLiteral("tambrel-recovery-kit.txt"));
    EXPECT_FALSE(step.panel()->statusLabel()->isVisible()) << "a cancelled save says nothing";

    RecoveryPhraseEntryScreen entry(KitFileActions::defaults());
    entry.show();
    Seen opening;
    answerNextDialog(opening);
    QTest::mouseClick(entry.pickKitButton(), Qt::LeftButton);
    EXPECT_EQ(opening.directory, QDir(documents).canonicalPath());
}

// Screens opened without actions of their own answer the file questions as the container of the
// window they sit in says, so a test or another front end can stand in for the platform's dialogs.
TEST(KitFileDialogs, ScreensInAWindowUseItsContainersFileActions) {
    testing::FileScript files;
    // Makes only reading fail. Saving and picking still work, so one script serves both screens
    // below.
    files.readError = std::make_exception_ptr(
        FileSystemError(QStringLiteral("gone"), QStringLiteral("/kit.txt")));
    // Declared before the window, so it outlives the window and the screens in it that look it up.
    state::Container container(
        {kitFileActionsProvider.overrideWithValue(testing::scriptedFiles(files))});
    QWidget window;
    tambrel::ui::setContainerOf(&window, &container);
    const base::Bytes kit(60, 0x5A);

    // `{}` leaves each action empty, so each one is filled in from the container set on the
    // window. The window owns the step and deletes it.
    auto* step = new RecoveryKitStep(kit, {}, &window);
    step->show();
    QTest::mouseClick(step->panel()->saveButton(), Qt::LeftButton);
    ASSERT_EQ(files.saved.size(), 1u);
    EXPECT_EQ(files.saved[0].toStdString(), keys::armorRecoveryKit(kit));
    // The text is compared without asking whether the label is visible: the window is never shown,
    // so no plain child widget in it is.
    EXPECT_EQ(step->panel()->statusLabel()->text(), QStringLiteral("Kit saved."));

    auto* entry = new RecoveryPhraseEntryScreen({}, &window);
    entry->show();
    QTest::mouseClick(entry->pickKitButton(), Qt::LeftButton);
    // The name in the message is the file name of the scripted path. The reason "gone" from the
    // error is not what the text begins with; it tells the user which file failed.
    EXPECT_TRUE(
        entry->kitError()->text().startsWith(QStringLiteral("Could not read \u201ckit.txt\u201d.")))
        << entry->kitError()->text().toStdString();
}

// ---- The phrase entry screen --------------------------------------------------------------------

class EntryScreenTest : public ::testing::Test {
protected:
    // A kit that passes every check: a real recovery-code envelope for a real namespace.
    static base::Bytes validKit() {
        const SecretBuffer rootSeed(base::Bytes(32, 0x01));
        const SecretBuffer code(base::Bytes(16, 0x70));
        // The namespace is derived from the same seed that is sealed below. The envelope and the
        // kit around it both carry it, and they must agree.
        const auto ns = keys::deriveNamespaceSeed(rootSeed).namespaceId;
        const base::Bytes id(16, 0xE0);
        const base::Bytes envelope =
            keys::sealRootSeedEnvelope(std::nullopt, id, keys::SeedKdfId::RecoveryCode,
                                       keys::deriveRecoveryCodeWrapKey(code), ns, rootSeed);
        // The id given here is the one the envelope was sealed with. A kit that names another
        // namespace than its envelope is refused, as the test of kit failures shows with `other`.
        return keys::encodeRecoveryKit(ns, {keys::EnvelopeRouteId::RecoveryCode, id, envelope});
    }
    // The screen asks `files` at the time a kit is picked, so a test may change the file or the
    // failure between two picks on one screen.
    std::unique_ptr<RecoveryPhraseEntryScreen> makeScreen() {
        auto screen = std::make_unique<RecoveryPhraseEntryScreen>(testing::scriptedFiles(files));
        screen->resize(480, 700);
        screen->show();
        return screen;
    }
    FileScript files;
};

// The cases go through the checks in order: no words, a wrong count, a word not in the list, then
// the checksum. "abandno" follows four good words and is reported as word 5. Twelve times
// "abandon" passes the first three checks and fails only the last; with "about" as the twelfth
// word the phrase is accepted further down.
TEST_F(EntryScreenTest, PhrasesThatFailTheCheckStayAsTypedWithTheReason) {
    struct Case {
        const char* name;
        QString typed;
        QString error;
    };
    // Each refusal says which word is wrong, or what is wrong with the words, and what to do.
    const Case cases[] = {
        {"empty", QString(), QStringLiteral("Type the 12 words of your recovery phrase.")},
        {"eleven words", QStringLiteral("abandon ").repeated(11),
         QStringLiteral("That's 11 words; a recovery phrase has 12 (or 24). Check that none is "
                        "missing or joined to the next.")},
        {"unknown word",
         QStringLiteral("abandon ").repeated(4) + QStringLiteral("abandno ") +
             QStringLiteral("abandon ").repeated(7),
         QStringLiteral("Word 5, \u201cabandno\u201d, isn't a recovery phrase word. Check its "
                        "spelling against the words you saved.")},
        {"checksum", QStringLiteral("abandon ").repeated(12),
         QStringLiteral("Each word is a recovery phrase word, but together they aren't your "
                        "phrase: a word is likely mistyped as another or out of order. Compare "
                        "them one by one with the words you saved.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto screen = makeScreen();
        screen->wordsField()->setPlainText(c.typed);
        QTest::mouseClick(screen->continueButton(), Qt::LeftButton);
        EXPECT_TRUE(screen->wordsError()->isVisible());
        EXPECT_EQ(screen->wordsError()->text(), c.error);
        // The text must come back exactly, including the space after the last word, so the user
        // can correct it in place.
        EXPECT_EQ(screen->wordsField()->toPlainText(), c.typed);
        // No entry is handed on and the screen stays open; a refusal ends nothing.
        EXPECT_FALSE(screen->entry());
        EXPECT_TRUE(screen->isVisible());
    }
}

// Eleven good words and the misspelt "abuot" give a refusal that names the word. Once the text is
// edited that message may no longer be true, so it has to go at once.
TEST_F(EntryScreenTest, ARefusalGoesOnceTheWordsChange) {
    auto screen = makeScreen();
    screen->wordsField()->setPlainText(QStringLiteral("abandon ").repeated(11) +
                                       QStringLiteral("abuot"));
    QTest::mouseClick(screen->continueButton(), Qt::LeftButton);
    ASSERT_TRUE(screen->wordsError()->isVisible());
    EXPECT_TRUE(screen->wordsError()->text().contains(QStringLiteral("abuot")));

    // The word fixed: the refusal about it no longer stands beside the field.
    screen->wordsField()->setFocus();
    QTest::keyClick(screen->wordsField(), Qt::Key_End);
    for (int i = 0; i < 5; ++i) QTest::keyClick(screen->wordsField(), Qt::Key_Backspace);
    QTest::keyClicks(screen->wordsField(), QStringLiteral("about"));
    EXPECT_FALSE(screen->wordsError()->isVisible());
    // The refusal went because of the edit alone. Nothing is handed on until CONTINUE is pressed
    // again.
    EXPECT_FALSE(screen->entry());
}

TEST_F(EntryScreenTest, MixedCaseWordsAndAKitAreHandedOn) {
    // One kit is kept for the whole test: a second call of validKit() would give different bytes,
    // and the comparison at the end would fail.
    const base::Bytes kit = validKit();  // sealed with a fresh nonce each time
    files.read = QByteArray::fromStdString(keys::armorRecoveryKit(kit));
    // A line break and two spaces in the middle of the armored text, as a mail program or an
    // editor may leave them. Reading the kit has to skip them.
    files.read.insert(30, "\n  ");
    auto screen = makeScreen();
    QTest::mouseClick(screen->pickKitButton(), Qt::LeftButton);
    ASSERT_TRUE(screen->loadedKitBox()->isVisible());
    EXPECT_FALSE(screen->pickKitButton()->isVisible());
    // Twelve words with capitals, double spaces, a tab and a line break around them. They must
    // arrive as plain lower-case words, eleven times "abandon" and then "about", or the phrase
    // would be refused.
    screen->wordsField()->setPlainText(
        QStringLiteral("  Abandon abandon  ABANDON abandon abandon abandon\tabandon abandon "
                       "abandon abandon abandon About \n"));
    QTest::mouseClick(screen->continueButton(), Qt::LeftButton);
    ASSERT_TRUE(screen->entry());
    std::vector<std::string> expected(11, "abandon");
    expected.push_back("about");
    EXPECT_EQ(screen->entry()->words, expected);
    ASSERT_TRUE(screen->entry()->kit);
    // Compared with the binary kit, not with its text: the entry carries the decoded bytes.
    EXPECT_EQ(*screen->entry()->kit, kit);
}

// Goes through the kit area on one screen, each step starting from the slot that the last one
// left. A file that cannot be picked or read leaves an earlier kit in place, while a file that was
// read but is no usable kit takes it away. The typed words are untouched throughout.
TEST_F(EntryScreenTest, KitFailuresOnlyChangeTheKitArea) {
    auto screen = makeScreen();
    screen->wordsField()->setPlainText(QStringLiteral("typed words stay"));
    // A file that is not a kit: its message, no kit.
    files.read = QByteArray("hello");
    QTest::mouseClick(screen->pickKitButton(), Qt::LeftButton);
    EXPECT_EQ(screen->slot().kind, KitSlot::Kind::Failed);
    EXPECT_TRUE(screen->kitError()->isVisible());
    EXPECT_EQ(screen->kitError()->text(),
              QStringLiteral("\u201ckit.txt\u201d isn't a recovery kit file. Choose the kit file "
                             "you saved beside your recovery phrase, or continue with the phrase "
                             "alone."));
    EXPECT_TRUE(screen->pickKitButton()->isVisible());

    // A good kit, then a read failure: the kit stays with the message under it.
    files.read = QByteArray::fromStdString(keys::armorRecoveryKit(validKit()));
    QTest::mouseClick(screen->pickKitButton(), Qt::LeftButton);
    ASSERT_EQ(screen->slot().kind, KitSlot::Kind::Loaded);
    files.readError = std::make_exception_ptr(FileSystemError(QStringLiteral("denied"), "/kit"));
    // Called directly instead of through the button, which is hidden while a kit is loaded.
    screen->pickKit();
    // The kind tells how the last attempt ended, not whether there is a kit: it is Failed while
    // the earlier kit is still held and shown.
    EXPECT_EQ(screen->slot().kind, KitSlot::Kind::Failed);
    EXPECT_TRUE(screen->loadedKitBox()->isVisible());
    EXPECT_EQ(screen->kitError()->text(),
              QStringLiteral("Could not read \u201ckit.txt\u201d. Check that the file is still "
                             "there and that you may open it, then choose it again, or continue "
                             "with the phrase alone."));
    // Cleared so that the next message can only come from the picker, which fails before there is
    // a file to read.
    files.readError = nullptr;
    files.pickError = std::make_exception_ptr(StateError(QStringLiteral("no portal")));
    screen->pickKit();
    EXPECT_EQ(screen->kitError()->text(), QStringLiteral("Could not open the file picker."));
    EXPECT_TRUE(screen->slot().holdsKit());

    // A parse failure after a good kit drops it.
    files.pickError = nullptr;
    // Unlike "hello" above, this text is taken for a kit that is damaged or too new, and not for
    // some other kind of file, so the advice in the message differs.
    files.read = QByteArray("TRK1 broken");
    screen->pickKit();
    EXPECT_FALSE(screen->slot().holdsKit());
    EXPECT_FALSE(screen->loadedKitBox()->isVisible());
    EXPECT_EQ(screen->kitError()->text(),
              QStringLiteral("\u201ckit.txt\u201d is damaged, or was made by a newer Tambrel. "
                             "Update Tambrel or choose another copy of your recovery kit, or "
                             "continue with the phrase alone."));
    // A kit whose envelope belongs to another system: the file is named as damaged.
    {
        const SecretBuffer rootSeed(base::Bytes(32, 0x01));
        const SecretBuffer code(base::Bytes(16, 0x70));
        const auto ns = keys::deriveNamespaceSeed(rootSeed).namespaceId;
        const base::Bytes id(16, 0xE0);
        const base::Bytes envelope =
            keys::sealRootSeedEnvelope(std::nullopt, id, keys::SeedKdfId::RecoveryCode,
                                       keys::deriveRecoveryCodeWrapKey(code), ns, rootSeed);
        // The envelope is sealed for `ns`, but the kit around it names this namespace. Each part
        // is well formed by itself; only the comparison of the two can refuse the file.
        const base::Bytes other(32, 0x55);
        // A path with folders, to show that the message names only the file itself.
        files.picked = QStringLiteral("/home/a/Documents/moved-kit.txt");
        files.read = QByteArray::fromStdString(keys::armorRecoveryKit(
            keys::encodeRecoveryKit(other, {keys::EnvelopeRouteId::RecoveryCode, id, envelope})));
        screen->pickKit();
        EXPECT_EQ(screen->kitError()->text(),
                  QStringLiteral("\u201cmoved-kit.txt\u201d is damaged: its parts don't belong "
                                 "to the same system. Choose another copy of your recovery kit, "
                                 "or continue with the phrase alone."));
        files.picked = QStringLiteral("/kit.txt");
    }
    // Removing a kit empties the slot.
    files.read = QByteArray::fromStdString(keys::armorRecoveryKit(validKit()));
    // A good kit is loaded first, so that the remove button is there and has something to remove.
    // Afterwards the slot is Empty, not Failed.
    screen->pickKit();
    QTest::mouseClick(screen->removeKitButton(), Qt::LeftButton);
    EXPECT_EQ(screen->slot().kind, KitSlot::Kind::Empty);
    EXPECT_EQ(screen->wordsField()->toPlainText(), QStringLiteral("typed words stay"));
}

// The program's own reading of a picked file: a file that opens but breaks off while it is read
// is a failed read, never a damaged kit (which would send the person after another copy).
TEST_F(EntryScreenTest, AFileThatBreaksOffWhileReadIsAReadFailure) {
    KitFileActions actions = testing::scriptedFiles(files);
    // Picking stays scripted while reading is the program's own, so a chosen path goes through the
    // real file code without a dialog.
    actions.readFile = KitFileActions::defaults().readFile;
    // Opens like any file; its first read fails, as a disk or a network folder can.
    files.picked = QStringLiteral("/proc/self/mem");
    RecoveryPhraseEntryScreen screen(std::move(actions));
    screen.show();
    QTest::mouseClick(screen.pickKitButton(), Qt::LeftButton);
    EXPECT_EQ(screen.slot().kind, KitSlot::Kind::Failed);
    EXPECT_EQ(screen.kitError()->text(),
              QStringLiteral("Could not read \u201cmem\u201d. Check that the file is still there "
                             "and that you may open it, then choose it again, or continue with "
                             "the phrase alone."));
}

// The restore chooser opens with what the service promises, in the card's small form, and
// marks each way in by what it uses: a fingerprint for a passkey, a book for the phrase.
TEST(RestoreChooser, PromisesFirstThenMarksEachWayByWhatItUses) {
    // Keeps only the alpha channel, so two icons are equal when their shapes are, whatever colour
    // the sheet draws them in.
    const auto shape = [](const QIcon& icon) {
        return icon.pixmap(20).toImage().convertToFormat(QImage::Format_Alpha8);
    };
    const auto drawn = [](widgets::IconKind kind) {
        // The same size of 20 as in `shape`, since images of different sizes are never equal. The
        // black is lost in the conversion to alpha and has no effect.
        return widgets::iconPixmap(kind, Qt::black, 20)
            .toImage()
            .convertToFormat(QImage::Format_Alpha8);
    };
    QWidget window;
    // Both sheets are declared after the window that is their parent, so they are destroyed first
    // and the window does not delete them a second time.
    RestoreChooserSheet online(true, PasskeySupport{true, true}, &window, true);
    EXPECT_NE(online.findChild<QWidget*>(QStringLiteral("cloudBackupCard")), nullptr);
    RestoreChooserSheet copy(QStringLiteral("Kitchen laptop"), &window);
    struct Case {
        RestoreChooserSheet* sheet;
        const char* option;
        widgets::IconKind mark;
    };
    for (const Case& c : {Case{&online, "restorePasskey", widgets::IconKind::Fingerprint},
                          Case{&online, "restorePhrase", widgets::IconKind::Book},
                          Case{&online, "restorePassword", widgets::IconKind::At},
                          Case{&copy, "restorePhrase", widgets::IconKind::Book}}) {
        // The options are looked up by object name, so renaming one in the sheet fails here with
        // the name printed. The assertion also keeps the next line from using a null button.
        auto* button = c.sheet->findChild<QPushButton*>(QString::fromLatin1(c.option));
        ASSERT_NE(button, nullptr) << c.option;
        EXPECT_EQ(shape(button->icon()), drawn(c.mark)) << c.option;
    }
}

}  // namespace
}  // namespace tambrel::recovery::ui
