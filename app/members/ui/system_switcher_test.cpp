/*
 * Runs the switcher as a person would, from the chip through the dropdown or palette to the lists,
 * dialogs and roster behind them, on a container with two systems, Home and Other. Actions go in
 * as clicks, keys, drag events or direct calls, and the results are read from the widgets, the
 * controller state, the registry and the recorded saves. Much of the work finishes on later turns
 * of the event loop, so most expectations wait with spinUntil before they read. Widgets can be
 * rebuilt or closed in between, which is why pointers to overlays, rows and dialogs are looked up
 * again after a change.
 */
#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QMimeData>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#include <QtCore/QTranslator>
#include <QtGui/QDropEvent>
#include <QtGui/QImage>
#include <QtGui/QShortcut>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <algorithm>
#include <atomic>
#include <memory>

#include "core/errors.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_providers.h"
#include "graph/graph_test_util.h"
#include "history/undo_recording.h"
#include "images/remote_image_cache.h"
#include "keys/keys_providers.h"
#include "members/identity_providers.h"
#include "members/ui/identity_roster_screen.h"
#include "members/ui/members_ui_test_support.h"
#include "members/ui/switcher_chip_rows.h"
#include "members/ui/system_grouping.h"
#include "members/ui/system_switcher_chip.h"
#include "members/ui/system_switcher_overlay.h"
#include "members/ui/system_switcher_row.h"
#include "systems/sync_notifier.h"
#include "widgets/elided_text.h"
#include "widgets/emoji_aware_text.h"
#include "widgets/english_plurals.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/snack_bar.h"
#include "widgets/system_chip.h"

namespace tambrel::members::ui {
namespace {

using graph::NodeType;
using graph::testing::node;
using testing::spinUntil;

// Shared ground for the tests: system a is registered as Home on top of the base fixture, whose
// system b the list shows as Other. The tests count on that order and on a being the active
// system.
class SwitcherTest : public testing::MembersUiFixture {
protected:
    void SetUp() override {
        MembersUiFixture::SetUp();
        registry().replaceStore(a, storeA,
                                systems::SystemRegistryEntry{.address = a, .name = "Home"});
    }
    keys::IdentityRegistry& identities() {
        return *container->read(keys::identityRegistryProvider);
    }
    SwitcherMode mode() { return container->read(switcherControllerProvider).mode; }
    // Changes a copy of the state and puts it back whole, so several fields can change in a single
    // replace().
    void setState(const std::function<void(SwitcherState&)>& change) {
        SwitcherState next = container->read(switcherControllerProvider);
        change(next);
        container->notifier(switcherControllerProvider).replace(std::move(next));
    }
    // Panel 0 gets the chip that opens the dropdown, other panels one that opens the palette. The
    // window is the chip's parent and frees it, so tests never delete it; addresses it pins are
    // collected in `pinned`.
    SystemSwitcherChip* chipIn(int panel) {
        auto* chip = new SystemSwitcherChip(
            *container, panel, [this](const auto& address) { pinned.push_back(address); },
            window.get());
        chip->move(20, 10);
        chip->show();
        return chip;
    }
    // Waits until the dialog exists and is visible. If the wait runs out, the result is whatever
    // the last lookup gave, so callers assert that it is not null.
    QDialog* dialog(const char* name) {
        QDialog* found = nullptr;
        spinUntil([&] {
            found = window->findChild<QDialog*>(QString::fromLatin1(name));
            return found != nullptr && found->isVisible();
        });
        return found;
    }
    void click(QWidget* parent, const char* name) {
        auto* button = parent->findChild<QPushButton*>(QString::fromLatin1(name));
        // A failed ASSERT in a helper returns from the helper alone; the calling test carries on
        // after it.
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Follows the order of the list. It reads through entryFor() directly, so each listed address
    // must have an entry in the registry.
    std::vector<std::string> listedNames(SwitcherSystemList* list) {
        std::vector<std::string> names;
        auto reg = container->read(systems::systemRegistryProvider);
        for (const auto& address : list->listed()) names.push_back(reg->entryFor(address)->name);
        return names;
    }
    std::vector<willow::WillowAddress> pinned;
};

// Answers the pictures it was given by URL; anything else finds no host.
class PictureServer final : public HttpClient {
public:
    explicit PictureServer(std::map<std::string, std::string> pictures)
        : m_pictures(std::move(pictures)) {}
    QCoro::Task<HttpResponse> send(HttpRequest request) override {
        const auto found = m_pictures.find(request.url);
        // Because this is a coroutine, the exception is kept in the task and surfaces where the
        // task is awaited, as a failed connection would.
        if (found == m_pictures.end()) throw SocketError(QStringLiteral("connection refused"));
        HttpResponse response;
        response.status = 200;
        response.headers = {{"content-type", "image/png"}};
        response.body = found->second;
        co_return response;
    }

private:
    std::map<std::string, std::string> m_pictures;
};

std::string redPng() {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    // The buffer writes straight into `bytes`, so the encoded image is there as soon as save()
    // returns.
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    image.save(&out, "PNG");
    return bytes.toStdString();
}

// The system's picture covers the avatar of the chip and of its row in the switcher; a system
// without a picture, or whose picture cannot be fetched, keeps the people icon.
class SwitcherPictureTest : public SwitcherTest {
protected:
    std::vector<state::Override> extraOverrides() override {
        // The chip and the rows get the same cache through the override. Its client answers
        // home.png and refuses any other URL, which gives the test one picture that loads and one
        // that fails.
        cache = std::make_shared<images::RemoteImageCache>(
            imageDir.path() + "/remote", clock,
            std::make_unique<PictureServer>(
                std::map<std::string, std::string>{{"https://img.example/home.png", redPng()}}));
        return {images::avatarCacheManagerProvider.overrideWithValue(cache)};
    }
    std::shared_ptr<images::RemoteImageCache> cache;
};

TEST_F(SwitcherPictureTest, TheChipAndItsRowShowTheSystemsPicture) {
    // Both systems have a picture URL, so a row without a picture can be traced to the failed
    // fetch and not to an empty URL.
    registry().replaceStore(
        a, storeA,
        systems::SystemRegistryEntry{
            .address = a, .name = "Home", .avatarUrl = "https://img.example/home.png"});
    registry().replaceStore(
        b, storeB,
        systems::SystemRegistryEntry{
            .address = b, .name = "Other", .avatarUrl = "https://img.example/gone.png"});
    SystemSwitcherChip* chip = chipIn(0);
    auto* shown = chip->findChild<widgets::SystemChip*>();
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(spinUntil([&] {
        // Looked up again on each pass, so a SystemChip that was rebuilt in the meantime is not
        // read through an old pointer.
        shown = chip->findChild<widgets::SystemChip*>();
        return shown && shown->showsPicture();
    }));
    chip->tap();
    ASSERT_TRUE(spinUntil([&] { return chip->overlay() != nullptr; }));
    SwitcherSystemList* list = chip->overlay()->list();
    ASSERT_TRUE(spinUntil([&] { return list->rows().size() == 2; }));
    ASSERT_TRUE(spinUntil([&] { return list->rows()[0]->showsPicture(); }));
    // There is no condition to wait for when nothing should happen, so the event loop gets 50
    // rounds in which a wrong picture could still turn up.
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    EXPECT_FALSE(list->rows()[1]->showsPicture());
}

TEST_F(SwitcherTest, MainChipOpensTheDropdownWhoseRowsSwitchAndWhoseSearchNarrows) {
    SystemSwitcherChip* chip = chipIn(0);
    chip->tap();
    ASSERT_TRUE(spinUntil([&] { return chip->overlay() != nullptr; }));
    SystemSwitcherOverlay* overlay = chip->overlay();
    ASSERT_TRUE(spinUntil([&] { return overlay->list()->rows().size() == 2; }));
    EXPECT_EQ(listedNames(overlay->list()), (std::vector<std::string>{"Home", "Other"}));
    EXPECT_EQ(overlay->searchField()->placeholderText(), QStringLiteral("Switch system\u2026"));
    // On a 900 wide window the panel is 320 wide, 6 under the chip.
    EXPECT_EQ(overlay->panel()->width(), 320);

    // Upper case finds Other, so the match ignores case, while the state keeps the query as it was
    // typed.
    QTest::keyClicks(overlay->searchField(), "OTH");
    ASSERT_TRUE(spinUntil([&] { return overlay->list()->listed().size() == 1; }));
    EXPECT_EQ(container->read(switcherControllerProvider).query, "OTH");
    // Adds to what is in the field: OTHzz matches neither system, and the list shows its message
    // instead of rows.
    QTest::keyClicks(overlay->searchField(), "zz");
    ASSERT_TRUE(spinUntil([&] { return overlay->list()->findChild<QLabel*>("switcherNoMatch"); }));
    EXPECT_EQ(overlay->list()->findChild<QLabel*>("switcherNoMatch")->text(),
              QStringLiteral("No systems match"));

    overlay->searchField()->clear();
    // QLineEdit::clear() sends textChanged but not textEdited, so the query is cleared in the
    // state as well before the full list is expected.
    setState([](SwitcherState& s) { s.query.clear(); });
    ASSERT_TRUE(spinUntil([&] { return overlay->list()->rows().size() == 2; }));
    // The click lands in the middle of the second row, which is Other; it must both switch the
    // active system and close the dropdown.
    QTest::mouseClick(overlay->list()->rows()[1], Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return registry().activeAddress() == b; }));
    EXPECT_TRUE(spinUntil([&] { return chip->overlay() == nullptr; }));
    EXPECT_EQ(mode(), SwitcherMode::Collapsed);

