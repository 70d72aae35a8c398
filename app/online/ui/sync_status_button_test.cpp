/*
 * Drives the button and its sheet with simulated mouse events and registry reports, then reads
 * back texts, marks and counters, finding widgets by object name. The first tests share a fixture
 * with one container, window and button; the rest build their own container because they replace
 * providers such as the clock or the active address. A test that reports into an open sheet
 * processes events or waits before it reads. Sheet ages move only when a test advances the fake
 * clock, while press and spinner delays run in real time. The standalone sheet tests flush the
 * deferred delete of the sheet themselves.
 */
#include "online/ui/sync_status_button.h"

#include <gtest/gtest.h>

#include <QtCore/QTranslator>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <vector>

#include "core/ui/container_lookup.h"
#include "graph/graph_test_util.h"
#include "graph/system_address.h"
#include "online/ui/sync_cloud_icon.h"
#include "online/ui/sync_status_sheet.h"
#include "systems/clock_provider.h"
#include "systems/system_session.h"
#include "testing/fake_clock.h"
#include "widgets/elided_text.h"
#include "widgets/icons.h"
#include "widgets/snack_bar.h"

namespace tambrel::online::ui {
namespace {

// Members are built in declaration order and destroyed in reverse, so the container outlives the
// window, and the window deletes the button as its child. That order meets the button's need for a
// container that outlives it.
class SyncStatusButtonTest : public ::testing::Test {
protected:
    SyncStatusButtonTest() : button(new SyncStatusButton(container, &window)) {
        window.resize(400, 700);
        button->pinToCorner();
        window.show();
    }
    // The body runs before the members are destroyed, so a sheet left open by a test goes while
    // the container still exists.
    ~SyncStatusButtonTest() override {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QStringLiteral("syncStatusSheet")) delete w;
        }
    }
    SyncStatusRegistry& registry() { return container.notifier(syncStatusRegistryProvider); }
    // The click presses and releases without a delay, inside the 500 ms of a long press, so it
    // counts as a tap. The result is null when no sheet hangs under the window, which is why
    // callers assert on it first.
    SyncStatusSheet* openSheet() {
        QTest::mouseClick(button, Qt::LeftButton);
        return window.findChild<SyncStatusSheet*>();
    }
    // A missing label reads as an empty string, so a comparison with expected text fails instead
    // of dereferencing null.
    QString labelText(QWidget* in, const char* name) {
        auto* label = in->findChild<QLabel*>(QString::fromLatin1(name));
        return label ? label->text() : QString();
    }

    state::Container container;
    QWidget window;
    SyncStatusButton* button;
};

TEST_F(SyncStatusButtonTest, WithNothingWiredUpTheSheetSaysSo) {
    EXPECT_EQ(button->sentence(), QStringLiteral("Nothing is syncing yet"));
    EXPECT_EQ(button->accessibleName(), QStringLiteral("Sync status. Nothing is syncing yet"));
    // QRect::bottomRight() names the last pixel inside, one less than x + width, hence the - 1:
    // with a margin of 16 in a 400 × 700 window it is (383, 683).
    EXPECT_EQ(button->geometry().bottomRight(), QPoint(400 - 16 - 1, 700 - 16 - 1));
    SyncStatusSheet* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(labelText(sheet, "syncSheetEmpty"),
              QStringLiteral("Link a system and this fills in on its own."));
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("syncSheetFootnote")), nullptr);
    EXPECT_NE(sheet->findChild<QWidget*>(QStringLiteral("cloudBackupCard")), nullptr);
}

// The backup's three promises are marked by what they promise: a cloud with a tick, devices, a
// padlock.
TEST_F(SyncStatusButtonTest, TheBackupPromisesCarryTheirMarks) {
    SyncStatusSheet* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    auto* card = sheet->findChild<QWidget*>(QStringLiteral("cloudBackupCard"));
    ASSERT_NE(card, nullptr);
    const auto marks = card->findChildren<QLabel*>(QStringLiteral("cloudBackupMark"));
    const std::vector<widgets::IconKind> expected = {
        widgets::IconKind::CloudDone, widgets::IconKind::Devices, widgets::IconKind::Lock};
    ASSERT_EQ(static_cast<size_t>(marks.size()), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // Reduced to the alpha channel, both pictures compare by shape alone, so the black of the
        // expected icon need not match the colour the theme gives the mark.
        EXPECT_EQ(marks[i]->pixmap().toImage().convertToFormat(QImage::Format_Alpha8),
                  widgets::iconPixmap(expected[i], Qt::black, 22)
                      .toImage()
                      .convertToFormat(QImage::Format_Alpha8))
            << i;
    }
}

