// The recovery sheets and screens open over a route rather than as one, so the route audit only
// presses their buttons. Here each is opened in a window in each look and checked like a route:
// text that fits, large enough controls, readable contrast, drawable characters. Pictures go to
// <build>/screenshots/audit/recovery-*.png.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "online/ui/lan_restore_card.h"
#include "recovery/recovery_credentials.h"
#include "recovery/recovery_nudge.h"
#include "recovery/ui/add_recovery_key_panel.h"
#include "recovery/ui/recovery_keys_card.h"
#include "recovery/ui/recovery_phrase_entry_screen.h"
#include "recovery/ui/recovery_phrase_screen.h"
#include "recovery/ui/restore_method_sheets.h"
#include "recovery/ui/testing/recovery_ui_fixture.h"
#include "shell/theme_data.h"
#include "shell/theme_look.h"
#include "shell/ui/audit/screen_checks.h"
#include "shell/ui/audit/window_audit.h"
#include "systems/system_session.h"
#include "widgets/bottom_sheet.h"
#include "widgets/look.h"

namespace tambrel::shell::audit {
namespace {

using recovery::ui::testing::FileScript;
using recovery::ui::testing::Script;

// The tests share one pattern: fill the script and file answers, open a sheet or screen over a
// themed main window, bring it into the state worth seeing, check it and reject it. Findings are
// asserted only after every look has run, so a flaw in one look does not hide those in the next.
class RecoverySheetsAudit : public WindowAudit<recovery::ui::testing::RecoveryUiFixture> {
protected:
    RecoverySheetsAudit() : WindowAudit(QStringLiteral("recovery")) {}

    // The scripted actions and file functions are built from these two, so a test sets a field
    // such as phraseUploaded or read before it builds the functions for the next sheet.
    Script script;
    FileScript files;
};

TEST_F(RecoverySheetsAudit, EverySheetInEveryLook) {
    // A device-only system with members and enough starts, so the nudge shows.
    (void)tambrel::testing::runTask(prefs->setInt("app_session_count", 9));
    // The count of starts is stored before the container is made, so what reads it through the
    // container finds 9 from the beginning.
    makeContainer();
    // The card shows a system with a phrase; the banner the active one, which has no key.
    add(credential("dev", "local.device", "This device", clock.nowMs()));
    // A phrase made while the vault was out of reach: its row says so and offers a retry.
    keys::Credential waiting = credential("phrase", "recovery.phrase", "x", clock.nowMs());
    waiting.publicFields[recovery::kPendingUploadKey] = Json::array({"code", "namespace"});
    add(waiting);
    const willow::WillowAddress withPhrase = address;
    // The first address is kept in withPhrase before the fixture's own is replaced. The keys card
    // is built for withPhrase, while the device credential added next belongs with the new
    // address.
    address = keys::testing::addressOf(0x66);
    add(credential("dev", "local.device", "This device", clock.nowMs()));
    auto registry = container->read(systems::systemRegistryProvider);
    // The banner further down is given the container but no address, so the system it speaks for
    // has to be the active one.
    registry->markActive(address);
    systems::SystemRegistryEntry entry;
    entry.address = address;
    entry.name = "Sky";
    entry.memberCount = 2;
    registry->putEntryAndNotify(entry);
    // A third address, for which no credential is added here, so the add-key sheet opens for a
    // system apart from the two above.
    const willow::WillowAddress bare = keys::testing::addressOf(0x77);

    for (const AuditLook& look : kAuditLooks) {
        SCOPED_TRACE(look.name);
        useLook(look);
        // Each look gets a window of its own, destroyed at the end of the pass together with its
        // child widgets, so nothing styled for one look is carried into the next.
        QMainWindow window;
        themeWindow(window, look);
        window.resize(900, 600);
        window.show();

        auto* sheet = recovery::ui::showAddRecoveryKeySheet(
            &window, *container, bare, {}, recovery::ui::testing::scriptedActions(script),
            recovery::ui::testing::scriptedFiles(files));
        // The passkey note is not there as soon as the sheet opens. Checking before it arrives
        // would leave its text unmeasured.
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->panel()->passkeyNote() != nullptr; }));
        sheet->panel()->passwordTile()->tap();
        // A password of five letters is submitted, so the sheet is checked after an attempt and
        // not only untouched.
        sheet->panel()->passwordField()->setText(QStringLiteral("short"));
        QTest::mouseClick(sheet->panel()->addPasswordButton(), Qt::LeftButton);
        // The height is read after the password tile was tapped and the button pressed, so the
        // sheet is sized for what the panel holds now. Placed earlier, it would have the height of
        // the panel as it first opened.
        widgets::placeAsBottomSheet(*sheet, sheet->panel()->sizeHint().height());
        check(*sheet, QStringLiteral("add-key"), look);
        sheet->reject();