    // Escape and a second tap both collapse.
    chip->tap();
    ASSERT_TRUE(spinUntil([&] { return chip->overlay() != nullptr; }));
    QTest::keyClick(chip->overlay()->searchField(), Qt::Key_Escape);
    EXPECT_TRUE(spinUntil([&] { return mode() == SwitcherMode::Collapsed; }));
    chip->tap();
    // The second tap follows at once and the mode is read without waiting, so the collapse has to
    // take effect within tap() itself.
    chip->tap();
    EXPECT_EQ(mode(), SwitcherMode::Collapsed);
}

// A copy of a system goes by the same name: each row then carries, after the name, the start of
// its own id, so the two rows read differently; a system whose name no other shares stays plain.
TEST_F(SwitcherTest, SystemsOfOneNameAreToldApartByTheStartOfTheirIds) {
    // Gives b the name a already has; the stores stay separate, so just the ids tell the two
    // systems apart.
    registry().replaceStore(b, storeB, systems::SystemRegistryEntry{.address = b, .name = "Home"});
    SystemSwitcherChip* chip = chipIn(0);
    chip->tap();
    ASSERT_TRUE(spinUntil([&] { return chip->overlay() != nullptr; }));
    SwitcherSystemList* list = chip->overlay()->list();
    // Reads the labels from the current rows on each call, because the list may replace its rows
    // when the registry changes.
    const auto shownNames = [&] {
        std::vector<QString> names;
        for (SystemSwitcherRow* row : list->rows()) {
            names.push_back(row->findChild<QLabel*>(QStringLiteral("switcherRowName"))->text());
        }
        return names;
    };
    ASSERT_TRUE(spinUntil([&] { return list->rows().size() == 2; }));
    const std::vector<QString> names = shownNames();
    ASSERT_EQ(names.size(), 2u);
    // The rule that matters, checked before the exact form: two systems must never read the same.
    EXPECT_NE(names[0], names[1]);
    // The first four hex digits of the id. For an id that starts with 3fa9, the row has to start
    // with "Home (3fa9".
    const auto startOf = [](const willow::WillowAddress& address) {
        return QString::fromStdString(address.namespace_hex().substr(0, 4));
    };
    EXPECT_TRUE(names[0].startsWith(QStringLiteral("Home (") + startOf(a)))
        << names[0].toStdString();
    EXPECT_TRUE(names[1].startsWith(QStringLiteral("Home (") + startOf(b)))
        << names[1].toStdString();
    // With the start and the closing bracket checked apart, more than four digits may stand
    // between the brackets, as two ids with a common start would need.
    EXPECT_TRUE(names[1].endsWith(QLatin1Char(')')));
    // The stored names stay as they were.
    EXPECT_EQ(registry().entryFor(b)->name, "Home");

    // Once the copy has a name of its own, both rows show their names alone.
    registry().replaceStore(b, storeB, systems::SystemRegistryEntry{.address = b, .name = "Homes"});
    // The rows follow the registry on a later turn of the event loop. Comparing the whole list
    // also proves that the brackets are gone from both names.
    ASSERT_TRUE(spinUntil([&] {
        const auto now = shownNames();
        return now == std::vector<QString>{QStringLiteral("Home"), QStringLiteral("Homes")};
    }));
}

// The chip over the deck names the open system as the switcher's list does: with a copy of it
// registered, the chip carries the start of the open one's id too, so the two read differently
// there as well.
TEST_F(SwitcherTest, TheChipTellsACopyApartAsTheListDoes) {
    SystemSwitcherChip* chip = chipIn(0);
    // Gives an empty string while the chip is not a SystemChip, so the waits below go on instead
    // of reading through null.
    const auto chipName = [&] {
        auto* shown = qobject_cast<widgets::SystemChip*>(chip->chip());
        return shown != nullptr ? shown->shownName() : QString();
    };
    ASSERT_TRUE(spinUntil([&] { return chipName() == QStringLiteral("Home"); }));

    // Here b is registered under the name of a, the system that is open, which must change the
    // chip without anyone touching it.
    registry().replaceStore(b, storeB, systems::SystemRegistryEntry{.address = b, .name = "Home"});
    const QString startOfA = QString::fromStdString(a.namespace_hex().substr(0, 4));
    ASSERT_TRUE(spinUntil([&] { return chipName().startsWith("Home (" + startOfA); }))
        << chipName().toStdString();
    chip->tap();
    ASSERT_TRUE(spinUntil([&] { return chip->overlay() != nullptr; }));
    SwitcherSystemList* list = chip->overlay()->list();
    ASSERT_TRUE(spinUntil([&] { return list->rows().size() == 2; }));
    // The first row is a, the open system, so its text and the chip's must be the same string, not
    // merely alike.
    EXPECT_EQ(list->rows()[0]->findChild<QLabel*>(QStringLiteral("switcherRowName"))->text(),
              chipName());
    chip->tap();

    // Open the copy: the chip follows it, with its own id.
    registry().setActive(b);
    const QString startOfB = QString::fromStdString(b.namespace_hex().substr(0, 4));
    // The active system has changed from a to b, so the digits in the chip must now be those of b,
    // though the name is the same.
    EXPECT_TRUE(spinUntil([&] { return chipName().startsWith("Home (" + startOfB); }))
        << chipName().toStdString();
}

// A name longer than the room for it is cut with an ellipsis, in the chip over the deck and in
// the switcher's rows, and never pushes a row's count, kind icon or remove button out of the
// panel at 900x600; the filter rows show their chips whole.
TEST_F(SwitcherTest, ALongNameIsCutWithAnEllipsisAndTheRowsKeepTheirPieces) {
    window->resize(900, 600);
    // Without a space in it, the name can be broken only inside the word, which is the hardest
    // case for wrapping and cutting.
    const std::string longName = "PebbleLakeshoreMarshToriibrookWillowmereSaltHollowCrossing";
    registry().replaceStore(a, storeA,
                            systems::SystemRegistryEntry{.address = a, .name = longName});
    SystemSwitcherChip* chip = chipIn(0);
    auto* shown = qobject_cast<widgets::SystemChip*>(chip->chip());
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(spinUntil([&] { return shown->shownName() == QString::fromStdString(longName); }));
    const std::vector<QString> lines = shown->nameLines();
    // Two lines are the most the chip gives a name, and what does not fit ends the second one.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines.back().endsWith(QChar(0x2026))) << lines.back().toStdString();

    chip->tap();
    ASSERT_TRUE(spinUntil([&] { return chip->overlay() != nullptr; }));
    SystemSwitcherOverlay* overlay = chip->overlay();
    ASSERT_TRUE(spinUntil([&] { return overlay->list()->rows().size() == 2; }));
    // Lets pending layout work run first; the positions measured below would otherwise be those
    // from before the layout.
    QApplication::processEvents();
    const QRect panel = overlay->panel()->rect();
    for (SystemSwitcherRow* row : overlay->list()->rows()) {
        auto* name = row->findChild<widgets::ElidedLabel*>(QStringLiteral("switcherRowName"));
        auto* subtitle =
            row->findChild<widgets::ElidedLabel*>(QStringLiteral("switcherRowSubtitle"));
        ASSERT_NE(name, nullptr);
        ASSERT_NE(subtitle, nullptr);
        // The pieces to the right of and below the name are the ones a name that refused to shrink
        // would push out.
        for (QWidget* piece : {static_cast<QWidget*>(subtitle),
                               row->findChild<QWidget*>(QStringLiteral("switcherRowKind")),
                               row->findChild<QWidget*>(QStringLiteral("deleteSystemButton"))}) {
            ASSERT_NE(piece, nullptr);
            // Positions are relative to the parent, so each piece is mapped into the panel first.
            // contains() then demands the full rectangle, and a piece cut at the edge fails.
            const QRect at(piece->mapTo(overlay->panel(), QPoint(0, 0)), piece->size());
            EXPECT_TRUE(panel.contains(at)) << piece->objectName().toStdString();
        }
        // The shown lines joined again must give the full text, which proves that the subtitle
        // itself was not shortened.
        EXPECT_EQ(subtitle->shownLines().join(QLatin1Char(' ')), subtitle->text());
        // The other row has a short name that fits, so an ellipsis is expected only in the row
        // with the long one.
        if (name->text() == QString::fromStdString(longName)) {
            ASSERT_FALSE(name->shownLines().isEmpty());
            EXPECT_TRUE(name->shownLines().back().endsWith(QChar(0x2026)));
        }
    }
    for (const char* filters : {"identityChipRowScroll", "systemKindFilterRowScroll"}) {
        auto* scroll = overlay->panel()->findChild<QScrollArea*>(QString::fromLatin1(filters));
        ASSERT_NE(scroll, nullptr) << filters;
        // A viewport lower than its content would cut the chips at the bottom, so it must be at
        // least as high as the content asks for.
        EXPECT_GE(scroll->viewport()->height(), scroll->widget()->sizeHint().height()) << filters;
    }
}

// Undoing a step that moved a member from one system into another gives both systems their
// members back, and the switcher's counts follow what the systems hold.
TEST_F(SwitcherTest, MemberCountsFollowAnUndoneMove) {
    storeB->upsertNode(node("b1", NodeType::Member, R"({"name":"Bee"})"));
    systems::SyncScope scope =
        container->notifier(systems::syncNotifierProvider).scopeFor(std::nullopt);
    // The lambda captures by reference, and its coroutine reads those captures after each
    // suspension. That works because runTask() finishes the task while moveBee and `scope` are
    // still alive.
    const auto moveBee = [&]() -> QCoro::Task<void> {
        storeA->upsertNode(node("a9", NodeType::Member, R"({"name":"Bee"})"));
        // The move is an insert into one store and a delete from the other, so undoing it must
        // reverse both.
        storeB->deleteNode("b1");
        auto savingA = scope.saveStore(storeA, a);
        co_await std::move(savingA);
        // Both systems are saved inside the recorded step, in turn, so the step covers the two
        // addresses passed to recordUndoStep().
        auto savingB = scope.saveStore(storeB, b);
        co_await std::move(savingB);
    };
    runTask(history::recordUndoStep<void>(moveBee, {a, b}, "move member", scope.ref()));

    SystemSwitcherChip* chip = chipIn(0);
    chip->tap();
    ASSERT_TRUE(spinUntil([&] { return chip->overlay() != nullptr; }));
    const auto counts = [&] {
        std::vector<QString> shown;
        for (SystemSwitcherRow* row : chip->overlay()->list()->rows()) {
            shown.push_back(row->subtitle());
        }
        return shown;
    };
    // After the move Bee counts in Home and no longer in Other. Both rows are compared at once, so
    // a moment when just one has caught up does not pass.
    ASSERT_TRUE(spinUntil([&] {
        return counts() == std::vector<QString>{QStringLiteral("1 mem"), QStringLiteral("0 mem")};
    })) << counts().size();

    (void)tambrel::testing::runTask(stack()->undo());
    // The registry is asked for its stores anew, because undo may have put other store objects in
    // place of storeA and storeB.
    EXPECT_EQ(systems::liveMemberCount(*registry().storeFor(a)), 0);
    EXPECT_EQ(systems::liveMemberCount(*registry().storeFor(b)), 1);
    EXPECT_TRUE(spinUntil([&] {
        // Tested first because counts() reads through the overlay, which is null while the
        // dropdown is closed.
        return chip->overlay() != nullptr &&
               counts() == std::vector<QString>{QStringLiteral("0 mem"), QStringLiteral("1 mem")};
    }));
}

// Every stored system is listed from the start: one the start has not loaded yet has a row
// marked as loading, under its stored name, which becomes its own row once it has loaded.
TEST_F(SwitcherTest, StoredSystemsStillLoadingAreListedAndMarked) {
    const systems::WillowAddress c = history::testing::address(0x30);
    systems::SystemRegistryEntry third;
    third.address = c;
    third.name = "Third";
    // The count is already known from the entry, yet the loading row below shows just the name and
    // the mark.
    third.memberCount = 4;
    registry().announceLoading({third});
    // Listeners are told by an explicit call after the announcement. The chip is made later still,
    // so the list finds the third system loading from the start.
    registry().notifyListeners();
    SystemSwitcherChip* chip = chipIn(0);
    chip->tap();
    ASSERT_TRUE(spinUntil([&] { return chip->overlay() != nullptr; }));
    SwitcherSystemList* list = chip->overlay()->list();
    const auto loadingRows = [&] {
        std::vector<QString> texts;
        for (auto* row : list->findChildren<QLabel*>(QStringLiteral("switcherLoadingRow"))) {
            // A label that has been hidden can still be a child of the list, so hidden ones do not
            // count as loading rows.
            if (!row->isHidden()) texts.push_back(row->text());
        }
        return texts;
    };
    ASSERT_TRUE(spinUntil([&] {
        // The two loaded systems have real rows while the third has just its label, so it must not
        // be counted among rows().
        return list->rows().size() == 2 &&
               loadingRows() == std::vector<QString>{QStringLiteral("Third \u00b7 loading\u2026")};
    }));

    // Loading c has to turn the label into a row: three rows and no loading label in the same
    // pass.
    load(c, systems::testing::storeWith(R"({"username":"Third"})"));
    ASSERT_TRUE(spinUntil([&] { return list->rows().size() == 3 && loadingRows().empty(); }));
    const std::vector<willow::WillowAddress> listed = list->listed();
    // Exactly one: the system is neither lost nor listed twice when it passes from loading to
    // loaded.
    EXPECT_EQ(std::count(listed.begin(), listed.end(), c), 1);
    EXPECT_TRUE(registry().loadingEntries().empty());
}

TEST_F(SwitcherTest, OtherPanelsOpenThePaletteDrivenByTheKeyboard) {
    // Both chips share one container. The tap on `side` sets the mode, and the chip of panel 0 is
    // the one that shows the palette.
    SystemSwitcherChip* host = chipIn(0);
    SystemSwitcherChip* side = chipIn(1);
    side->tap();
    EXPECT_EQ(mode(), SwitcherMode::Palette);
    ASSERT_TRUE(spinUntil([&] { return host->palette() != nullptr; }));
    // The palette replaces the dropdown; the two are not open together.
    EXPECT_EQ(host->overlay(), nullptr);
    SwitcherPalette* palette = host->palette();
    // The chord stays the command palette's.
    for (auto* shortcut : palette->findChildren<QShortcut*>()) {
        // A second shortcut on the same keys would be ambiguous to Qt, and then neither of the two
        // would fire.
        EXPECT_NE(shortcut->key(), QKeySequence(Qt::CTRL | Qt::Key_K));
    }
    ASSERT_TRUE(spinUntil([&] { return palette->list()->listed().size() == 2; }));
    QLineEdit* field = palette->searchField();
    // The selection stops at the ends and does not wrap: Up at 0 stays 0, and two steps down in a
    // list of two give 1.
    QTest::keyClick(field, Qt::Key_Up);
    EXPECT_EQ(container->read(switcherControllerProvider).selection, 0);
    QTest::keyClick(field, Qt::Key_Down);
    QTest::keyClick(field, Qt::Key_Down);
    EXPECT_EQ(container->read(switcherControllerProvider).selection, 1);
    // Typing resets the selection.
    QTest::keyClicks(field, "o");
    EXPECT_EQ(container->read(switcherControllerProvider).selection, 0);
    // Both names contain an o, so the list still has two entries and Down has a place to go.
    QTest::keyClick(field, Qt::Key_Down);
    // With the modifier held, Return pins the chosen system and closes the palette; the active
    // system stays as it was.
    QTest::keyClick(field, Qt::Key_Return, Qt::MetaModifier);
    ASSERT_TRUE(spinUntil([&] { return mode() == SwitcherMode::Collapsed; }));
    ASSERT_EQ(pinned.size(), 1u);
    EXPECT_EQ(registry().activeAddress(), a);  // pinned, not switched

    side->tap();
    ASSERT_TRUE(spinUntil([&] { return host->palette() != nullptr; }));
    // The first palette closed with the collapse, so the old pointer must not be used again.
    palette = host->palette();
    QTest::keyClicks(palette->searchField(), "nothing like it");
    ASSERT_TRUE(spinUntil([&] { return palette->list()->listed().empty(); }));
    QTest::keyClick(palette->searchField(), Qt::Key_Return);  // nothing to open: stays
    // The same pointer as before proves that the palette stayed open and was not closed and opened
    // anew.
    EXPECT_EQ(host->palette(), palette);
    EXPECT_TRUE(palette->findChild<QLabel*>("switcherPaletteEmpty")->isVisible());
    // Leaving palette mode from elsewhere closes it without a second collapse.
    setState([](SwitcherState& s) {
        s.mode = SwitcherMode::Panel;
        s.query.clear();
    });
    EXPECT_TRUE(spinUntil([&] { return host->palette() == nullptr; }));
    // The mode set from outside has to survive the closing of the palette; a collapse on the way
    // out would overwrite it.
    EXPECT_EQ(mode(), SwitcherMode::Panel);
}

TEST_F(SwitcherTest, IdentityChipsCreateSelectAndFilter) {
    SystemSwitcherChip* chip = chipIn(0);
    chip->tap();
    ASSERT_TRUE(spinUntil([&] { return chip->overlay() != nullptr; }));
    QWidget* panel = chip->overlay()->panel();
    ASSERT_TRUE(spinUntil([&] { return panel->findChild<QPushButton*>("createIdentityChip"); }));
    // With no identity to filter by, the chip that lifts the filter is not offered.
    EXPECT_EQ(panel->findChild<QPushButton*>("allIdentitiesChip"), nullptr);

    // A blank name creates nothing.
    click(panel, "createIdentityChip");
    QDialog* prompt = dialog("nameIdentityDialog");
    ASSERT_NE(prompt, nullptr);
    // Three spaces are not an empty text, so the name has to be trimmed before it is tested.
    QTest::keyClicks(prompt->findChild<QLineEdit*>("nameIdentityDialogField"), "   ");
    click(prompt, "nameIdentityDialogConfirm");
    ASSERT_TRUE(spinUntil([&] { return !window->findChild<QDialog*>("nameIdentityDialog"); }));
    // Creation could still be waiting in the event loop after the dialog has gone, so it gets its
    // chance to run before the list is expected to be empty.
    tambrel::testing::drainEvents();
    EXPECT_TRUE(identities().listIdentities().empty());

    click(panel, "createIdentityChip");
    prompt = dialog("nameIdentityDialog");
    ASSERT_NE(prompt, nullptr);
    // The spaces around the name must go while the one inside it stays. Return confirms this time,
    // where the attempt above used the button.
    QTest::keyClicks(prompt->findChild<QLineEdit*>("nameIdentityDialogField"), " Home side ");
    QTest::keyClick(prompt->findChild<QLineEdit*>("nameIdentityDialogField"), Qt::Key_Return);
    ASSERT_TRUE(spinUntil([&] { return identities().listIdentities().size() == 1; }));
    const keys::Identity made = identities().listIdentities()[0];
    EXPECT_EQ(made.label, "Home side");
    EXPECT_EQ(made.addresses, std::vector{a});  // the active system
    // A new identity becomes the active one without a further choice.
    EXPECT_EQ(identities().document().activeId, made.id);

    // The identity filter is on and the identity holds only Home.
    ASSERT_TRUE(spinUntil([&] { return chip->overlay()->list()->listed().size() == 1; }));
    ASSERT_TRUE(spinUntil([&] { return panel->findChild<QPushButton*>("allIdentitiesChip"); }));
    EXPECT_TRUE(panel->findChild<QPushButton*>("identityChip")->isChecked());
    click(panel, "allIdentitiesChip");
    ASSERT_TRUE(spinUntil([&] { return chip->overlay()->list()->listed().size() == 2; }));
    // Showing all systems lifts the filter but leaves the identity active, so the two are kept
    // apart in the state and in the registry.
    EXPECT_FALSE(container->read(switcherControllerProvider).flag);
    EXPECT_EQ(identities().document().activeId, made.id);

    // The roster is one tap away.
    click(panel, "identityRosterChip");
    EXPECT_TRUE(spinUntil([&] { return mode() == SwitcherMode::Collapsed; }));
    // Saves run in the background; waiting for them keeps one from finishing after the fixture has
    // been torn down.
    runTask(identities().savesSettled());
}

// Each piece wears the icon that says what it does: creating an identity adds a person,
// unbinding breaks the link, a system without a passkey shows an open lock rather than a dimmed
// closed one, and creating a system is a plus in a circle.
TEST_F(SwitcherTest, SwitcherPiecesWearTheIconsOfWhatTheyDo) {
    const QColor ink = QColor::fromRgba(widgets::currentThemeLook().textPrimary);
    // QIcon has no comparison for equal looks, so both icons are rendered at one size and their
    // pixels compared.
    const auto same = [](const QIcon& shown, const QIcon& expected, int size) {
        return shown.pixmap(size).toImage() == expected.pixmap(size).toImage();
    };
    SystemSwitcherChip* chip = chipIn(0);
    chip->tap();
    ASSERT_TRUE(spinUntil([&] { return chip->overlay() != nullptr; }));
    QWidget* panel = chip->overlay()->panel();
    QPushButton* create = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        create = panel->findChild<QPushButton*>("createIdentityChip");
        return create != nullptr;
    }));
    EXPECT_TRUE(same(create->icon(), widgets::icon(widgets::IconKind::PersonAdd, ink, 16), 16));
    // The unlike pair shows that the comparison can fail, which two blank pixmaps, for instance,
    // would not.
    EXPECT_FALSE(same(create->icon(), widgets::icon(widgets::IconKind::Add, ink, 16), 16));

    // Made in the registry directly, which the open panel has to notice and answer with a chip.
    identities().createIdentity("Us", {a});
    QPushButton* identityChip = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        identityChip = panel->findChild<QPushButton*>("identityChip");
        return identityChip != nullptr && identityChip->isVisible();
    }));
    // The menu with the unbinding action opens on the right button; the left one selects the
    // identity.
    QTest::mouseClick(identityChip, Qt::RightButton);
    QMenu* menu = nullptr;
    ASSERT_TRUE(spinUntil([&] {
        menu = panel->findChild<QMenu*>("identityMenu");
        return menu != nullptr;
    }));
    QAction* unbind = nullptr;
    for (QAction* action : menu->actions()) {
        // Found by its data and not by its text, so a change of wording does not break the test.
        if (action->data().toString().startsWith(QStringLiteral("unbind:"))) unbind = action;
    }
    ASSERT_NE(unbind, nullptr);
    EXPECT_TRUE(same(unbind->icon(), widgets::icon(widgets::IconKind::LinkOff, ink, 20), 20));
    menu->close();
    // Waits until the menu is gone, so that no popup is left to take the input or stay behind as a
    // child of the panel.
    ASSERT_TRUE(spinUntil([&] { return panel->findChild<QMenu*>("identityMenu") == nullptr; }));

    auto* badge = new SystemLockBadge(*container, a, window.get());
    // value(0) gives null for an empty list, where indexing would be out of bounds, so the
    // assertion below can report a missing label.
    auto* icon = badge->findChildren<QLabel*>().value(0);
    ASSERT_NE(icon, nullptr);
    const QColor dim = QColor::fromRgba(widgets::currentThemeLook().textTertiary);
    // The expected icon is drawn at the badge's own pixel ratio; at another ratio the two images
    // would differ in size and never be equal.
    EXPECT_EQ(icon->pixmap().toImage(),
              widgets::iconPixmap(widgets::IconKind::LockOpen, dim, 14, badge->devicePixelRatioF())
                  .toImage());

    // Lives on the stack with the window as its parent. It is destroyed first, at the end of the
    // test, and takes itself off the window's list of children.
    CreateSystemRow newSystem(QStringLiteral("system"), {}, window.get());
    auto* plus = newSystem.findChildren<QLabel*>().value(0);
    ASSERT_NE(plus, nullptr);
    EXPECT_EQ(plus->pixmap().toImage(), widgets::iconPixmap(widgets::IconKind::AddCircle, ink, 20,
                                                            newSystem.devicePixelRatioF())
                                            .toImage());
    runTask(identities().savesSettled());
}