// Each connection's row leads with its own mark.
TEST_F(SyncStatusButtonTest, EachProvidersRowCarriesItsMark) {
    struct Case {
        SyncProviderId id;
        widgets::IconKind mark;
    };
    const std::vector<Case> cases = {
        {SyncProviderId::pluralkit, widgets::IconKind::Sync},
        {SyncProviderId::imageUploads, widgets::IconKind::Image},
        {SyncProviderId::tallowquill, widgets::IconKind::Forum},
        {SyncProviderId::tallowQuillUpstream, widgets::IconKind::Sparkle}};
    for (const Case& c : cases) registry().report(c.id, SyncProviderHealth::idle);
    SyncStatusSheet* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    for (const Case& c : cases) {
        // Rows are named after the provider's string form, so the online one is
        // "syncProviderRow:SyncProviderId.online".
        auto* row = sheet->findChild<QFrame*>(QStringLiteral("syncProviderRow:") +
                                              QString::fromStdString(toString(c.id)));
        ASSERT_NE(row, nullptr) << toString(c.id);
        auto* circle = row->findChild<QWidget*>(QStringLiteral("syncToneCircle"));
        ASSERT_NE(circle, nullptr) << toString(c.id);
        EXPECT_EQ(circle->property("tbIcon").toInt(), static_cast<int>(c.mark)) << toString(c.id);
    }
    // The online service is the sync cloud, arrows and all.
    registry().report(SyncProviderId::online, SyncProviderHealth::idle);
    QApplication::processEvents();
    auto* online =
        sheet->findChild<QFrame*>(QStringLiteral("syncProviderRow:SyncProviderId.online"));
    ASSERT_NE(online, nullptr);
    // This row keeps its mark in tbGlyph, as a cloud glyph, where the others use tbIcon with an
    // icon kind.
    EXPECT_EQ(
        online->findChild<QWidget*>(QStringLiteral("syncToneCircle"))->property("tbGlyph").toInt(),
        static_cast<int>(CloudGlyph::sync));
}

