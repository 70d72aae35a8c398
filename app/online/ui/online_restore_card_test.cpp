/*
 * Drives the restore card and its sheets with real clicks and key presses, against a fake server
 * and vault, and checks what the user sees and what the system registry holds afterwards. The
 * first two tests try the chooser and the sign-in sheet alone; the others put a card in a window
 * and go through it. Since the card's work runs detached, a test clicks, spins the event loop
 * until the next sheet is visible, and answers it. Tests that let a restore run wait for the
 * `busy` hook to report true and then false, and compare the registry with the address made at the
 * start.
 */
#include "online/ui/online_restore_card.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTranslator>
#include <QtNetwork/QTcpServer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <memory>
#include <string>
#include <vector>

#include "core/net/http_client.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/testing/fake_envelope_vault.h"
#include "core/testing/fake_online_server.h"
#include "graph/willow_keystore_interface.h"
#include "keys/envelope_cloud_vault.h"
#include "keys/keys_providers.h"
#include "keys/willow_keystore.h"
#include "recovery/ui/recovery_phrase_entry_screen.h"
#include "recovery/ui/restore_method_sheets.h"
#include "systems/clock_provider.h"
#include "systems/fresh_local_system.h"
#include "systems/system_registry.h"
#include "systems/system_session.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"
#include "testing/temp_home.h"
#include "widgets/snack_bar.h"
#include "widgets/transfer_progress_strip.h"