TEST_F(SwitcherTest, KindChipsFilterAndAreStored) {
    SystemSwitcherChip* chip = chipIn(0);
    // Registered after the chip was made but before the dropdown opens, so the panel builds its
    // filter chips with one remoteSocial system present.
    registry().replaceStore(
        b, storeB,
        systems::SystemRegistryEntry{
            .address = b, .name = "Other", .kind = graph::SystemKind::RemoteSocial});
    chip->tap();
    ASSERT_TRUE(spinUntil([&] { return chip->overlay() != nullptr; }));
    QWidget* panel = chip->overlay()->panel();
    ASSERT_TRUE(spinUntil([&] { return panel->findChild<QPushButton*>("kindChip_remoteSocial"); }));
    // No system here is of that kind, so no chip is offered for it.
    EXPECT_EQ(panel->findChild<QPushButton*>("kindChip_touhouGen"), nullptr);
    click(panel, "kindChip_remoteSocial");
    ASSERT_TRUE(spinUntil([&] { return chip->overlay()->list()->listed() == std::vector{b}; }));
    // The list narrows and the choice is stored separately, so the stored value has a wait of its
    // own.
    EXPECT_TRUE(spinUntil([&] {
        return prefs.get()->getStringList("switcher_kind_filter") ==
               std::vector<std::string>{"remoteSocial"};
    }));
    // A second click on the same chip takes the kind out again, and an empty filter means that
    // both systems are listed.
    click(panel, "kindChip_remoteSocial");
    ASSERT_TRUE(spinUntil([&] { return chip->overlay()->list()->listed().size() == 2; }));
    EXPECT_TRUE(spinUntil([&] {
        return prefs.get()->getStringList("switcher_kind_filter") == std::vector<std::string>{};
    }));
}