TEST_F(SyncStatusButtonTest, TheSheetListsProvidersWorstFirstAndFollowsTheRegistry) {
    registry().report(SyncProviderId::online, SyncProviderHealth::idle);
    SyncStatusSheet* sheet = openSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(labelText(sheet, "syncSheetTitle"), QStringLiteral("Everything's up to date"));
    EXPECT_EQ(labelText(sheet, "syncSheetFootnote"),
              QStringLiteral("Syncs automatically in response to your actions."));
    // Reported while the sheet is open, so the title has to change from all is well to a count.
    // Two rows are listed, but only the failing one is counted, so it reads "1 thing".
    registry().report(SyncProviderId::pluralkit, SyncProviderHealth::error, "token revoked");
    QApplication::processEvents();
    EXPECT_EQ(labelText(sheet, "syncSheetTitle"), QStringLiteral("1 thing needs attention"));
    const auto rows = sheet->findChildren<QFrame*>(QRegularExpression("^syncProviderRow:"));
    ASSERT_EQ(rows.size(), 2);
    auto* first =
        sheet->findChild<QFrame*>(QStringLiteral("syncProviderRow:SyncProviderId.pluralkit"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(labelText(first, "syncProviderStatus"), QStringLiteral("token revoked"));
    EXPECT_EQ(button->sentence(), QStringLiteral("1 thing needs attention"));
}

TEST_F(SyncStatusButtonTest, TheRingWaitsBeforeShowingATransfer) {
    registry().report(SyncProviderId::online, SyncProviderHealth::busy);
    // 0.426 is 42.6 %, which the sentence rounds to 43 and does not cut to 42.
    registry().setActivity({SyncDirection::down, 0.426});
    QApplication::processEvents();
    EXPECT_EQ(button->sentence(), QStringLiteral("Downloading, 43%"));
    // The words change at once; only the ring waits for the 400 ms timer.
    EXPECT_FALSE(button->spinnerShown());
    QTest::qWait(SyncStatusButton::kSpinnerDelayMs + 100);
    EXPECT_TRUE(button->spinnerShown());
    registry().report(SyncProviderId::online, SyncProviderHealth::idle);
    QApplication::processEvents();
    EXPECT_FALSE(button->spinnerShown());
}

TEST_F(SyncStatusButtonTest, ALongPressAsksForASyncNowInsteadOfOpeningTheSheet) {
    QTest::mousePress(button, Qt::LeftButton);
    // Holds for 600 ms, past the 500 ms at which the timer fires, so the release that follows
    // arrives with the long press already handled.
    QTest::qWait(SyncStatusButton::kLongPressMs + 100);
    QTest::mouseRelease(button, Qt::LeftButton);
    EXPECT_EQ(container.read(syncNowRequestsProvider), 1);
    EXPECT_EQ(window.findChild<SyncStatusSheet*>(), nullptr);
}

// A long press says what it did: a sync now where something is linked, and why nothing was
// synced where nothing is. Each press is said again.
TEST_F(SyncStatusButtonTest, ALongPressSaysWhatItDid) {
    tambrel::testing::FakeClock clock;
    auto* host = new widgets::SnackBarHost(&window, clock);
    struct Case {
        const char* name;
        bool linked;
        QString said;
    };
    const std::vector<Case> cases = {
        {"no system open", false,
         QStringLiteral("Nothing was synced: no system is open on this device. Open or add one, "
                        "then try again.")},
        {"linked", true, QStringLiteral("Syncing now…")},
    };
    // Counts across both cases, since they share one container: the two presses expect 1 and 2 in
    // the first case, 3 and 4 in the second.
    int64_t requests = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.linked) registry().report(SyncProviderId::online, SyncProviderHealth::idle);
        QApplication::processEvents();
        for (int press = 0; press < 2; ++press) {
            // Clearing the last message first means a non-null current() has to come from this
            // press; without it the second press would pass on the first one's text.
            host->hideCurrent();
            QTest::mousePress(button, Qt::LeftButton);
            // The long press ends when its own timer fires.
            EXPECT_TRUE(QTest::qWaitFor([&] { return host->current() != nullptr; }));
            QTest::mouseRelease(button, Qt::LeftButton);
            ASSERT_NE(host->current(), nullptr);
            EXPECT_EQ(host->current()->definition().text, c.said);
            EXPECT_EQ(container.read(syncNowRequestsProvider), ++requests);
            EXPECT_EQ(window.findChild<SyncStatusSheet*>(), nullptr);
        }
    }
    delete host;  // before the clock it runs on
}

// With a system open and nothing reporting, its cloud sync is off (servers may well be saved):
// the long press says so and where it is turned on, not that nothing is linked anywhere.
TEST(SyncStatusButtonLongPress, SaysCloudSyncIsOffForTheOpenSystem) {
    willow::WillowAddress address;
    address.namespaceId.fill(0x11);
    address.subspaceId.fill(0x22);
    // An address is active but no provider reports, so longPressed() finds the overall health
    // offline and picks the first of its two offline texts.
    state::Container container({systems::activeAddressProvider.overrideWithValue(
        std::optional(systems::SystemId{address}))});
    QWidget window;
    window.resize(400, 700);
    auto* button = new SyncStatusButton(container, &window);
    button->pinToCorner();
    window.show();
    tambrel::testing::FakeClock clock;
    auto* host = new widgets::SnackBarHost(&window, clock);
    QTest::mousePress(button, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return host->current() != nullptr; }));
    QTest::mouseRelease(button, Qt::LeftButton);
    ASSERT_NE(host->current(), nullptr);
    EXPECT_EQ(host->current()->definition().text,
              QStringLiteral("Nothing was synced: cloud sync is off for this system. BACK UP in "
                             "Settings → Data & Export → Willow sync turns it on."));
    EXPECT_EQ(container.read(syncNowRequestsProvider), 1);
    delete host;  // before the clock it runs on
}