        std::vector<std::string> words(11, "abandon");
        // Eleven words and this one make the twelve the screen lays out. The words, the code and
        // the kit bytes are separate filler: none is worked out from another here.
        words.push_back("about");
        const SecretBuffer code(base::Bytes(16, 0x11));
        auto* phrase =
            recovery::ui::showRecoveryPhraseScreen(&window, words, code, base::Bytes(120, 0x3C), {},
                                                   recovery::ui::testing::scriptedFiles(files));
        check(*phrase, QStringLiteral("phrase"), look);
        phrase->savedBox()->setChecked(true);
        // The kit step is used on the next line without a wait, so it must exist by the time this
        // call returns.
        phrase->continueToKit();
        phrase->kitStep()->panel()->toggleQr();
        // The QR code is opened and the kit saved before the check, so the picture holds the step
        // at its fullest.
        phrase->kitStep()->panel()->saveKitFile();
        check(*phrase, QStringLiteral("kit-step"), look);
        phrase->reject();

        // Saved on this device only: the notice on the words, the kit required.
        auto* local = recovery::ui::showRecoveryPhraseScreen(
            &window, words, code, base::Bytes(120, 0x3C), {},
            recovery::ui::testing::scriptedFiles(files), /*uploaded=*/false);
        check(*local, QStringLiteral("phrase-local-only"), look);
        local->savedBox()->setChecked(true);
        local->continueToKit();
        // Unlike the kit step above, this one is checked before any kit is saved, while the kit is
        // still asked for.
        check(*local, QStringLiteral("kit-step-required"), look);
        local->reject();

        // The restore-only chooser of a copy from a device of the network.
        auto* copyChooser =
            new recovery::ui::RestoreChooserSheet(QStringLiteral("Kitchen laptop"), &window);
        copyChooser->setAttribute(Qt::WA_DeleteOnClose);
        // open() returns at once, where exec() would block until the sheet closed and the check
        // would never see it.
        copyChooser->open();
        check(*copyChooser, QStringLiteral("copy-chooser"), look);
        copyChooser->reject();

        auto* kit = recovery::ui::showRecoveryKitDialog(
            &window, base::Bytes(120, 0x3C), QStringLiteral("Sky"),
            recovery::ui::testing::scriptedFiles(files));
        check(*kit, QStringLiteral("kit-dialog"), look);
        kit->reject();

        // This stays set for the looks that follow. It must be in place before pickKit, which then
        // meets a file that is no kit; the two words submitted before it fall short of a phrase as
        // well.
        files.read = QByteArray("not a kit");
        auto* entryScreen = recovery::ui::showRecoveryPhraseEntryScreen(
            &window, {}, recovery::ui::testing::scriptedFiles(files));
        entryScreen->wordsField()->setPlainText(QStringLiteral("abandon abandon"));
        entryScreen->submit();
        entryScreen->pickKit();
        check(*entryScreen, QStringLiteral("phrase-entry"), look);
        entryScreen->reject();