// A filter the disk would not take still applies, and the person is told it is not remembered.
TEST_F(SwitcherTest, KindFilterThatCannotBeStoredSaysSo) {
    // The host must exist before the click, since the message needs a place to appear.
    widgets::SnackBarHost snacks(window.get(), clock);
    SystemSwitcherChip* chip = chipIn(0);
    registry().replaceStore(
        b, storeB,
        systems::SystemRegistryEntry{
            .address = b, .name = "Other", .kind = graph::SystemKind::RemoteSocial});
    chip->tap();
    ASSERT_TRUE(spinUntil([&] { return chip->overlay() != nullptr; }));
    QWidget* panel = chip->overlay()->panel();
    ASSERT_TRUE(spinUntil([&] { return panel->findChild<QPushButton*>("kindChip_remoteSocial"); }));
    // Writes are refused only now, after the panel has been built, so the click below is the write
    // that fails.
    prefs.refuseWrites();
    click(panel, "kindChip_remoteSocial");
    // The list narrows even though the write fails, so the filter must not depend on the outcome
    // of the save.
    ASSERT_TRUE(spinUntil([&] { return chip->overlay()->list()->listed() == std::vector{b}; }));
    ASSERT_TRUE(spinUntil([&] { return snacks.current() != nullptr; }));
    EXPECT_EQ(snacks.current()->definition().text,
              QStringLiteral("This filter could not be saved, so it applies only until Tambrel "
                             "closes. Choose it again to retry."));
    prefs.refuseWrites(false);
}