// With nothing reported meanwhile, an open sheet still says how long ago the last sync was: its
// times are said again every 20 s, and its timer goes with the sheet.
TEST(SyncStatusSheetTimes, TheTimesMoveOnWhileTheSheetIsOpenAndStopWithIt) {
    testing::FakeClock clock;
    state::Container container(
        {systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock))});
    // Taken from the same clock that the sheet reads, so the sync is 0 ms old when the sheet opens
    // and reads "just now".
    const int64_t synced = clock.nowMs();
    container.notifier(syncStatusRegistryProvider)
        .report(SyncProviderId::online, SyncProviderHealth::idle, std::nullopt, false, synced);
    QWidget window;
    window.resize(400, 700);
    window.show();
    // Counted before the sheet exists, so that an equal count at the end shows that the sheet took
    // its timer with it.
    const size_t timersBefore = clock.pendingTimers();
    // QPointer turns null when the sheet is destroyed, which lets the test check the deletion
    // without touching a dangling pointer.
    QPointer<SyncStatusSheet> sheet = showSyncStatusSheet(&window, container);
    const auto status = [&] {
        auto* row =
            sheet->findChild<QFrame*>(QStringLiteral("syncProviderRow:SyncProviderId.online"));
        auto* line = row ? row->findChild<QLabel*>(QStringLiteral("syncProviderStatus")) : nullptr;
        return line ? line->text() : QString();
    };
    const auto subtitle = [&] {
        auto* line = sheet->findChild<QLabel*>(QStringLiteral("syncSheetSubtitle"));
        return line ? line->text() : QString();
    };
    EXPECT_EQ(status().toStdString(), "Up to date · just now");

    struct Case {
        int64_t sinceSyncMs;
        const char* ago;
    };
    // Ages are cut to whole units: 119,999 ms is still one minute, and 140,000 ms is 2 min 20 s
    // and reads 2m. The ages where a new text is first expected are multiples of 20,000 ms, so a
    // retiming falls exactly on them.
    for (const Case& c : {Case{59'999, "just now"}, Case{60'000, "1m ago"}, Case{119'999, "1m ago"},
                          Case{140'000, "2m ago"}, Case{3'600'000, "1h ago"}}) {
        SCOPED_TRACE(c.sinceSyncMs);
        clock.advance(synced + c.sinceSyncMs - clock.nowMs());
        EXPECT_EQ(status().toStdString(), std::string("Up to date · ") + c.ago);
        EXPECT_TRUE(subtitle().endsWith(QString::fromLatin1(c.ago))) << subtitle().toStdString();
    }

    sheet->close();
    // The close leaves the sheet to a deferred delete, which waits for an event loop; sending
    // those events here makes it happen before the checks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(sheet.isNull());
    EXPECT_EQ(clock.pendingTimers(), timersBefore);
    clock.advance(SyncStatusSheet::kRetimeMs * 3);  // nothing left to fire on a closed sheet
}

// A companion bot's row says what it is and how it stands, in the language of the screen, then
// offers the way into it.
TEST(SyncStatusSheetRows, ARowReadsInTheScreensLanguageAndOffersOpenLast) {
    testing::FakeClock clock;
    int opened = 0;
    SyncRowOpeners openers;
    // Gives this provider's row an opener that only counts, so the click can be checked without
    // another screen.
    openers.byProvider[SyncProviderId::tallowquill] = [&](state::Container&, QWidget*) {
        ++opened;
    };
    state::Container container(
        {systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock)),
         syncRowOpenersProvider.overrideWithValue(openers)});
    container.notifier(syncStatusRegistryProvider)
        .report(SyncProviderId::tallowquill, SyncProviderHealth::idle);
    QWidget window;
    window.resize(400, 700);
    window.show();
    QPointer<SyncStatusSheet> sheet = showSyncStatusSheet(&window, container);
    QApplication::processEvents();
    auto* row =
        sheet->findChild<QFrame*>(QStringLiteral("syncProviderRow:SyncProviderId.tallowquill"));
    ASSERT_NE(row, nullptr);
    auto* open = row->findChild<QPushButton*>(QStringLiteral("syncProviderOpen"));
    auto* description = row->findChild<QLabel*>(QStringLiteral("syncProviderDescription"));
    ASSERT_NE(open, nullptr);
    ASSERT_NE(description, nullptr);
    // Both points are mapped into the row, as the two widgets may have different parents. The
    // button's top must lie at or below the description's bottom edge.
    EXPECT_GE(open->mapTo(row, QPoint(0, 0)).y(),
              description->mapTo(row, QPoint(0, description->height())).y());
    open->click();
    EXPECT_EQ(opened, 1);

    // What the row calls the connection is read in the language of the screen.
    class Shouting final : public QTranslator {
    public:
        // Marks a translated text by lower case and a "!", so an expected text with the mark shows
        // that it went through translation and is not the raw source.
        QString translate(const char*, const char* source, const char*, int) const override {
            return QString::fromLatin1(source).toLower() + QLatin1Char('!');
        }
        // installTranslator() returns false for an empty translator, and one with no file loaded
        // counts as empty by default.
        bool isEmpty() const override { return false; }
    };
    Shouting shouting;
    ASSERT_TRUE(QCoreApplication::installTranslator(&shouting));
    // Reporting a new health with the translator in place gives the open sheet a reason to write
    // the row again; events are processed before the translator is removed.
    container.notifier(syncStatusRegistryProvider)
        .report(SyncProviderId::tallowquill, SyncProviderHealth::pending);
    QApplication::processEvents();
    QCoreApplication::removeTranslator(&shouting);
    // Looked up afresh, as the update may have replaced the row found earlier.
    row = sheet->findChild<QFrame*>(QStringLiteral("syncProviderRow:SyncProviderId.tallowquill"));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("syncProviderTitle"))->text(),
              QStringLiteral("mossvane!"));
    EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("syncProviderDescription"))->text(),
              QStringLiteral("front to discord auto-proxy!"));
    sheet->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// What a sync reports beside its health reads in the language of the screen too.