namespace tambrel::online::ui {
namespace {

using tambrel::testing::runTask;

// Runs the event loop in steps of 10 ms until `done` holds, up to 3000 times, so a hang ends after
// about 30 seconds. `done` is asked once more for the result, so it has to bear repeated calls.
// Callers that use a widget found by the predicate assert on the result first, as the pointer may
// still be null.
template <typename F>
bool spinUntil(F done) {
    // Bounded, and woken by the events the restore waits for.
    for (int i = 0; i < 3000 && !done(); ++i) QTest::qWait(10);
    return done();
}

// The chooser's parts for each case of an open system and the device's passkeys.
TEST(RestoreChooserSheet, OffersWhatTheDeviceAndTheOpenSystemAllow) {
    // One row of the table: the two inputs of the chooser, then the parts it should show for them.
    struct Case {
        bool systemActive;
        recovery::PasskeySupport passkeys;
        bool backUp;
        bool passkey;
        const char* restoreHeading;
    };
    // In the second row a system is open and just one passkey flag is set: the backup button is
    // there, the passkey button is not, and the heading speaks of a different system. The passkey
    // button is expected only in the third row, where both flags are set.
    const std::vector<Case> cases = {
        {false, {false, false}, false, false, "RESTORE AN EXISTING SYSTEM"},
        {true, {true, false}, true, false, "RESTORE A DIFFERENT SYSTEM"},
        {true, {true, true}, true, true, "RESTORE A DIFFERENT SYSTEM"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.restoreHeading);
        recovery::ui::RestoreChooserSheet sheet(k.systemActive, k.passkeys, nullptr);
        // These look for the parts in the widget tree, not on the screen, so they hold before the
        // sheet is shown. A part that is not offered must be absent, not merely hidden.
        EXPECT_EQ(sheet.findChild<QPushButton*>("restoreBackUp") != nullptr, k.backUp);
        EXPECT_EQ(sheet.findChild<QPushButton*>("restorePasskey") != nullptr, k.passkey);
        // The notice takes the place of the button: exactly one of the two exists in each case.
        EXPECT_EQ(sheet.findChild<QLabel*>("passkeyUnavailable") != nullptr, !k.passkey);
        bool heading = false;
        // The heading is found by its words among all the labels, so one match is enough and its
        // place in the sheet does not matter.
        for (QLabel* label : sheet.findChildren<QLabel*>()) {
            heading = heading || label->text() == QString::fromLatin1(k.restoreHeading);
        }
        EXPECT_TRUE(heading);
        // Shown first, so that the last check means the click closed the sheet and not that it was
        // never open.
        sheet.show();
        QTest::mouseClick(sheet.findChild<QPushButton*>("restorePassword"), Qt::LeftButton);
        EXPECT_EQ(sheet.answer(), std::optional<std::string>("password"));
        EXPECT_FALSE(sheet.isVisible());
    }
}

TEST(EmailPasswordSheet, SignsInOnlyWithAnEmailAndAPassword) {
    struct Case {
        const char* email;
        const char* password;
        // The email the sheet should hand back; empty when signing in must be refused.
        std::optional<std::string> answered;
    };
    // The first row has spaces round the email and expects them trimmed away. The others are
    // refused for one reason each: no @ sign, nothing but spaces, and an empty password.
    const std::vector<Case> cases = {
        {"  sky@example.org ", "correct horse", "sky@example.org"},
        {"sky.example.org", "correct horse", std::nullopt},
        {"   ", "correct horse", std::nullopt},
        {"sky@example.org", "", std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.email);
        recovery::ui::EmailPasswordSheet sheet(nullptr);
        sheet.show();
        QTest::keyClicks(sheet.emailField(), QString::fromLatin1(k.email));
        QTest::keyClicks(sheet.passwordField(), QString::fromLatin1(k.password));
        QTest::mouseClick(sheet.signInButton(), Qt::LeftButton);
        // A refused sign-in keeps the sheet open for another try; an accepted one closes it.
        EXPECT_EQ(sheet.isVisible(), !k.answered.has_value());
        std::optional<recovery::EmailAndPassword> answer = sheet.takeAnswer();
        // Asserted rather than expected, because the checks below read `k.answered` whenever there
        // is an answer.
        ASSERT_EQ(answer.has_value(), k.answered.has_value());
        if (answer) {
            EXPECT_EQ(answer->email, *k.answered);
            EXPECT_EQ(answer->password, "correct horse");
            EXPECT_TRUE(sheet.passwordField()->text().isEmpty());  // not kept in the field
        }
    }
}

// The card through its real sheets: CONNECT, "Email + password", SIGN IN. The vault has no
// system for those credentials, so the restore ends in one sentence and the device keeps the
// system it had, active as before.
class OnlineRestoreCardTest : public tambrel::testing::TempHome {
protected:
    // Builds the world the card runs in: a vault on the fake server, preferences in the temporary
    // home, and a container whose keystore, preferences and vault client are replaced. The base
    // `SetUp` comes first, since the preferences file lies under `root()`, and the vault is
    // installed before its address is asked for.
    void SetUp() override {
        TempHome::SetUp();
        vault.install(server);
        vaultUrl = vault.baseUrl(server);
        prefs = runTask(PreferenceStore::open(root() + "/prefs.json"));
        auto keystore = std::make_shared<keys::WillowKeystore>(secure);
        // Captures the fixture and reads `vaultUrl` and `vaultTimeoutMs` each time it is called,
        // so a test can change both and have the next client use them. The signing callback holds
        // its own share of the keystore, which keeps it alive as long as the client.
        keys::EnvelopeCloudVaultFactory factory = [this, keystore] {
            return std::make_unique<keys::EnvelopeCloudVault>(
                std::make_unique<PlatformHttpClient>(), vaultUrl,
                [keystore](willow::WillowAddress a, base::Bytes message) {
                    return keystore->sign(a, std::move(message));
                },
                systemClock(), vaultTimeoutMs);
        };
        // The preferences are passed as a bare pointer, so `prefs` has to outlive the container;
        // it does, as `TearDown` resets the container while `prefs` is still held.
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            graph::willowKeystoreOverride(keystore),
            keys::envelopeCloudVaultFactoryProvider.overrideWithValue(factory)});
        window = std::make_unique<QWidget>();
        window->resize(480, 720);
        // Owned by the window, and so gone once `TearDown` resets it. It takes its time from the
        // fake clock, which no test here moves on.
        host = new widgets::SnackBarHost(window.get(), clock);
    }
    // The window goes first because it owns the cards, and a card holds a reference to the
    // container. Resetting the container first would leave cards pointing at nothing.
    void TearDown() override {
        window.reset();
        container.reset();
        TempHome::TearDown();
    }

    tambrel::testing::FakeOnlineServer server;
    tambrel::testing::FakeEnvelopeVault vault;
    std::string vaultUrl;  // where the card's vault client goes
    // Starts at the client's ordinary limit; the test with a silent vault shortens it.
    int64_t vaultTimeoutMs = keys::kVaultRequestTimeoutMs;
    MemorySecureStorage secure;
    std::unique_ptr<PreferenceStore> prefs;
    std::unique_ptr<state::Container> container;
    std::unique_ptr<QWidget> window;
    widgets::SnackBarHost* host = nullptr;
    tambrel::testing::FakeClock clock;
};