// The stored filter is applied at start, unless the user changed the filter before it was read.
TEST_F(SwitcherTest, StoredKindFilterYieldsToTheUsersChange) {
    // Two rounds: with the stored value alone the filter ends as touhouGen; with a change by the
    // user it ends as userOwned, although touhouGen was stored first.
    for (bool userChanges : {false, true}) {
        SCOPED_TRACE(userChanges);
        EXPECT_TRUE(tambrel::testing::runTask(prefs.get()->setStringList(
            "switcher_kind_filter", std::vector<std::string>{"touhouGen"})));
        // Drops the controller that earlier reads may have made, so the next one is built anew and
        // reads the stored filter.
        container->invalidate(switcherControllerProvider);
        auto& controller = container->notifier(switcherControllerProvider);
        if (userChanges) {
            EXPECT_TRUE(tambrel::testing::runTask(
                saveSwitcherKindFilter(controller, std::vector<std::string>{"userOwned"})));
        }
        // Lets the stored value arrive. In the second round this comes after the user's change,
        // which it must not overwrite.
        tambrel::testing::drainEvents();
        EXPECT_EQ(container->read(switcherControllerProvider).kindFilter,
                  std::vector<std::string>{userChanges ? "userOwned" : "touhouGen"});
    }
}

TEST_F(SwitcherTest, DroppingOneRowOnAnotherMergesIntoTheTarget) {
    // Two members in Other and one in Home. The two Cees have the same pkUuid but for its case, u1
    // and U1, and have to be taken for one.
    storeB->upsertNode(node("b1", NodeType::Member, R"({"name":"Bee"})"));
    storeB->upsertNode(node("b2", NodeType::Member, R"({"name":"Cee","pkUuid":"u1"})"));
    storeA->upsertNode(node("a1", NodeType::Member, R"({"name":"Cee","pkUuid":"U1"})"));
    SystemSwitcherChip* chip = chipIn(0);
    chip->tap();
    ASSERT_TRUE(spinUntil(
        [&] { return chip->overlay() != nullptr && chip->overlay()->list()->rows().size() == 2; }));
    auto rows = chip->overlay()->list()->rows();
    SystemSwitcherRow* home = rows[0];
    SystemSwitcherRow* other = rows[1];
    // The same data a real drag would carry. Sending the events by hand avoids QDrag's own loop,
    // which would block the test.
    std::unique_ptr<QMimeData> data(other->dragData());
    QDragEnterEvent enter(QPoint(10, 10), Qt::MoveAction, data.get(), Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(home, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(home, &drop);

    QDialog* ask = dialog("mergeSystemDialog");
    ASSERT_NE(ask, nullptr);
    // The dropdown has closed by the time the question shows, so rows[] must not be used from here
    // on.
    EXPECT_EQ(mode(), SwitcherMode::Collapsed);
    EXPECT_EQ(ask->findChild<QLabel*>("mergeSystemDialogTitle")->text(),
              QStringLiteral("Merge Other into Home?"));
    // The question counts the members of the source, two, although one of them will turn out to be
    // in Home already.
    EXPECT_EQ(ask->findChild<QLabel*>("mergeSystemDialogText")->text(),
              QStringLiteral("2 members from Other will be added to Home. Nothing in Home is "
                             "removed or overwritten."));
    click(ask, "mergeSystemDialogConfirm");

    QDialog* offer = dialog("removeMergedDialog");
    ASSERT_NE(offer, nullptr);
    auto merged = registry().storeFor(a);
    // The merge registers a new store for Home and does not change storeA in place.
    ASSERT_NE(merged, storeA);
    // Bee joined; the two Cees are one PluralKit member.
    EXPECT_EQ(systems::liveMemberCount(*merged), 2);
    // The count in the registry entry has to follow the merged store, since the rows show that
    // number.
    EXPECT_EQ(registry().entryFor(a)->memberCount, 2);
    ASSERT_FALSE(files.saves.empty());
    EXPECT_EQ(files.saves.back().address, a);
    // What was saved is the very store that is now registered, so disk and registry hold the same
    // merge.
    EXPECT_EQ(files.saves.back().store, merged.get());
    click(offer, "removeMergedDialogCancel");  // KEEP IT
    ASSERT_TRUE(spinUntil([&] { return !window->findChild<QDialog*>("removeMergedDialog"); }));
    // Declining the offer keeps the source registered with both of its members; the merge copies
    // them and does not move them.
    EXPECT_TRUE(registry().hasStore(b));
    EXPECT_EQ(systems::liveMemberCount(*storeB), 2);
}

TEST_F(SwitcherTest, FailedMergeLeavesBothSystems) {
    storeB->upsertNode(node("b1", NodeType::Member, R"({"name":"Bee"})"));
    // The next save fails, and in this test that is the one made by the merge.
    files.failNext = true;
    QWidget* host = window.get();
    bool done = false;
    // The lambda has no captures, since it is a temporary and its coroutine would outlive them.
    // What it needs comes in as parameters, which the coroutine keeps; the references point to
    // objects that live to the end of the test.
    [](QWidget* w, state::Container& c, willow::WillowAddress s, willow::WillowAddress t,
       bool& flag) -> QCoro::Task<void> {
        QCoro::Task<void> merging = mergeSystemFromSwitcher(w, c, s, t);
        co_await std::move(merging);
        flag = true;
    }(host, *container, b, a, done);
    QDialog* ask = dialog("mergeSystemDialog");
    ASSERT_NE(ask, nullptr);
    click(ask, "mergeSystemDialogConfirm");
    // Waits for the whole flow, so the missing removal dialog below means it was never offered and
    // not that it is still to come.
    ASSERT_TRUE(spinUntil([&] { return done; }));
    EXPECT_EQ(window->findChild<QDialog*>("removeMergedDialog"), nullptr);  // no removal offer
    // The same store objects must still be registered, and Home must still be empty, so a failed
    // save leaves no half-made merge behind.
    EXPECT_EQ(registry().storeFor(a), storeA);
    EXPECT_EQ(registry().storeFor(b), storeB);
    EXPECT_EQ(registry().activeAddress(), a);
    EXPECT_EQ(systems::liveMemberCount(*storeA), 0);
}

// A large system takes longer than a frame to free: the target's store from before the merge,
// once nothing holds it, goes beside the event loop rather than on it.
// Every text of the merge, from the question to the offer to remove the merged system, is the
// translator's to word.
TEST_F(SwitcherTest, MergeTextsGoThroughTheTranslator) {
    // Turns the merge's own texts into upper case, so a text that did not pass through the
    // translator stands out.
    class Shouting final : public QTranslator {
    public:
        QString translate(const char* context, const char* source, const char*,
                          int) const override {
            // An empty result tells Qt that there is no translation here, and the source text is
            // used for every other context.
            if (QByteArrayView(context) != "SystemMerge") return {};
            return QString::fromUtf8(source).toUpper();
        }
        // A translator without loaded data calls itself empty by default, and installTranslator()
        // would then return false.
        bool isEmpty() const override { return false; }
    };
    Shouting shouting;
    ASSERT_TRUE(QCoreApplication::installTranslator(&shouting));
    widgets::SnackBarHost snacks(window.get(), clock);
    storeB->upsertNode(node("b1", NodeType::Member, R"({"name":"Bee"})"));
    bool done = false;
    [](QWidget* w, state::Container& c, willow::WillowAddress s, willow::WillowAddress t,
       bool& flag) -> QCoro::Task<void> {
        QCoro::Task<void> merging = mergeSystemFromSwitcher(w, c, s, t);
        co_await std::move(merging);
        flag = true;
    }(window.get(), *container, b, a, done);

    QDialog* ask = dialog("mergeSystemDialog");
    ASSERT_NE(ask, nullptr);
    // The system names keep their case, which shows that they are put into the text after it has
    // been translated.
    EXPECT_EQ(ask->findChild<QLabel*>("mergeSystemDialogTitle")->text(),
              QStringLiteral("MERGE Other INTO Home?"));
    EXPECT_EQ(ask->findChild<QLabel*>("mergeSystemDialogText")->text(),
              QStringLiteral("1 MEMBER FROM Other WILL BE ADDED TO Home. NOTHING IN Home IS "
                             "REMOVED OR OVERWRITTEN."));
    click(ask, "mergeSystemDialogConfirm");
    QDialog* offer = dialog("removeMergedDialog");
    ASSERT_NE(offer, nullptr);
    EXPECT_EQ(offer->findChild<QLabel*>("removeMergedDialogTitle")->text(),
              QStringLiteral("REMOVE Other?"));
    EXPECT_TRUE(offer->findChild<QLabel*>("removeMergedDialogText")
                    ->text()
                    .startsWith(QStringLiteral("ITS CONTENTS ARE NOW IN Home. REMOVING Other ")));
    // The result is announced while the removal question is still open, so it does not wait for
    // the answer.
    ASSERT_NE(snacks.current(), nullptr);
    EXPECT_EQ(snacks.current()->definition().text,
              QStringLiteral("MERGED Other INTO Home \u2014 1 MEMBER ADDED."));
    click(offer, "removeMergedDialogCancel");
    ASSERT_TRUE(spinUntil([&] { return done; }));
    // Later tests compare with the plain texts, so the translator must not stay installed.
    QCoreApplication::removeTranslator(&shouting);
}

TEST_F(SwitcherTest, MergedTargetsOldStoreIsFreedOffTheUiThread) {
    storeB->upsertNode(node("b1", NodeType::Member, R"({"name":"Bee"})"));
    // Holds the thread on which the old store was freed, null until then. It is shared with the
    // deleter and atomic because that may run on another thread.
    auto freedOn = std::make_shared<std::atomic<QThread*>>(nullptr);
    // Its address serves as the key; being static, it stays valid for as long as the store may
    // hold the value.
    static const int kWatch = 0;
    // The value goes with the store that holds it, so its deleter reports where the store was
    // destroyed.
    storeA->sideValues().put(&kWatch, std::shared_ptr<void>(new int(0), [freedOn](void* p) {
        freedOn->store(QThread::currentThread());
        delete static_cast<int*>(p);
    }));
    // Gives up the fixture's own hold on the store, which would otherwise keep it alive after the
    // merge.
    storeA.reset();
    bool done = false;
    [](QWidget* w, state::Container& c, willow::WillowAddress s, willow::WillowAddress t,
       bool& flag) -> QCoro::Task<void> {
        QCoro::Task<void> merging = mergeSystemFromSwitcher(w, c, s, t);
        co_await std::move(merging);
        flag = true;
    }(window.get(), *container, b, a, done);
    QDialog* ask = dialog("mergeSystemDialog");
    ASSERT_NE(ask, nullptr);
    click(ask, "mergeSystemDialogConfirm");
    QDialog* offer = dialog("removeMergedDialog");
    ASSERT_NE(offer, nullptr);
    click(offer, "removeMergedDialogCancel");  // KEEP IT
    ASSERT_TRUE(spinUntil([&] { return done; }));
    // Events are drained first because one of them may still have to hand the store to the pool;
    // after that the pool is waited for.
    tambrel::testing::drainEvents();
    QThreadPool::globalInstance()->waitForDone();
    // Null would also differ from the current thread and let the next check pass, so it has to be
    // ruled out first.
    ASSERT_NE(freedOn->load(), nullptr) << "the old store is still held";
    EXPECT_NE(freedOn->load(), QThread::currentThread());
    // Home had no members and gained Bee; the merged store is whole although the old one is gone.
    EXPECT_EQ(systems::liveMemberCount(*registry().storeFor(a)), 1);
}

TEST_F(SwitcherTest, GroupingChoiceFromARowsMenu) {
    // The text "1 system" checked further down depends on these plural forms.
    widgets::EnglishPlurals::install();  // as the application does at start
    SystemSwitcherChip* chip = chipIn(0);
    chip->tap();
    ASSERT_TRUE(spinUntil(
        [&] { return chip->overlay() != nullptr && chip->overlay()->list()->rows().size() == 2; }));
    SystemSwitcherRow* other = chip->overlay()->list()->rows()[1];
    // Emitted directly, which opens the menu as a right click would without depending on where the
    // pointer is.
    emit other->customContextMenuRequested(QPoint(5, 5));
    QMenu* menu = nullptr;
    // The assignment inside the condition is meant: it keeps the menu that was found and tests it
    // for null.
    ASSERT_TRUE(spinUntil([&] { return (menu = other->findChild<QMenu*>("switcherRowMenu")); }));
    menu->actions()[0]->trigger();
    QWidget* sheet = nullptr;
    ASSERT_TRUE(
        spinUntil([&] { return (sheet = window->findChild<QWidget*>("systemGroupSheet")); }));
    click(sheet, "createSystemGroupRow");
    QDialog* name = dialog("nameGroupDialog");
    ASSERT_NE(name, nullptr);
    // The dialog proposes the name of the system the menu was opened on, and confirming without
    // typing accepts it.
    EXPECT_EQ(name->findChild<QLineEdit*>("nameGroupDialogField")->text(), QStringLiteral("Other"));
    click(name, "nameGroupDialogConfirm");
    ASSERT_TRUE(spinUntil([&] { return identities().listIdentities().size() == 1; }));
    const auto group = identities().listIdentities()[0];
    EXPECT_EQ(group.label, "Other");
    // The group is made from the row's system, b, and not from the active one, a.
    EXPECT_EQ(group.addresses, std::vector{b});
    EXPECT_EQ(identities().document().activeId, group.id);

    // Choosing that group for Home adds Home to it.
    sheet = nullptr;
    runSystemGroupingChoice(window.get(), *container, a);
    ASSERT_TRUE(spinUntil([&] {
        // The first sheet may still be a child of the window after its use, so all are looked
        // through and a visible one is taken.
        for (QWidget* shown : window->findChildren<QWidget*>("systemGroupSheet")) {
            if (shown->isVisible()) sheet = shown;
        }
        return sheet != nullptr && sheet->isVisible();
    }));
    auto* row = sheet->findChild<QPushButton*>("systemGroupRow");
    ASSERT_NE(row, nullptr);
    // The group's name stands on the first line and its size on the second, here still without
    // Home.
    EXPECT_EQ(row->text(), QStringLiteral("Other\n1 system"));
    QTest::mouseClick(row, Qt::LeftButton);
    // The existing group has grown to two systems; picking its row must not create another.
    ASSERT_TRUE(spinUntil([&] { return identities().listIdentities()[0].addresses.size() == 2; }));
    runTask(identities().savesSettled());
}

TEST_F(SwitcherTest, RosterShowsTheActiveIdentitysMembers) {
    storeA->upsertNode(node("m1", NodeType::Member, R"({"name":"Ash","pronouns":"they"})"));
    storeB->upsertNode(node("m2", NodeType::Member, R"({"name":"Bo"})"));
    auto* screen = new IdentityRosterScreen(window.get());
    screen->resize(600, 700);
    screen->show();
    // Without an active identity the roster has nothing to combine and shows a notice. The title
    // checked below is the neutral one for the same reason.
    ASSERT_TRUE(spinUntil([&] { return screen->findChild<QLabel*>("rosterNoIdentity"); }));
    EXPECT_EQ(screen->titleText(), QStringLiteral("Combined roster"));

    identities().createIdentity("Us", {a, b});
    // One member from each system, so both stores have gone into the roster, which follows the new
    // identity without being opened again.
    ASSERT_TRUE(
        spinUntil([&] { return screen->findChildren<QWidget*>("rosterMemberRow").size() == 2; }));
    EXPECT_EQ(screen->titleText(), QStringLiteral("Us, roster"));
    auto headers = screen->findChildren<QLabel*>("rosterSystemName");
    ASSERT_EQ(headers.size(), 2);
    // Ash is the one member with pronouns, so the first such text to be found has to be Ash's.
    EXPECT_EQ(screen->findChild<widgets::EmojiAwareText*>("rosterMemberPronouns")->text(),
              QStringLiteral("they"));
    runTask(identities().savesSettled());
}

// A roster that cannot be built says why in words, not in the failure's technical text.
TEST_F(SwitcherTest, ARosterThatCannotBeBuiltSaysWhyInWords) {
    // Valid JSON with a number where the name should be text, which makes building the roster fail
    // on the data.
    storeA->upsertNode(node("m1", NodeType::Member, R"({"name":5})"));
    auto* screen = new IdentityRosterScreen(window.get());
    screen->resize(600, 700);
    screen->show();
    identities().createIdentity("Us", {a});
    ASSERT_TRUE(spinUntil([&] { return screen->findChild<QLabel*>("rosterError"); }));
    // The second line is the general message for people; neither the number nor the field that
    // caused the failure is named.
    EXPECT_EQ(screen->findChild<QLabel*>("rosterError")->text(),
              QStringLiteral("Could not build roster:\nSomething went wrong. Try again, and let "
                             "us know if it sticks."));
    runTask(identities().savesSettled());
}

// Answers every request with one PNG.
class OnePictureServer {
public:
    // Port 0 lets the system choose a free port, so test runs side by side do not collide; url()
    // reads the port back.
    explicit OnePictureServer(QByteArray body) : m_body(std::move(body)) {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            // One signal can stand for several waiting connections, so they are taken until none
            // is left.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                // Each connection has its own buffer, shared with the lambda so that it lives as
                // long as the connection does.
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    // A request may arrive in pieces. The blank line ends its headers, so nothing
                    // is answered before that has come in.
                    if (!buffer->contains("\r\n\r\n")) return;
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                                  QByteArray::number(m_body.size()) +
                                  "\r\nConnection: close\r\n\r\n" + m_body);
                    // Closes after the written bytes have gone out, as QTcpSocket waits for
                    // pending data here.
                    socket->disconnectFromHost();
                });
            }
        });
    }
    [[nodiscard]] std::string url() const {
        // The path does not matter, because every request gets the same picture.
        return "http://127.0.0.1:" + std::to_string(m_server.serverPort()) + "/a.png";
    }