TEST(SyncStatusSheetRows, AReportedMessageReadsInTheScreensLanguage) {
    testing::FakeClock clock;
    state::Container container(
        {systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock))});
    // The message is reported in English before the translator is installed, so upper case on
    // screen shows that translation happens when the sheet is built, not when the report is made.
    container.notifier(syncStatusRegistryProvider)
        .report(SyncProviderId::online, SyncProviderHealth::error,
                std::string("Will retry automatically"));
    class Shouting final : public QTranslator {
    public:
        QString translate(const char*, const char* source, const char*, int) const override {
            return QString::fromLatin1(source).toUpper();
        }
        bool isEmpty() const override { return false; }
    };
    Shouting shouting;
    ASSERT_TRUE(QCoreApplication::installTranslator(&shouting));
    QWidget window;
    window.resize(400, 700);
    window.show();
    QPointer<SyncStatusSheet> sheet = showSyncStatusSheet(&window, container);
    QApplication::processEvents();
    QCoreApplication::removeTranslator(&shouting);
    auto* row = sheet->findChild<QFrame*>(QStringLiteral("syncProviderRow:SyncProviderId.online"));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("syncProviderStatus"))->text(),
              QStringLiteral("WILL RETRY AUTOMATICALLY"));
    sheet->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A connection's name too long for the row is cut to one line with an ellipsis, and the row