// The card reads as its title and a short line under it (the long sentence is what is spoken),
// keeps the custom server folded away until asked for, and is itself the way in.
TEST_F(OnlineRestoreCardTest, TheCardIsOneTapWithTheCustomServerFoldedAway) {
    // With default hooks the setup answers are offered and nobody listens for busy or restored.
    // The window owns the card.
    auto* card = new OnlineRestoreCard(*container, {}, window.get());
    card->setGeometry(0, 0, 480, 300);
    window->show();
    EXPECT_EQ(card->findChild<QLabel*>("onlineRestoreTitle")->text(),
              QStringLiteral("Connect to Tambrel Online"));
    EXPECT_EQ(card->findChild<QLabel*>("onlineRestoreSubtitle")->text(),
              QStringLiteral("Back up and restore across your devices"));
    // This desktop makes no passkey that protects a system: the spoken sentence names none.
    EXPECT_EQ(card->accessibleName(),
              QString::fromUtf8("Connect to Tambrel Online — back up and restore across devices, "
                                "with a password or recovery phrase"));
    // `isVisibleTo` asks whether the field would show when the card does, so it tests the folding
    // alone.
    EXPECT_FALSE(card->customServerField()->isVisibleTo(card));
    QTest::mouseClick(card->advancedToggle(), Qt::LeftButton);
    EXPECT_TRUE(card->customServerField()->isVisibleTo(card));
    QTest::mouseClick(card->advancedToggle(), Qt::LeftButton);
    EXPECT_FALSE(card->customServerField()->isVisibleTo(card));

    // A tap on the card, away from its buttons, asks for the way in as CONNECT does.
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(card->width() / 2, 4));
    recovery::ui::RestoreChooserSheet* chooser = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        chooser = window->findChild<recovery::ui::RestoreChooserSheet*>();
        return chooser != nullptr && chooser->isVisible();
    }));
    // Ends the pending question without a choice, so the card never turns busy.
    chooser->close();
}