private:
    QTcpServer m_server;
    QByteArray m_body;
};

TEST_F(SwitcherTest, RosterRowsShowThePictureAndClampLongTextsToTwoLines) {
    QImage green(8, 8, QImage::Format_ARGB32);
    green.fill(Qt::green);
    QByteArray png;
    QBuffer out(&png);
    out.open(QIODevice::WriteOnly);
    ASSERT_TRUE(green.save(&out, "PNG"));
    OnePictureServer server(png);
    // Forty words with spaces between them, 40 x 9 - 1 = 359 characters, far more than two lines
    // hold at the width set below.
    const QString longText = QString(QStringLiteral("Wanderer ")).repeated(40).trimmed();
    // The JSON is put together by hand, which works because the long text has no quotes or
    // backslashes to escape.
    storeA->upsertNode(node("m1", NodeType::Member,
                            R"({"name":")" + longText.toStdString() + R"(","pronouns":")" +
                                longText.toStdString() + R"(","avatarUrl":")" + server.url() +
                                R"("})"));
    storeB->upsertNode(node("m2", NodeType::Member, R"({"name":"bo"})"));
    auto* screen = new IdentityRosterScreen(window.get());
    screen->resize(400, 700);
    screen->show();
    identities().createIdentity("Us", {a, b});
    ASSERT_TRUE(
        spinUntil([&] { return screen->findChildren<QWidget*>("rosterMemberRow").size() == 2; }));
    const auto avatars = screen->findChildren<QWidget*>("rosterMemberAvatar");
    ASSERT_EQ(avatars.size(), 2);
    // The picture fills the circle inside the ring; without a link the initial stays.
    EXPECT_TRUE(spinUntil(
        [&] { return avatars[0]->grab().toImage().pixelColor(17, 17) == QColor(Qt::green); }));
    // Read after the first picture has arrived, so the second avatar had the same time to turn
    // green by mistake.
    EXPECT_NE(avatars[1]->grab().toImage().pixelColor(17, 17), QColor(Qt::green));
    for (const char* name : {"rosterMemberName", "rosterMemberPronouns"}) {
        SCOPED_TRACE(name);
        const auto* text = screen->findChild<widgets::EmojiAwareText*>(name);
        ASSERT_NE(text, nullptr);
        // Wraps at the width the text has on screen now, so the lines counted are those a person
        // sees.
        const QStringList lines = text->linesAt(text->width());
        ASSERT_EQ(lines.size(), 2);
        EXPECT_TRUE(lines.back().endsWith(QChar(0x2026)));
    }
    runTask(identities().savesSettled());
}

}  // namespace
}  // namespace tambrel::members::ui