// keeps to the sheet's width.
TEST(SyncStatusSheetRows, ALongNameIsCutToOneLine) {
    class Stretching final : public QTranslator {
    public:
        QString translate(const char* context, const char* source, const char*,
                          int) const override {
            // Stretches only the provider texts; a null string for other contexts makes Qt fall
            // back to the source. A nine-letter name becomes 108 letters, far more than a 360
            // pixel window holds on one line.
            if (QByteArray(context) != "SyncProviders") return {};
            return QString::fromLatin1(source).repeated(12);
        }
        bool isEmpty() const override { return false; }
    };
    testing::FakeClock clock;
    state::Container container(
        {systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock))});
    container.notifier(syncStatusRegistryProvider)
        .report(SyncProviderId::pluralkit, SyncProviderHealth::idle);
    QWidget window;
    window.resize(360, 700);
    window.show();
    Stretching stretching;
    ASSERT_TRUE(QCoreApplication::installTranslator(&stretching));
    QPointer<SyncStatusSheet> sheet = showSyncStatusSheet(&window, container);
    // The texts are fetched while the sheet is built, so the translator can go before events are
    // processed and the layout settles.
    QCoreApplication::removeTranslator(&stretching);
    QApplication::processEvents();
    auto* row =
        sheet->findChild<QFrame*>(QStringLiteral("syncProviderRow:SyncProviderId.pluralkit"));
    ASSERT_NE(row, nullptr);
    EXPECT_LE(row->mapTo(sheet, QPoint(row->width(), 0)).x(), sheet->width());
    // The cast gives null for a plain QLabel, so the check also demands the eliding kind, the one
    // that can tell which lines it shows.
    auto* title = qobject_cast<widgets::ElidedLabel*>(
        row->findChild<QLabel*>(QStringLiteral("syncProviderTitle")));
    ASSERT_NE(title, nullptr);
    const QStringList lines = title->shownLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.front().endsWith(QChar(0x2026))) << lines.front().toStdString();
    sheet->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The sheet says where the active system's data lives once its storage is reported, and takes
// no room for it before.
TEST(SyncStatusSheetServerCopy, TheActiveSystemsStorageShowsAsItsCard) {
    testing::FakeClock clock;
    // The same address is made active and later passed to putSystem(), which ties the reported
    // storage to the system the card speaks of.
    const graph::WillowAddress home =
        graph::testing::makeWillowAddress(std::vector<uint8_t>(32, 1), std::vector<uint8_t>(32, 2));
    state::Container container(
        {systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock)),
         systems::activeAddressProvider.overrideWithValue(
             std::optional<systems::SystemId>(systems::SystemId{home}))});
    QWidget window;
    window.resize(400, 700);
    window.show();
    QPointer<SyncStatusSheet> sheet = showSyncStatusSheet(&window, container);
    const auto card = [&]() -> QString {
        auto* frame = sheet->findChild<QFrame*>(QStringLiteral("serverCopyCard"));
        // isHidden() tells the card's own state and does not depend on whether its parents are
        // shown. A missing card and a hidden one both read as empty, so either meets the check
        // made before the first report.
        if (frame == nullptr || frame->isHidden()) return {};
        QStringList lines;
        for (auto* label : frame->findChildren<QLabel*>()) {
            if (!label->text().isEmpty()) lines << label->text();
        }
        return lines.join(QStringLiteral(" | "));
    };
    EXPECT_EQ(card(), QString());
    // The mark is told by its shape, whatever colour the look draws it in.
    const auto shape = [](const QPixmap& drawn) {
        return drawn.toImage().convertToFormat(QImage::Format_Alpha8);
    };
    struct Case {
        SyncSystemStorageMode mode;
        const char* shown;
        widgets::IconKind mark;
    };
    // Both cases run against one open sheet, so the second also checks that a card already shown
    // changes from local to mirrored.
    for (const Case& c :
         {Case{SyncSystemStorageMode::localOnly,
               "No server copy | This system lives only on this device.", widgets::IconKind::Phone},
          Case{SyncSystemStorageMode::mirrored,
               "Server copy | This system has an encrypted copy on the cloud.",
               widgets::IconKind::CloudDone}}) {
        container.notifier(syncStatusRegistryProvider)
            .putSystem({home, c.mode, SyncSystemStorageOperation::idle});
        // Waits because the card follows the report through the container; the mark is read only
        // after the text has arrived, so both belong to the same state.
        EXPECT_TRUE(QTest::qWaitFor([&] { return card() == QString::fromUtf8(c.shown); }))
            << card().toStdString();
        EXPECT_EQ(shape(sheet->findChild<QLabel*>(QStringLiteral("serverCopyMark"))->pixmap()),
                  shape(widgets::iconPixmap(c.mark, Qt::black, 20)))
            << c.shown;
    }
    sheet->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace tambrel::online::ui