TEST_F(OnlineRestoreCardTest, UnknownCredentialsLeaveTheDeviceAsItWas) {
    // The address that has to be the only one, and the active one, when the restore has failed.
    const willow::WillowAddress before =
        runTask(systems::createFreshLocalSystem(*container, "Before"));
    // The restore's words reach the screen through its translations: this one marks them.
    class MarkingRestoreWords final : public QTranslator {
    public:
        QString translate(const char* context, const char* source, const char*,
                          int) const override {
            // Other contexts get a null string, for which Qt falls back to the source text, so the
            // card's own labels stay as they are and the mark shows up in restore messages alone.
            if (QLatin1String(context) != QLatin1String("RestoreMessages")) return {};
            return QString::fromUtf8(source) + QStringLiteral(" [read]");
        }
        // `installTranslator` reports false for a translator that calls itself empty, and this one
        // has loaded no file.
        bool isEmpty() const override { return false; }
    };
    MarkingRestoreWords marking;
    ASSERT_TRUE(QCoreApplication::installTranslator(&marking));
    std::vector<bool> busy;
    int restored = 0;
    // What the card shows as the restore starts: the shared transfer view, 220 wide, with the
    // sentence the card reads out.
    OnlineRestoreCard* card = nullptr;
    QString shownSentence;
    OnlineRestoreCard::Hooks hooks;
    hooks.busy = [&](bool b) {
        busy.push_back(b);
        if (!b || card == nullptr) return;
        auto* view = card->findChild<widgets::TransferProgressStrip*>();
        // The sentence is noted only if the strip is on screen and 220 wide at the moment busy is
        // reported. The later comparison thus checks all three at once, and also that the card
        // fills its slot before it calls the hook.
        if (view != nullptr && view->isVisible() && view->width() == 220) {
            shownSentence = view->accessibleName();
        }
    };
    hooks.restored = [&](const willow::WillowAddress&, const OnlineCardResult&) { ++restored; };
    card = new OnlineRestoreCard(*container, hooks, window.get());
    card->setGeometry(0, 0, 480, 300);
    window->show();
    // This desktop makes no passkey that protects a system: the card names none.
    EXPECT_EQ(card->accessibleName(),
              QString::fromUtf8("Connect to Tambrel Online — back up and restore across devices, "
                                "with a password or recovery phrase"));

    QTest::mouseClick(card->connectButton(), Qt::LeftButton);
    recovery::ui::RestoreChooserSheet* chooser = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        chooser = window->findChild<recovery::ui::RestoreChooserSheet*>();
        return chooser != nullptr && chooser->isVisible();
    }));
    // A system is open, so the chooser offers to back it up too.
    EXPECT_NE(chooser->findChild<QPushButton*>("restoreBackUp"), nullptr);
    QTest::mouseClick(chooser->findChild<QPushButton*>("restorePassword"), Qt::LeftButton);
    recovery::ui::EmailPasswordSheet* sheet = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        sheet = window->findChild<recovery::ui::EmailPasswordSheet*>();
        return sheet != nullptr && sheet->isVisible();
    }));
    QTest::keyClicks(sheet->emailField(), QStringLiteral("sky@example.org"));
    QTest::keyClicks(sheet->passwordField(), QStringLiteral("correct horse"));
    QTest::mouseClick(sheet->signInButton(), Qt::LeftButton);

    // Waits for the end of the restore. The card shows its message after reporting false, but
    // without giving way to the event loop in between, so the message is already up when this wait
    // returns.
    ASSERT_TRUE(spinUntil([&] { return busy.size() >= 2; }));
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
    EXPECT_EQ(shownSentence, QString::fromUtf8("Connecting to Tambrel Online…"));
    EXPECT_FALSE(card->busy());
    EXPECT_EQ(restored, 0);
    ASSERT_NE(host->current(), nullptr);
    // The mark at the end shows that the sentence went through the translator and was not taken
    // straight from the source.
    EXPECT_EQ(host->current()->definition().text.toStdString(),
              "No existing system matched that email and password. Check the credentials and "
              "connection, then try again. Nothing new was created. [read]");
    QCoreApplication::removeTranslator(&marking);
    auto registry = container->read(systems::systemRegistryProvider);
    EXPECT_EQ(registry->addresses(), (std::vector<willow::WillowAddress>{before}));
    // The failed restore may neither add a system nor switch away from the one that was open.
    EXPECT_EQ(registry->activeAddress(), before);
    // The card is neither busy nor done after a failure, so it can be tried again at once.
    EXPECT_TRUE(card->connectButton()->isEnabled());
}

// The sign-in sheet opened from the card: its two fields are as tall as the other forms' fields,
// in a short window as in a tall one.
TEST_F(OnlineRestoreCardTest, TheSignInSheetsFieldsAreFullHeight) {
    for (const int windowHeight : {720, 600}) {
        SCOPED_TRACE(windowHeight);
        // The window gets its height before the card and the sheets are made, so they are laid out
        // for it from the start.
        window->resize(1280, windowHeight);
        auto* card = new OnlineRestoreCard(*container, {}, window.get());
        card->setGeometry(0, 0, 480, 300);
        window->show();
        QTest::mouseClick(card->connectButton(), Qt::LeftButton);
        recovery::ui::RestoreChooserSheet* chooser = nullptr;
        ASSERT_TRUE(spinUntil([&] {
            chooser = window->findChild<recovery::ui::RestoreChooserSheet*>();
            return chooser != nullptr && chooser->isVisible();
        }));
        QTest::mouseClick(chooser->findChild<QPushButton*>("restorePassword"), Qt::LeftButton);
        recovery::ui::EmailPasswordSheet* sheet = nullptr;
        ASSERT_TRUE(spinUntil([&] {
            sheet = window->findChild<recovery::ui::EmailPasswordSheet*>();
            return sheet != nullptr && sheet->isVisible();
        }));
        // The same 36 that the card sets as the least height of its custom server field.
        EXPECT_GE(sheet->emailField()->height(), 36);
        EXPECT_GE(sheet->passwordField()->height(), 36);
        // Nothing of the sheet lies under its fields.
        EXPECT_FALSE(
            sheet->emailField()->geometry().intersects(sheet->passwordField()->geometry()));
        EXPECT_FALSE(
            sheet->passwordField()->geometry().intersects(sheet->signInButton()->geometry()));
        sheet->reject();
        // Rejecting gives no identity, and the card turns busy only after it has one, so this
        // holds at the first look.
        ASSERT_TRUE(spinUntil([&] { return !card->busy(); }));
        // Removed within the round, so that the next window height starts with a card of its own
        // and no second one beside it.
        delete card;
    }
}