        auto* column = new QWidget();
        auto* layout = new QVBoxLayout(column);
        auto* banner = new recovery::ui::RecoveryNudgeBanner(*container, column);
        layout->addWidget(banner);
        layout->addWidget(new recovery::ui::RecoveryKeysCard(
            *container, withPhrase, recovery::ui::testing::scriptedActions(script),
            recovery::ui::testing::scriptedFiles(files), column));
        // A device's card whose copy failed: its sentence stays on the card.
        bridge::LanPeer peer;
        peer.deviceName = "Kitchen laptop";
        peer.urls = {"ws://192.168.1.20:41420/wtp"};
        auto* lanCard = new online::ui::LanRestoreCard(*container, peer, {}, column);
        layout->addWidget(lanCard);
        layout->addStretch(1);
        // The window takes ownership of the column here. It has to be in the shown window before
        // the wait below, since a widget does not count as visible while its parents are hidden.
        window.setCentralWidget(column);
        ASSERT_TRUE(QTest::qWaitFor([&] { return banner->isVisible(); }));
        QTest::mouseClick(lanCard->copyButton(), Qt::LeftButton);
        // The failure comes some time after the click, so the check waits until its sentence is on
        // the card.
        ASSERT_TRUE(QTest::qWaitFor([&] { return lanCard->failureLabel()->isVisible(); }));
        check(window, QStringLiteral("card-and-banner"), look);
        // Events still pending run while the window and its cards exist, before both go at the end
        // of the pass.
        tambrel::testing::drainEvents();
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

// The phrase screen opens from the add-key sheet, a window of its own far shorter than the main
// window. At the sizes of common laptop screens it still covers the whole main window: heading,
// sentences and all twelve words show (the words may scroll), and CONTINUE lies inside the window.
TEST_F(RecoverySheetsAudit, ThePhraseScreenFromTheAddKeySheetFillsTheWindow) {
    makeContainer();
    add(credential("dev", "local.device", "This device", clock.nowMs()));
    const QSize sizes[] = {{1280, 720}, {1360, 840}};
    for (const bool uploaded : {true, false}) {
        script.phraseUploaded = uploaded;
        for (const QSize& size : sizes) {
            for (const AuditLook& look : kAuditLooks) {
                // The name keeps the pictures of the cases apart: 1280 by 720 gives
                // phrase-from-sheet-1280x720 when uploaded, and the same with -local-only when
                // not.
                const QString name = QStringLiteral("phrase-from-sheet-%1x%2%3")
                                         .arg(size.width())
                                         .arg(size.height())
                                         .arg(uploaded ? QString() : QStringLiteral("-local-only"));
                SCOPED_TRACE(name.toStdString() + " " + look.name);
                useLook(look);
                QMainWindow window;
                themeWindow(window, look);
                window.resize(size);
                window.show();
                // The positions below are compared in screen coordinates, which mean little until
                // the window is really on the screen.
                ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

                auto* sheet = recovery::ui::showAddRecoveryKeySheet(
                    &window, *container, address, {},
                    recovery::ui::testing::scriptedActions(script),
                    recovery::ui::testing::scriptedFiles(files));
                widgets::placeAsBottomSheet(*sheet, sheet->panel()->sizeHint().height());
                // Without this the test would prove nothing: were the sheet as tall as the window,
                // a phrase screen that merely covered the sheet could pass too.
                ASSERT_LT(sheet->height(), size.height());
                sheet->panel()->phraseTile()->tap();
                recovery::ui::RecoveryPhraseScreen* phrase = nullptr;
                ASSERT_TRUE(QTest::qWaitFor([&] {
                    // The screen is looked up again on each poll, as it does not exist until the
                    // tap has been worked through. It is found as a child of the sheet.
                    phrase = sheet->findChild<recovery::ui::RecoveryPhraseScreen*>();
                    return phrase && phrase->isVisible();
                }));
                tambrel::testing::drainEvents();

                const QRect windowArea(window.mapToGlobal(QPoint(0, 0)), window.size());
                // frameGeometry counts a title bar and borders, while windowArea is the main
                // window's area without them. Equality therefore asks for the same corner, the
                // same size and no frame.
                EXPECT_EQ(phrase->frameGeometry(), windowArea);
                QPushButton* next = phrase->continueButton();
                const QRect nextArea(next->mapToGlobal(QPoint(0, 0)), next->size());
                // The whole button must fit: in a window 720 tall, a button 48 tall may start at
                // most 672 below the top.
                EXPECT_TRUE(windowArea.contains(nextArea))
                    << "CONTINUE at " << nextArea.y() << "+" << nextArea.height() << " in a window "
                    << windowArea.height() << " tall";
                bool scrolled = false;
                const QWidget* clippedBy = nullptr;
                // Lying inside the window is not enough, since a parent in between may still cut
                // the button off. Its shown part must be as large as the button itself.
                EXPECT_EQ(shownRect(next, phrase, &scrolled, &clippedBy).size(), next->size());

                // Every word can be brought into sight within the screen.
                auto* grid = phrase->findChild<QWidget*>(QStringLiteral("phraseWordGrid"));
                ASSERT_NE(grid, nullptr);
                const QList<QLabel*> cells = grid->findChildren<QLabel*>();
                // A wrong count is reported but does not stop the test, so the labels that are
                // there are still examined. Any further label inside the grid would count here
                // too.
                EXPECT_EQ(cells.size(), 12);
                for (QLabel* cell : cells) {
                    // Climbs to the nearest scroll area around the word and stops at the screen
                    // itself. With no scroll area on the way nothing moves, and the word must show
                    // in full where it is.
                    for (QWidget* up = cell->parentWidget(); up && up != phrase;
                         up = up->parentWidget()) {
                        if (auto* area = qobject_cast<QScrollArea*>(up)) {
                            area->ensureWidgetVisible(cell, 0, 0);
                            break;
                        }
                    }
                    tambrel::testing::drainEvents();
                    EXPECT_EQ(shownRect(cell, phrase, &scrolled, &clippedBy).size(), cell->size())
                        << cell->text().toStdString();
                }
                for (QScrollArea* area : phrase->findChildren<QScrollArea*>()) {
                    // Bringing the last words into sight may have left the areas scrolled down;
                    // they go back to the top so the check sees the screen as it opens.
                    area->ensureVisible(0, 0);
                }
                check(*phrase, name, look);
                // The screen is closed before the sheet because it is the sheet's child and could
                // go with it.
                phrase->reject();
                sheet->reject();
                tambrel::testing::drainEvents();
            }
        }
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tambrel::shell::audit