// "Recovery phrase" opens the phrase entry screen: a phrase that fails the check is told under
// its field and stays as typed; a sound phrase no server knows ends in one sentence, with the
// device as it was.
TEST_F(OnlineRestoreCardTest, TheRecoveryPhraseWayAsksForThePhraseAndChecksIt) {
    const willow::WillowAddress before =
        runTask(systems::createFreshLocalSystem(*container, "Before"));
    std::vector<bool> busy;
    OnlineRestoreCard::Hooks hooks;
    // Records each report, which lets the test tell a restore that never started (empty) from one
    // that ran to its end (true, false).
    hooks.busy = [&](bool b) { busy.push_back(b); };
    auto* card = new OnlineRestoreCard(*container, hooks, window.get());
    card->setGeometry(0, 0, 480, 300);
    window->show();

    QTest::mouseClick(card->connectButton(), Qt::LeftButton);
    recovery::ui::RestoreChooserSheet* chooser = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        chooser = window->findChild<recovery::ui::RestoreChooserSheet*>();
        return chooser != nullptr && chooser->isVisible();
    }));
    QTest::mouseClick(chooser->findChild<QPushButton*>("restorePhrase"), Qt::LeftButton);
    recovery::ui::RecoveryPhraseEntryScreen* entry = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        entry = window->findChild<recovery::ui::RecoveryPhraseEntryScreen*>();
        return entry != nullptr && entry->isVisible();
    }));

    // Three words are too few to pass the check, so CONTINUE has to leave the screen open with the
    // words untouched.
    QTest::keyClicks(entry->wordsField(), QStringLiteral("abandon abandon abandon"));
    QTest::mouseClick(entry->continueButton(), Qt::LeftButton);
    EXPECT_TRUE(entry->isVisible());
    EXPECT_FALSE(entry->wordsError()->text().isEmpty());
    EXPECT_EQ(entry->wordsField()->toPlainText(), QStringLiteral("abandon abandon abandon"));
    // Still empty, because the card turns busy only once the questions have produced an identity;
    // a refused phrase never gets that far.
    EXPECT_TRUE(busy.empty());

    // `keyClicks` types at the cursor, so the refused words have to go first or the new ones would
    // join them.
    entry->wordsField()->clear();
    QTest::keyClicks(entry->wordsField(),
                     QStringLiteral("abandon abandon abandon abandon abandon abandon abandon "
                                    "abandon abandon abandon abandon about"));
    QTest::mouseClick(entry->continueButton(), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return busy.size() >= 2; }));
    EXPECT_EQ(busy, (std::vector<bool>{true, false}));
    ASSERT_NE(host->current(), nullptr);
    // The vault files nothing under that phrase.
    EXPECT_TRUE(host->current()->definition().text.endsWith(
        QStringLiteral("You can still use Tambrel locally.")))
        << host->current()->definition().text.toStdString();
    auto registry = container->read(systems::systemRegistryProvider);
    EXPECT_EQ(registry->addresses(), (std::vector<willow::WillowAddress>{before}));
    EXPECT_EQ(registry->activeAddress(), before);
}

// A vault that cannot be reached (nothing listens on its port), one that refuses, and one that
// never answers: after CONTINUE the card says so and keeps saying it, the device keeps its
// system, and the next phrase entry holds the words as typed.
TEST_F(OnlineRestoreCardTest, AVaultOutOfReachIsToldOnTheCardAndThePhraseStaysTyped) {
    // Three ways for a vault to fail, which the user is told about in the same words.
    enum class Vault { Closed, Refusing, Silent };
    struct Case {
        const char* name;
        Vault vault;
    };
    const std::vector<Case> cases = {
        {"nothing listens", Vault::Closed},
        {"refuses", Vault::Refusing},
        {"never answers", Vault::Silent},
    };
    const QString phrase = QStringLiteral(
        "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon "
        "about");
    const QString told = QStringLiteral(
        "Couldn't reach the recovery vault, so your phrase could not be checked. Try again on a "
        "better connection, or use your recovery kit file to restore without one.");
    // Made once for all the cases: they share one container, so each of the three failures must
    // leave this same system alone.
    const willow::WillowAddress before =
        runTask(systems::createFreshLocalSystem(*container, "Before"));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Puts back what an earlier case may have changed, as the address and the time limit
        // belong to the fixture and carry over from round to round.
        vaultUrl = vault.baseUrl(server);
        vaultTimeoutMs = keys::kVaultRequestTimeoutMs;
        if (k.vault == Vault::Closed) {
            // Port 0 lets the system pick a free port. The listener is closed when this block
            // ends, but its number has been read by then, so the address points to a port that
            // nobody is listening on.
            QTcpServer closed;
            ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
            vaultUrl =
                "http://127.0.0.1:" + std::to_string(closed.serverPort()) + "/vault/envelope";
        } else if (k.vault == Vault::Refusing) {
            vault.scriptAnswer(503, "down");
        } else {
            vault.scriptSilence();
            vaultTimeoutMs = 200;  // the client gives up soon; the test waits for that
        }
        std::vector<bool> busy;
        OnlineRestoreCard::Hooks hooks;
        hooks.busy = [&](bool b) { busy.push_back(b); };
        auto* card = new OnlineRestoreCard(*container, hooks, window.get());
        card->setGeometry(0, 0, 480, 300);
        window->show();
        // Needed from the second round on: the window is visible by then, and Qt leaves a child
        // added to a visible parent hidden until it is shown.
        card->show();
        // Goes from CONNECT to the phrase screen, used for the first try and the next one. It
        // returns null when a sheet does not come, because a gtest ASSERT cannot be used in a
        // function that returns a value; the callers assert on the pointer instead.
        auto openPhraseEntry = [&]() -> recovery::ui::RecoveryPhraseEntryScreen* {
            QTest::mouseClick(card->connectButton(), Qt::LeftButton);
            recovery::ui::RestoreChooserSheet* chooser = nullptr;
            if (!spinUntil([&] {
                    chooser = window->findChild<recovery::ui::RestoreChooserSheet*>();
                    return chooser != nullptr && chooser->isVisible();
                })) {
                return nullptr;
            }
            QTest::mouseClick(chooser->findChild<QPushButton*>("restorePhrase"), Qt::LeftButton);
            recovery::ui::RecoveryPhraseEntryScreen* entry = nullptr;
            spinUntil([&] {
                entry = window->findChild<recovery::ui::RecoveryPhraseEntryScreen*>();
                return entry != nullptr && entry->isVisible();
            });
            return entry;
        };

        recovery::ui::RecoveryPhraseEntryScreen* entry = openPhraseEntry();
        ASSERT_NE(entry, nullptr);
        QTest::keyClicks(entry->wordsField(), phrase);
        QTest::mouseClick(entry->continueButton(), Qt::LeftButton);
        ASSERT_TRUE(spinUntil([&] { return busy.size() >= 2; }));
        EXPECT_EQ(busy, (std::vector<bool>{true, false}));
        // The label and the snack bar must both carry the full sentence: the card fills them from
        // the same message.
        EXPECT_TRUE(card->failureLabel()->isVisible());
        EXPECT_EQ(card->failureLabel()->text(), told);
        ASSERT_NE(host->current(), nullptr);
        EXPECT_EQ(host->current()->definition().text, told);
        auto registry = container->read(systems::systemRegistryProvider);
        EXPECT_EQ(registry->addresses(), (std::vector<willow::WillowAddress>{before}));
        EXPECT_EQ(registry->activeAddress(), before);

        // The next try starts with the words as they were; the old sentence has gone.
        ASSERT_TRUE(spinUntil([&] {
            return window->findChild<recovery::ui::RecoveryPhraseEntryScreen*>() == nullptr;
        }));
        entry = openPhraseEntry();
        ASSERT_NE(entry, nullptr);
        // The card clears its label as soon as CONNECT is pressed, before it asks anything, so the
        // old sentence is gone while the phrase screen is open.
        EXPECT_FALSE(card->failureLabel()->isVisible());
        // These words come from the phrase the card kept when the restore failed; nothing has been
        // typed into this screen.
        EXPECT_EQ(entry->wordsField()->toPlainText(), phrase);
        entry->reject();
        ASSERT_TRUE(spinUntil([&] { return !card->busy(); }));
        delete card;
    }
}

}  // namespace
}  // namespace tambrel::online::ui
