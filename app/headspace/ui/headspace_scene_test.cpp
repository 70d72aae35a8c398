/*
 * Drives the headspace scene through its real widgets: a test loads a system whose node holds a
 * JSON layout, presses buttons, menu items and dialogs found by object name, then checks the
 * scene, the stored node, the undo history or painted pixels. Edits gather in a pending layout on
 * the scene and reach the store when the arrangement is saved, so an editing test runs in the
 * order open, edit, check pending, save, read back. The scene answers partly through queued events
 * and coroutines, so the helpers drain the event queue after acting, and slower results are waited
 * for. Window, scene, store and container belong to the fixture and are shared by the helpers.
 */
#include "headspace/ui/headspace_scene.h"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtCore/QSemaphore>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>
#include <QtGui/QAccessible>
#include <QtGui/QPainter>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/shared_result.h"
#include "core/log.h"
#include "core/ui/container_lookup.h"
#include "core/ui/screen_registry.h"
#include "graph/graph_test_util.h"
#include "graph/json_value.h"
#include "headspace/ui/headspace_canvas.h"
#include "headspace/ui/headspace_card_overlay.h"
#include "headspace/ui/headspace_screens.h"
#include "headspace/ui/headspace_ui_test_support.h"
#include "images/image_store_providers.h"
#include "images/ui/picture_slot_field.h"
#include "journal/journal_queries.h"
#include "journal/ui/journal_card_row.h"
#include "journal/ui/journal_entry_screen.h"
#include "members/member_order.h"
#include "members/system_node_provider.h"
#include "members/ui/member_detail_screen.h"
#include "onboarding/screen_offers.h"
#include "shell/route_redirect.h"
#include "shell/router.h"
#include "testing/run_task.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/navigation.h"
#include "widgets/snack_bar.h"
#include "widgets/text_prompt_dialog.h"

namespace tambrel::headspace::ui {
namespace {

using tambrel::testing::drainEvents;

Json J(const char* text) { return Json::parse(text); }

// One loaded system whose system node holds `props`, a window with a snack bar host, and the
// scene of that system in it.
class SceneTest : public testing::HeadspaceUiFixture {
protected:
    // The window is shown before a test looks at anything because QWidget::isVisible() is true
    // only when the ancestors are visible too. Without that step shown() would answer false for
    // every name.
    void open(const char* props, systems::SystemRegistryEntry entry = {},
              std::optional<HeadspacePreview> preview = std::nullopt) {
        HeadspaceUiFixture::open(props, entry, std::move(preview));
        window->show();
        drainEvents();
    }

    // The search goes down the whole tree below the scene and needs both the name and the type to
    // match, otherwise it gives null. Names built from an id, such as "layerChip:b", reach one
    // chip among several.
    template <typename W = QWidget>
    W* find(const QString& name) const {
        return scene->findChild<W*>(name);
    }
    // A widget that does not exist and one that is hidden both count as not shown, so a test for a
    // missing editor holds whether the scene hides it or never builds it.
    bool shown(const QString& name) const {
        QWidget* w = find(name);
        return w != nullptr && w->isVisible();
    }
    // The assertion ends this helper, not the calling test, which runs on with the failure
    // recorded. Qt ignores click() on a disabled button, so a press that did nothing shows up only
    // in the checks that follow.
    void click(const QString& name) {
        auto* button = find<QAbstractButton>(name);
        ASSERT_NE(button, nullptr) << name.toStdString();
        button->click();
        drainEvents();
    }
    // Answers the open fields dialog: each field's text, then Save.
    void answer(const std::map<QString, QString>& fields) {
        // A dialog may be opened by work still in the event queue, so the queue is drained before
        // the search; otherwise the dialog could be missed.
        drainEvents();
        auto* dialog = scene->findChild<QDialog*>(QStringLiteral("headspaceFieldsDialog"));
        ASSERT_NE(dialog, nullptr);
        for (const auto& [name, text] : fields) {
            // A field's widget is named after its label, so "Name" is found as "field:Name". It is
            // tried as a line edit first and then as a combo box; a label that is neither is
            // recorded as a failure and the loop goes on.
            if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("field:") + name)) {
                edit->setText(text);
            } else if (auto* box = dialog->findChild<QComboBox*>(QStringLiteral("field:") + name)) {
                box->setCurrentText(text);
                // Qt emits activated() for a choice made by the user, not for setCurrentText(), so
                // it is emitted by hand to let a listener react as it would to a real choice.
                emit box->activated(box->currentIndex());
            } else {
                ADD_FAILURE() << "no field " << name.toStdString();
            }
        }
        dialog->findChild<QPushButton*>(QStringLiteral("saveButton"))->click();
        drainEvents();
    }
    // Answers the open single-line prompt `name` with `text`, then Save.
    void answerPrompt(const char* name, const QString& text) {
        drainEvents();
        auto* dialog = scene->findChild<widgets::TextPromptDialog*>(QString::fromLatin1(name));
        ASSERT_NE(dialog, nullptr) << name;
        // The text goes in exactly as given, blanks included, so that trimming is left to the code
        // under test.
        dialog->field()->setText(text);
        dialog->saveButton()->click();
        drainEvents();
    }
    // The item's text must match in full: "Journal link" does not find "Journal link — no entries
    // yet". The loop is left right after the trigger, since the handler may rebuild the menu whose
    // actions are being walked.
    void trigger(const QString& menuButton, const QString& item) {
        auto* button = find<QToolButton>(menuButton);
        ASSERT_NE(button, nullptr) << menuButton.toStdString();
        for (QAction* action : button->menu()->actions()) {
            if (action->text() == item) {
                action->trigger();
                drainEvents();
                return;
            }
        }
        ADD_FAILURE() << "no item " << item.toStdString();
    }
    // Runs the save to its end and gives its result. True also covers a save with nothing pending;
    // false means the arrangement was not stored.
    bool save() {
        auto saving = scene->saveArrangement();
        return tambrel::testing::runTask(std::move(saving));
    }
    // Reads the store, not the scene, so pending edits do not show here. The result is null when
    // the node has no "headspace" value. The node "sys" must exist, so this cannot be called after
    // a test has deleted it.
    Json stored() const {
        return graph::valueOrNull(store->nodeById("sys")->properties.json(), "headspace");
    }
    // Empty when no snack bar is up, which lets a test wait for a message by polling until the
    // text is no longer empty.
    QString snackText() const {
        auto* bar = host->current();
        if (bar == nullptr) return {};
        auto* label = bar->findChild<QLabel*>();
        return label ? label->text() : QString();
    }
    // Stores a one-colour picture on this device as the primary background of layer "l".
    images::ImageAsset putLayerPicture(const char* id, QColor colour) {
        const images::ImageStorePtr pictures = container->read(images::activeImageStoreProvider);
        EXPECT_NE(pictures, nullptr);
        if (!pictures) return {};
        images::ImageAsset asset;
        asset.id = id;
        asset.ownerType = "headspaceLayer";
        asset.ownerId = "l";
        asset.role = images::ImageRole::Attachment;
        asset.format = images::ImageFormat::Png;
        asset.isPrimary = true;
        asset.createdAt = images::ImageDateTime::fromParts(2024, 1, 1);
        // PNG keeps colours exactly, so a picture filled with one colour can later be compared
        // with == against the same colour on the canvas.
        QImage picture(8, 8, QImage::Format_ARGB32);
        picture.fill(colour);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
        // The returned asset is the stored one; its localPath tells a test which file holds the
        // picture.
        return tambrel::testing::runTask(pictures->putAsset(asset, png.toStdString()));
    }
    // The colour the canvas shows near the box's far corner, clear of the tiles.
    QColor backgroundShown() const {
        HeadspaceCanvas* canvas = scene->canvas();
        // At scale 0.25 a box of 1600 by 1200 canvas units takes 400 by 300 pixels, so its far
        // corner comes near enough to be sampled. The camera stays there afterwards, so a test
        // that needs another view must set it again.
        canvas->setCamera(0.25, {0, 0});
        QImage frame(canvas->size(), QImage::Format_ARGB32);
        QPainter painter(&frame);
        canvas->render(&painter);
        // Painting is ended before the pixel is read, so the frame is complete by then.
        painter.end();
        return frame.pixelColor(canvas->toViewport(QPointF(1500, 1100)).toPoint());
    }
};

// Animations off for one test's length.
struct ReducedMotion {
    // The flag sits in a notifier shared by the whole process, so it has to be reset even when an
    // assertion leaves the test early, which the destructor does. It resets to false rather than
    // to the earlier value, so two of these must not overlap.
    ReducedMotion() { widgets::lookNotifier().setReducedMotion(true); }
    ~ReducedMotion() { widgets::lookNotifier().setReducedMotion(false); }
    ReducedMotion(const ReducedMotion&) = delete;
    ReducedMotion& operator=(const ReducedMotion&) = delete;
};

// The ids z, l and t are used by name throughout the tests. The tile gives no size, and the drag
// tests expect it to be drawn 160 by 220 from its corner at 48, 48. The layer has an empty
// background, so a colour seen behind the tile comes from a picture the test stored itself.
constexpr const char* kOneTile =
    R"({"username":"Home","headspace":{"version":1,"zones":[{"id":"z","name":"Meadow","layers":[
        {"id":"l","name":"Ground","background":"","fit":"stretch","tiles":[
            {"id":"t","kind":"note","title":"Well","text":"deep","x":48,"y":48}]}]}]}})";

TEST_F(SceneTest, AZoneMadeOnAnEmptyMapIsSavedAsOneUndoableStep) {
    open(R"({"username":"Home"})");
    EXPECT_TRUE(shown("emptyText"));
    EXPECT_FALSE(shown("saveArrangement"));
    click("newZoneButton");
    // The blanks around the name are dropped before it is used: "  Lake  " must read "Lake" on the
    // chip and in the stored document.
    answerPrompt("newZoneDialog", QStringLiteral("  Lake  "));
    ASSERT_TRUE(scene->hasPending());
    EXPECT_TRUE(shown("saveArrangement"));
    EXPECT_FALSE(shown("emptyText"));
    const auto zone = scene->currentZoneId();
    ASSERT_TRUE(zone.has_value());
    EXPECT_EQ(
        find<QPushButton>(QStringLiteral("zoneChip:") + QString::fromStdString(*zone))->text(),
        "Lake");
    EXPECT_TRUE(stored().is_null());  // nothing written before Save

    EXPECT_TRUE(save());
    EXPECT_FALSE(scene->hasPending());
    const Json doc = stored();
    EXPECT_EQ(doc["version"], 1);
    ASSERT_EQ(doc["zones"].size(), 1u);
    EXPECT_EQ(doc["zones"][0]["name"], "Lake");
    // A new zone is not empty: it comes with a first layer named "Ground", so tiles have somewhere
    // to go at once.
    EXPECT_EQ(doc["zones"][0]["layers"][0]["name"], "Ground");
    EXPECT_EQ(history::testing::labelsOf(stack()->undoView()),
              std::vector<std::string>{"Edit headspace"});
    // Saving replaces the "headspace" value alone; the node's other properties must come through
    // unchanged.
    EXPECT_EQ(store->nodeById("sys")->properties.json()["username"], "Home");

    // The arrange mode's undo takes the save back.
    click("arrangeSwitch");
    click("undoArrangement");
    // The undo runs through the history's queue and may end after the click has returned, so the
    // store is polled instead of read once.
    tambrel::testing::waitUntil([&] { return stored().is_null(); });
    EXPECT_TRUE(stored().is_null());
    EXPECT_TRUE(shown("emptyText"));
}

// The arrangement's undo takes its turn in the history's queue: a change already running there
// (a restore writing over many turns) ends before the undo touches the system.
TEST_F(SceneTest, TheArrangementUndoWaitsForAChangeUnderWay) {
    open(R"({"username":"Home"})");
    click("newZoneButton");
    answerPrompt("newZoneDialog", QStringLiteral("Lake"));
    ASSERT_TRUE(save());
    ASSERT_FALSE(stored().is_null());
    auto gate = std::make_shared<SharedResult<bool>>();
    // This change stands at the head of the queue and cannot end until the gate is resolved, which
    // gives the test full control over how long the undo has to wait.
    auto running = stack()->runQueued([gate]() -> QCoro::Task<void> { (void)co_await *gate; });
    drainEvents();
    click("arrangeSwitch");
    click("undoArrangement");
    drainEvents();
    // The undo has been pressed and the events have run, yet the layout is still stored: the undo
    // is queued behind the held change.
    EXPECT_FALSE(stored().is_null());
    gate->resolve(true);
    // The held change is run to its end first; the undo behind it gets its turn after that, so its
    // effect is waited for separately.
    tambrel::testing::runTask(std::move(running));
    tambrel::testing::waitUntil([&] { return stored().is_null(); });
    EXPECT_TRUE(stored().is_null());
}

// A name of blanks alone is trimmed to nothing, and pressing Save on it must leave no pending zone
// behind.
TEST_F(SceneTest, AnEmptyZoneNameChangesNothing) {
    open(R"({"username":"Home"})");
    click("newZoneButton");
    answerPrompt("newZoneDialog", QStringLiteral("   "));
    EXPECT_FALSE(scene->hasPending());
}

TEST_F(SceneTest, ReadOnlySystemsAndPreviewsShowNoEditors) {
    struct Case {
        const char* name;
        bool collection;
        bool preview;
    };
    for (const Case& c : {Case{"collection", true, false}, Case{"preview", false, true}}) {
        SCOPED_TRACE(c.name);
        systems::SystemRegistryEntry entry;
        if (c.collection) entry.mode = graph::SystemMode::Collectathon;
        std::optional<HeadspacePreview> preview;
        // The preview carries the same layout as the stored one and an empty member list, so the
        // two cases differ only in what makes them read-only.
        if (c.preview)
            preview = HeadspacePreview{parseHeadspaceLayout(J(kOneTile)["headspace"]), {}};
        open(kOneTile, entry, preview);
        EXPECT_FALSE(scene->canEdit());
        for (const char* editor : {"newZoneButton", "zoneActions", "newLayerButton", "layerActions",
                                   "placeButton", "arrangeSwitch"}) {
            EXPECT_FALSE(shown(QString::fromLatin1(editor))) << editor;
        }
        EXPECT_TRUE(shown("viewSwitch"));
        // Hiding the editors is not the only guard: a layout handed straight to a read-only scene
        // is ignored as well.
        scene->setPendingLayout(HeadspaceLayout::edited(J(R"({"version":1,"zones":[]})")));
        EXPECT_FALSE(scene->hasPending());
        // The first case's window and its scene are destroyed before the loop opens the next
        // system in the same fixture.
        window.reset();
        drainEvents();
    }
}

// Version 3 stands for a format this code does not write. The scene must refuse a replacement
// handed to it directly, keep the stored document as it was, and add no step to the undo history.
TEST_F(SceneTest, ALayoutOfAnotherVersionIsShownReadOnlyAndNeverWrittenOver) {
    open(R"({"headspace":{"version":3,"zones":[{"id":"future"}]}})");
    EXPECT_TRUE(shown("readOnlyNotice"));
    EXPECT_FALSE(scene->canEdit());
    EXPECT_FALSE(shown("newZoneButton"));
    scene->setPendingLayout(HeadspaceLayout::edited(J(R"({"version":1,"zones":[]})")));
    EXPECT_TRUE(save());  // nothing pending: nothing to do
    EXPECT_EQ(stored(), J(R"({"version":3,"zones":[{"id":"future"}]})"));
    EXPECT_TRUE(stack()->undoView().empty());
}

TEST_F(SceneTest, DraggingATileByItsBarSnapsItToTheGridAndSaves) {
    // The dropped tile is at once where it lands (its travel there is the canvas's own test).
    const ReducedMotion still;
    open(kOneTile);
    HeadspaceCanvas* canvas = scene->canvas();
    // Dragging needs arrange mode: outside it the tile's bar is its face.
    ASSERT_TRUE(canvas->isVisible());
    click("arrangeSwitch");
    ASSERT_TRUE(scene->arranging());
    canvas->setCamera(0.5, {0, 0});
    // The tile's corner is at 48, 48, so this point lies 60 units in and 10 down, on the bar along
    // its top edge.
    const QPoint bar = canvas->toViewport(QPointF(48 + 60, 48 + 10)).toPoint();
    QTest::mousePress(canvas, Qt::LeftButton, {}, bar);
    // 1600 × 1200 canvas units further at scale 0.5: far past the bottom right corner.
    QMouseEvent move(QEvent::MouseMove, QPointF(bar + QPoint(800, 600)),
                     canvas->mapToGlobal(QPointF(bar + QPoint(800, 600))), Qt::LeftButton,
                     Qt::LeftButton, {});
    // The event names the left button as held, which marks the move as part of a drag. sendEvent()
    // delivers it before returning, so the drag position can be read on the next line.
    QApplication::sendEvent(canvas, &move);
    ASSERT_TRUE(canvas->dragPosition().has_value());
    // While dragging, the position is neither snapped nor held inside the box. 800 by 600 pixels
    // at scale 0.5 are 1600 by 1200 units, so the tile follows the pointer to 1648, 1248.
    EXPECT_EQ(*canvas->dragPosition(), QPointF(48 + 1600, 48 + 1200));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, bar + QPoint(800, 600));
    drainEvents();
    ASSERT_TRUE(scene->hasPending());
    EXPECT_FALSE(canvas->dragPosition().has_value());
    // The drop brings the tile back inside the 1600 by 1200 box with its whole size: x is 1600 -
    // 160 = 1440 and y is 1200 - 220 = 980.
    EXPECT_EQ(canvas->shownRect("t"), QRectF(1440, 980, 160, 220));
    ASSERT_TRUE(save());
    const Json tile = stored()["zones"][0]["layers"][0]["tiles"][0];
    EXPECT_EQ(tile["x"], 1440.0);
    EXPECT_EQ(tile["y"], 980.0);
    // A move changes the coordinates and leaves the tile's other values alone.
    EXPECT_EQ(tile["title"], "Well");
}

// Escape cancels a drag under way: the tile goes back, and letting go then drops nothing.
TEST_F(SceneTest, EscapeCancelsADragAndTheTileStaysWhereItWas) {
    const ReducedMotion still;
    open(kOneTile);
    HeadspaceCanvas* canvas = scene->canvas();
    click("arrangeSwitch");
    canvas->setCamera(0.5, {0, 0});
    const QPoint bar = canvas->toViewport(QPointF(48 + 60, 48 + 10)).toPoint();
    QTest::mousePress(canvas, Qt::LeftButton, {}, bar);
    // 200 by 100 pixels at scale 0.5 are 400 by 200 units. If the drag outlived Escape, the
    // release at this point would drop the tile near 448, 248 and leave a pending edit.
    const QPoint to = bar + QPoint(200, 100);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), canvas->mapToGlobal(QPointF(to)),
                     Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(canvas, &move);
    ASSERT_TRUE(canvas->dragPosition().has_value());
    QTest::keyClick(canvas, Qt::Key_Escape);
    EXPECT_FALSE(canvas->dragPosition().has_value());
    EXPECT_EQ(canvas->shownRect("t"), QRectF(48, 48, 160, 220));
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, to);
    drainEvents();
    EXPECT_FALSE(scene->hasPending());
    EXPECT_EQ(canvas->shownRect("t"), QRectF(48, 48, 160, 220));
}

// Every console line while it lives.
class LoggedLines {
public:
    LoggedLines() {
        // The sink writes into this object through the captured pointer, so the destructor must
        // put the earlier sink back before the lines are gone. Copying is deleted because a copy
        // would restore the sink a second time while the captured pointer still meant the first
        // object.
        m_previous = setConsoleSink([this](const std::string& line) { m_lines.push_back(line); });
    }
    ~LoggedLines() { setConsoleSink(m_previous); }
    LoggedLines(const LoggedLines&) = delete;
    LoggedLines& operator=(const LoggedLines&) = delete;
    // Both pieces must stand on the same line, which proves that the cause was logged together
    // with the message and not somewhere else.
    [[nodiscard]] bool contains(std::string_view a, std::string_view b) const {
        for (const auto& line : m_lines) {
            if (line.find(a) != std::string::npos && line.find(b) != std::string::npos) return true;
        }
        return false;
    }

private:
    std::vector<std::string> m_lines;
    ConsoleSink m_previous;
};

TEST_F(SceneTest, AFailedOrRefusedSaveKeepsTheEditsAndSaysWhy) {
    open(kOneTile);
    // Removing the layer is merely a quick way to get a pending edit; the test is about what
    // happens to that edit when saving fails.
    trigger("layerActions", "Remove layer");
    ASSERT_TRUE(scene->hasPending());
    LoggedLines lines;
    files.failNext = true;  // the store's own words for this failure are "disk full"
    EXPECT_FALSE(save());
    // A failed save must not clear the pending layout, since it is the one place where the
    // person's work still exists.
    EXPECT_TRUE(scene->hasPending());
    // The person reads what happened and what to do; the store's words go to the log.
    EXPECT_EQ(snackText().toStdString(),
              "Could not save arrangement: the change could not be stored. Your "
              "arrangement stays on screen, not yet saved; press Save to try again.");
    EXPECT_TRUE(lines.contains("[Headspace] saving the arrangement failed", "disk full"));

    // The node went away meanwhile: nothing is written and the edits stay.
    store->deleteNode("sys");
    drainEvents();
    EXPECT_FALSE(save());
    // Only the opening is compared, as the rest of the message depends on the reason, which
    // differs from the failed write above.
    EXPECT_TRUE(snackText().startsWith("Could not save arrangement: "));
}

TEST_F(SceneTest, AFailedUndoSaysSoInPlainWordsAndLogsTheCause) {
    open(kOneTile);
    trigger("layerActions", "Remove layer");
    ASSERT_TRUE(save());
    LoggedLines lines;
    // Set after the save has succeeded, so that the failure strikes the write made by the undo.
    files.failNext = true;
    click("arrangeSwitch");
    click("undoArrangement");
    // The click returns before the undo has ended, so the message is waited for; the log is read
    // afterwards, when the failure has been reported.
    ASSERT_TRUE(tambrel::testing::waitUntil([&] { return !snackText().isEmpty(); }));
    EXPECT_EQ(snackText().toStdString(),
              "Could not undo: the earlier arrangement could not be put back, and "
              "the map may still show the change. Try Undo again.");
    EXPECT_TRUE(lines.contains("[Headspace] undoing the arrangement failed", "disk full"));
}

TEST_F(SceneTest, ChangingThePendingLayoutDuringASaveKeepsTheNewerOne) {
    open(kOneTile);
    trigger("layerActions", "Raise layer");
    ASSERT_TRUE(scene->hasPending());
    // With the store's writes held, the save stays under way while the pending layout is replaced.
    // Releasing them later lets the save end on the older layout.
    files.hold = true;
    auto saving = scene->saveArrangement();
    drainEvents();
    // The copy has the same content as the layout being saved. It can stay pending only if the
    // scene asks which layout is pending now, not whether the contents are equal.
    scene->setPendingLayout(HeadspaceLayout::edited(copyHeadspaceLayout(scene->layout())));
    files.releaseAll();
    EXPECT_TRUE(tambrel::testing::runTask(std::move(saving))) << snackText().toStdString();
    EXPECT_TRUE(scene->hasPending());
    // The scene shows the save button again once the events the save left have run.
    EXPECT_TRUE(QTest::qWaitFor([&] { return shown("saveArrangement"); }, 5000));
}

// Layers are listed from the bottom up. The scene starts on the first, so one is drawn; choosing b
// draws a and b, and c stays hidden above them. The list view must follow the same rule as the
// canvas.
TEST_F(SceneTest, LayersAboveTheChosenOneAreHidden) {
    open(R"({"headspace":{"version":1,"zones":[{"id":"z","name":"Z","layers":[
        {"id":"a","name":"A","tiles":[{"id":"ta","title":"A"}]},
        {"id":"b","name":"B","tiles":[{"id":"tb","title":"B"}]},
        {"id":"c","name":"C","tiles":[{"id":"tc","title":"C"}]}]}]}})");
    EXPECT_EQ(scene->canvas()->layers().size(), 1u);
    click("layerChip:b");
    EXPECT_EQ(scene->canvas()->layers().size(), 2u);
    click("viewSwitch");
    EXPECT_NE(find("tileRow:ta"), nullptr);
    EXPECT_NE(find("tileRow:tb"), nullptr);
    EXPECT_EQ(find("tileRow:tc"), nullptr);
}

TEST_F(SceneTest, PortalsSwitchZonesOrSayTheirDestinationIsGone) {
    open(R"({"headspace":{"version":1,"zones":[
        {"id":"z1","name":"One","layers":[{"id":"l1","tiles":[
            {"id":"p","kind":"portal","target":"z2","title":"Two"},
            {"id":"q","kind":"portal","target":"gone","title":"Nowhere"}]}]},
        {"id":"z2","name":"Two","layers":[{"id":"l2","tiles":[]}]}]}})");
    // A portal whose target zone is missing leaves the person in the zone they are in and explains
    // why in a snack bar.
    scene->openTile("l1", "q");
    EXPECT_EQ(snackText(), "This teleport destination no longer exists.");
    EXPECT_EQ(scene->currentZoneId(), "z1");
    scene->openTile("l1", "p");
    EXPECT_EQ(scene->currentZoneId(), "z2");
    // Changing the zone also changes the chosen layer: l1 belongs to the zone left behind, so the
    // new zone's first layer takes its place.
    EXPECT_EQ(scene->currentLayerId(), "l2");
}

TEST_F(SceneTest, ALayerBackgroundMustBeAnHttpsAddress) {
    open(kOneTile);
    click("newLayerButton");
    // The address starts with http, so the whole answer is turned down: no layer is added, not
    // even one without a background.
    answer({{"Name", "Sky"}, {"Background image URL", "http://pics.example/sky.png"}});
    EXPECT_FALSE(scene->hasPending());
    EXPECT_EQ(snackText(), "Use an HTTPS image URL.");
    click("newLayerButton");
    answer({{"Name", "Sky"},
            {"Background image URL", "  https://pics.example/sky.png "},
            {"Background fit", "tile"}});
    ASSERT_TRUE(scene->hasPending());
    // A new layer goes after the existing one, at index 1, which puts it on top. The reference
    // points into the scene's own document, so it should not be held across another edit.
    const Json& layer = scene->layout().document()["zones"][0]["layers"][1];
    EXPECT_EQ(layer["background"], "https://pics.example/sky.png");
    EXPECT_EQ(layer["fit"], "tile");
    // The new layer is chosen right away, so the next tile placed lands on it.
    EXPECT_EQ(scene->currentLayerId(), layer["id"].get<std::string>());
}

TEST_F(SceneTest, NotesArePlacedOnTheChosenLayerAndOpenAsCards) {
    open(kOneTile);
    trigger("placeButton", "Note");
    answer({{"Title", "Map"}});
    ASSERT_TRUE(scene->hasPending());
    const Json& tiles = scene->layout().document()["zones"][0]["layers"][0]["tiles"];
    ASSERT_EQ(tiles.size(), 2u);
    // The existing tile starts at 48 and is 160 wide. Another 32 units of gap give 48 + 160 + 32 =
    // 240, so the new tile does not cover it.
    EXPECT_EQ(tiles[1]["x"], 240.0);  // the second place of the row
    EXPECT_EQ(tiles[1]["title"], "Map");
    scene->openTile("l", "t");
    drainEvents();
    HeadspaceCardOverlay* card = scene->card();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("cardHeadline"))->text(), "Well");
    EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("cardText"))->text(), "deep");
}

// The painted tiles reach assistive technology as buttons named by their labels; pressing one
// opens the tile as a click on its picture does.
TEST_F(SceneTest, TilesAreAnnouncedAndOpenFromAssistiveTechnology) {
    open(kOneTile);
    QAccessibleInterface* canvas = QAccessible::queryAccessibleInterface(scene->canvas());
    ASSERT_NE(canvas, nullptr);
    QAccessibleInterface* well = nullptr;
    for (int i = 0; i < canvas->childCount(); ++i) {
        QAccessibleInterface* child = canvas->child(i);
        if (child && child->text(QAccessible::Name) == QStringLiteral("Well")) well = child;
    }
    ASSERT_NE(well, nullptr);
    EXPECT_EQ(well->role(), QAccessible::Button);
    EXPECT_EQ(canvas->indexOfChild(well), 0);
    EXPECT_EQ(well->parent(), canvas);
    // Accessible rectangles are in screen coordinates, and childAt() takes the same, so the centre
    // can be passed straight back. This ties the announced place to the child found there.
    const QRect drawn = well->rect();
    EXPECT_FALSE(drawn.isEmpty());
    EXPECT_EQ(canvas->childAt(drawn.center().x(), drawn.center().y()), well);
    ASSERT_NE(well->actionInterface(), nullptr);
    ASSERT_EQ(well->actionInterface()->actionNames(),
              QStringList{QAccessibleActionInterface::pressAction()});
    // The press goes through the accessible interface alone, with no mouse event, so the card that
    // appears proves that this path opens tiles too.
    well->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    drainEvents();
    HeadspaceCardOverlay* card = scene->card();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("cardHeadline"))->text(), "Well");
}

// A zone's name is asked on the single-line prompt: a new one empty, a rename with the name it
// has; neither offers to clear it.
TEST_F(SceneTest, ZonesAreNamedOnTheSingleLinePrompt) {
    open(kOneTile);
    // Each case names the dialog, the title and text it must show, and the action that opens it.
    // The actions are stored as functions so that each runs in its own turn of the loop.
    const struct Case {
        const char* dialog;
        const char* title;
        const char* current;
        std::function<void()> ask;
    } cases[] = {
        {"newZoneDialog", "New zone", "", [&] { click("newZoneButton"); }},
        {"renameZoneDialog", "Rename zone", "Meadow",
         [&] { trigger("zoneActions", "Rename zone"); }},
    };
    for (const Case& c : cases) {
        c.ask();
        drainEvents();
        auto* dialog = scene->findChild<widgets::TextPromptDialog*>(QString::fromLatin1(c.dialog));
        ASSERT_NE(dialog, nullptr) << c.dialog;
        EXPECT_EQ(dialog->windowTitle(), c.title);
        EXPECT_EQ(dialog->field()->text(), c.current);
        EXPECT_EQ(dialog->clearButton(), nullptr) << c.dialog;
        // Cancelling leaves the zone's name alone, so the rename after the loop still starts from
        // "Meadow".
        dialog->cancelButton()->click();
        drainEvents();
    }
    trigger("zoneActions", "Rename zone");
    answerPrompt("renameZoneDialog", QStringLiteral("Cove"));
    EXPECT_EQ(scene->layout().document()["zones"][0]["name"], "Cove");
}

// A tile opens its card over the map, not in place of it: the map stays under a dimmed barrier
// that closes the card when tapped, and the card's own close button does the same.
TEST_F(SceneTest, ATileCardOpensOverADimmedBarrierThatClosesIt) {
    // This test builds its own store because its tiles point to a member and a journal entry, and
    // both nodes must be there beside the system before it is loaded.
    auto withLinks = systems::testing::storeWith(R"({"username":"Home","headspace":{"version":1,
        "zones":[{"id":"z","name":"Meadow","layers":[{"id":"l","name":"Ground","tiles":[
            {"id":"tm","kind":"member","memberId":"m1","x":48,"y":48},
            {"id":"tj","kind":"journal","target":"j1","title":"Log","x":300,"y":48}]}]}]}})");
    withLinks->upsertNode(graph::testing::node("m1", graph::NodeType::Member,
                                               R"({"name":"Mira","desc":"Keeps the light"})"));
    withLinks->upsertNode(graph::testing::node(
        "j1", graph::NodeType::Space, R"({"kind":"journalLike","title":"Log","createdAt":1})"));
    store = load(a, withLinks, {});
    registry().setActive(a);
    const ReducedMotion still;
    showScene();
    window->show();
    // The members are loaded before the tile is opened, so the card's content does not depend on
    // how fast they arrive.
    ASSERT_EQ(tambrel::testing::runTask(container->future(members::membersProvider)).size(), 1u);
    drainEvents();

    // A member's card is the member's page, with a "Close card" button.
    scene->openTile("l", "tm");
    drainEvents();
    // Closing a card may delete it. The QPointer turns null in that case, where a plain pointer
    // would dangle, so the later checks accept a deleted card as well as a hidden one.
    QPointer<HeadspaceCardOverlay> card = scene->card();
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(scene->isVisible());
    EXPECT_EQ(card->accessibleName(), QStringLiteral("Close card"));
    // The overlay covers the whole window, and the card proper is a narrower widget inside it;
    // what lies around the card is the barrier.
    EXPECT_EQ(card->geometry(), window->rect());
    EXPECT_NE(card->findChild<members::ui::MemberDetailScreen*>(), nullptr);
    EXPECT_LE(card->card()->width(), HeadspaceCardOverlay::kMaxCardWidth);
    auto* close = card->findChild<QToolButton*>(QStringLiteral("closeCard"));
    ASSERT_NE(close, nullptr);
    close->click();
    drainEvents();
    EXPECT_TRUE(card.isNull() || !card->isVisible());

    // A journal tile's card is the entry screen and nothing else; a tap beside it closes it.
    scene->openTile("l", "tj");
    drainEvents();
    card = scene->card();
    ASSERT_NE(card, nullptr);
    auto* entry = card->findChild<journal::ui::JournalEntryScreen*>();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(card->findChild<QToolButton*>(QStringLiteral("closeCard")), nullptr);
    // A point 4 pixels from the window's corner lies outside the card, so the click lands on the
    // barrier.
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(4, 4));
    drainEvents();
    EXPECT_TRUE(card.isNull() || !card->isVisible());
}

// A screen opened from a card (the member's editor, say) comes up in the window: the card over
// the window makes way for it.
TEST_F(SceneTest, ATileCardMakesWayForAScreenItOpens) {
    open(kOneTile);
    shell::RouteFacts facts;
    facts.systems = true;
    facts.seenCredits = true;
    shell::Router router(facts);
    widgets::markRouterHost(window.get(), router);
    window->show();
    drainEvents();
    scene->openTile("l", "t");
    QPointer<HeadspaceCardOverlay> card = scene->card();
    ASSERT_NE(card, nullptr);
    // Nothing here builds the settings page, so the change of route is by itself enough to close
    // the card.
    router.push("/settings");
    drainEvents();
    EXPECT_TRUE(card.isNull() || !card->isVisible());
}

// The card grows from three quarters of its size as it fades in; under reduced motion it is
// there at once.
TEST_F(SceneTest, ATileCardGrowsInUnlessMotionIsReduced) {
    open(kOneTile);
    window->show();
    drainEvents();
    scene->openTile("l", "t");
    HeadspaceCardOverlay* growing = scene->card();
    ASSERT_NE(growing, nullptr);
    // No events are drained between opening and this check, so the animation has not taken a step
    // yet and the starting size can be measured.
    EXPECT_EQ(growing->openProgress(), 0.0);
    // The cast drops the fraction: a resting width of 501 gives 375.75 and so a starting width of
    // 375.
    EXPECT_EQ(growing->card()->width(),
              static_cast<int>(growing->restingGeometry().width() * 0.75));
    growing->dismiss();
    drainEvents();

    // Declared halfway through, so the first card opens with its animation and only the second one
    // without.
    const ReducedMotion reduced;
    scene->openTile("l", "t");
    HeadspaceCardOverlay* still = scene->card();
    ASSERT_NE(still, nullptr);
    EXPECT_EQ(still->openProgress(), 1.0);
    EXPECT_EQ(still->card()->geometry(), still->restingGeometry());
}

TEST_F(SceneTest, EditingALayerOffersItsPictureSlotAndNewLayersDoNot) {
    open(kOneTile);
    trigger("layerActions", "Edit layer");
    auto* dialog = scene->findChild<QDialog*>(QStringLiteral("headspaceFieldsDialog"));
    ASSERT_NE(dialog, nullptr);
    auto* slot =
        dialog->findChild<images::ui::PictureSlotField*>(QStringLiteral("layerPictureField"));
    ASSERT_NE(slot, nullptr);
    // The owner type and id are the keys under which a picture of this layer is stored, the same
    // ones putLayerPicture() uses. A mismatch would file the picture where this layer's background
    // is not looked up.
    EXPECT_EQ(slot->options().ownerType, "headspaceLayer");
    EXPECT_EQ(slot->options().ownerId, "l");
    EXPECT_EQ(slot->options().role, images::ImageRole::Attachment);
    EXPECT_EQ(slot->options().label, "Background from this device");
    answer({{"Name", "Meadow floor"}});
    EXPECT_EQ(scene->layout().document()["zones"][0]["layers"][0]["name"], "Meadow floor");

    click("newLayerButton");
    // Searched for again, because the pointer from above belongs to the dialog that has already
    // been answered.
    dialog = scene->findChild<QDialog*>(QStringLiteral("headspaceFieldsDialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->findChild<images::ui::PictureSlotField*>(), nullptr);
    dialog->reject();
    drainEvents();
}

// A layer's picture on this device whose file cannot be read is not quietly left out: arrange
// mode says so where the picture would be, as it does for a URL that would not load.
TEST_F(SceneTest, AnUnreadableDevicePictureSaysSoWhileArranging) {
    open(kOneTile);
    const images::ImageAsset kept = putLayerPicture("bg1", Qt::red);
    // The file is overwritten in place while its record stays, so the scene still expects a
    // picture there and fails only when it tries to read it.
    QFile file(QString::fromStdString(kept.localPath));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("not a picture");
    file.close();
    // A scene opened now finds the record and its unreadable file.
    window.reset();
    drainEvents();
    showScene();
    window->show();
    drainEvents();
    click("arrangeSwitch");
    HeadspaceCanvas* canvas = scene->canvas();
    canvas->setCamera(0.25, {0, 0});
    const QPoint centre = canvas->toViewport(QPointF(800, 600)).toPoint();
    const QPoint corner = canvas->toViewport(QPointF(1500, 1100)).toPoint();
    // With nothing drawn in the middle, the centre and the far corner would show the same
    // background. A difference between the two means that the notice was painted, without tying
    // the test to its colours or wording.
    const auto centreStandsOut = [&] {
        QImage frame(canvas->size(), QImage::Format_ARGB32);
        QPainter painter(&frame);
        canvas->render(&painter);
        painter.end();
        return frame.pixelColor(centre) != frame.pixelColor(corner);
    };
    EXPECT_TRUE(QTest::qWaitFor(centreStandsOut));
}

// A large picture from this device takes long to decode: it is read on a pool thread, so the
// window keeps answering meanwhile.
TEST_F(SceneTest, ADevicePictureIsReadAwayFromTheWindowThread) {
    open(kOneTile);
    auto readOn = std::make_shared<std::atomic<QThread*>>(nullptr);
    // The reader runs on another thread, so what it records is atomic. It is held through a shared
    // pointer, which keeps it alive for as long as the scene keeps the reader.
    scene->setPictureReader([readOn](const QString& path) {
        readOn->store(QThread::currentThread());
        return QImage(path);
    });
    putLayerPicture("bg1", Qt::red);
    EXPECT_TRUE(QTest::qWaitFor([&] { return backgroundShown() == QColor(Qt::red); }));
    EXPECT_NE(readOn->load(), nullptr);
    // A null value would mean that the reader was never called, and the window's own thread that
    // it was called in the wrong place; both are ruled out here.
    EXPECT_NE(readOn->load(), window->thread());
}

// The picture changed while the older one was still being read: the older read finishing last
// does not put the replaced picture back.
TEST_F(SceneTest, AnOlderDevicePictureReadFinishingLateKeepsTheNewerPicture) {
    open(kOneTile);
    auto gate = std::make_shared<QSemaphore>();
    auto reads = std::make_shared<std::atomic<int>>(0);
    auto held = std::make_shared<std::atomic<bool>>(false);
    QThread* const windowThread = window->thread();
    scene->setPictureReader([gate, reads, held, windowThread](const QString& path) {
        // Only a read on another thread is held: holding the window's own would never end.
        if (reads->fetch_add(1) == 0 && QThread::currentThread() != windowThread) {
            held->store(true);
            gate->acquire();
        }
        return QImage(path);
    });
    // The held read is let go however the test ends.
    struct Release {
        // A semaphore merely counts up, so the extra release after the normal one does no harm. If
        // an assertion ends the test early, this is the release that frees the waiting thread.
        std::shared_ptr<QSemaphore> gate;
        ~Release() { gate->release(); }
    } release{gate};

    putLayerPicture("bg1", Qt::red);
    // The second picture is stored only once the first read is known to be waiting; otherwise the
    // newer picture might be the one read first and the order under test would be lost.
    ASSERT_TRUE(QTest::qWaitFor([&] { return held->load(); }));
    putLayerPicture("bg2", Qt::blue);
    ASSERT_TRUE(QTest::qWaitFor([&] { return backgroundShown() == QColor(Qt::blue); }));

    gate->release();
    // First the late read has to finish on its thread, then the events must run so that its result
    // can reach the scene. Without both steps the colour could be checked before the old picture
    // had its chance to return.
    QThreadPool::globalInstance()->waitForDone();
    drainEvents();
    EXPECT_EQ(backgroundShown(), QColor(Qt::blue));
}

// The member picker lists the members and has a Cancel that places nothing.
TEST_F(SceneTest, TheLinkedMemberPickerCanBeCancelled) {
    open(kOneTile);
    const bool before = scene->hasPending();
    // The placing starts here and then waits on its dialog. It is kept in a variable and run to
    // its end only after Cancel has been pressed, since it cannot finish while the picker is open.
    auto placing = scene->placeTile("member");
    QDialog* picker = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        picker = scene->findChild<QDialog*>(QStringLiteral("headspacePicker"));
        return picker != nullptr && picker->isVisible();
    }));
    EXPECT_EQ(picker->windowTitle(), QStringLiteral("Place linked member"));
    auto* cancel = picker->findChild<QPushButton*>(QStringLiteral("cancelButton"));
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    tambrel::testing::runTask(std::move(placing));
    drainEvents();
    EXPECT_EQ(scene->hasPending(), before);
}

TEST_F(SceneTest, TheJournalLinkWaitsForJournalEntries) {
    open(kOneTile);
    auto* place = find<QToolButton>("placeButton");
    ASSERT_NE(place, nullptr);
    QAction* journal = nullptr;
    for (QAction* action : place->menu()->actions()) {
        // The item's text carries a note while there are no entries, so it is matched by its
        // beginning.
        if (action->text().startsWith("Journal link")) journal = action;
    }
    ASSERT_NE(journal, nullptr);
    EXPECT_EQ(journal->text(), QStringLiteral("Journal link — no entries yet"));
    EXPECT_FALSE(journal->isEnabled());
    // Every item of the menu is 48 high, the disabled one too.
    QMenu* menu = place->menu();
    // Style and layout are applied before measuring; a menu that has not been shown may not have
    // its final item sizes yet.
    menu->ensurePolished();
    menu->adjustSize();
    ASSERT_EQ(menu->actions().size(), 4);
    for (QAction* action : menu->actions()) {
        EXPECT_GE(menu->actionGeometry(action).height(), 48) << action->text().toStdString();
    }
    // Placing anyway (the entries went between the menu and the load) ends without a dialog.
    tambrel::testing::runTask(scene->placeTile("journal"));
    EXPECT_EQ(scene->findChild<QDialog*>(QStringLiteral("headspacePicker")), nullptr);
    EXPECT_FALSE(scene->hasPending());
}

// A journal that cannot be read places no link and says so, instead of ending as if there
// were no entries.
TEST_F(SceneTest, AJournalThatWillNotLoadSaysNoLinkWasPlaced) {
    open(kOneTile);
    // This container takes its values from the fixture's own and replaces just the journal
    // entries, so the rest of the scene works as usual.
    state::Container failing(*container,
                             {journal::journalEntriesProvider.overrideWith(
                                 [](state::Ref) -> QCoro::Task<std::vector<journal::JournalEntry>> {
                                     throw std::runtime_error("journal index unreadable");
                                     // Never reached, but needed: co_return makes the lambda a
                                     // coroutine, so the exception is kept in the task and comes
                                     // out where it is awaited instead of at the call.
                                     co_return {};
                                 })});
    auto* other = new HeadspaceScene(failing, std::nullopt, window.get());
    other->resize(900, 700);
    other->show();
    drainEvents();
    tambrel::testing::runTask(other->placeTile("journal"));
    drainEvents();
    EXPECT_EQ(other->findChild<QDialog*>(QStringLiteral("headspacePicker")), nullptr);
    EXPECT_FALSE(other->hasPending());
    EXPECT_EQ(
        snackText(),
        QStringLiteral("Couldn't read the journal, so no journal link was placed. Try again."));
    // The scene belongs to the window, which outlives the local container it was given. It is
    // deleted here so that it does not go on using a container that has been destroyed.
    delete other;
    drainEvents();
}

// The view switch shows where it leads: a list mark on the canvas, a map mark on the list.
TEST_F(SceneTest, TheViewSwitchShowsAListMarkOrAMapMark) {
    open(kOneTile);
    const auto mark = [&] {
        auto* button = find<QToolButton>(QStringLiteral("viewSwitch"));
        // Icons cannot be compared directly, so both are drawn at 20 pixels and compared as
        // images. The expected one is drawn with the same size and colour, which leaves the kind
        // of mark as the difference.
        return std::pair(button->toolTip(), button->icon().pixmap(20).toImage());
    };
    const auto drawn = [](widgets::IconKind kind) {
        return widgets::lookIcon(kind, &shell::ThemeLook::textPrimary, 20).pixmap(20).toImage();
    };
    EXPECT_EQ(mark(), std::pair(QStringLiteral("Accessible list view"),
                                drawn(widgets::IconKind::ViewList)));
    click("viewSwitch");
    EXPECT_EQ(mark(), std::pair(QStringLiteral("Canvas view"), drawn(widgets::IconKind::Map)));
}

// The arrange switch shows a move mark until arranging, then a done mark.
TEST_F(SceneTest, TheArrangeSwitchShowsAMoveMarkThenADoneMark) {
    open(kOneTile);
    const auto mark = [&] {
        auto* button = find<QToolButton>(QStringLiteral("arrangeSwitch"));
        return std::pair(button->toolTip(), button->icon().pixmap(20).toImage());
    };
    const auto drawn = [](widgets::IconKind kind) {
        return widgets::lookIcon(kind, &shell::ThemeLook::textPrimary, 20).pixmap(20).toImage();
    };
    EXPECT_EQ(mark(),
              std::pair(QStringLiteral("Arrange placements"), drawn(widgets::IconKind::Move)));
    click("arrangeSwitch");
    EXPECT_EQ(mark(), std::pair(QStringLiteral("Done arranging"), drawn(widgets::IconKind::Check)));
}

// The map links a tile to a journal entry through the journal's own entry picker: newest first,
// a blank title offered and stored as "(untitled entry)", and dismissing it places nothing.
TEST_F(SceneTest, AJournalTileIsLinkedThroughTheJournalEntryPicker) {
    auto withEntries = systems::testing::storeWith(R"({"username":"Home","headspace":{"version":1,
        "zones":[{"id":"z","name":"Meadow","layers":[{"id":"l","name":"Ground","tiles":[]}]}]}})");
    withEntries->upsertNode(graph::testing::node(
        "j_old", graph::NodeType::Space, R"({"kind":"journalLike","title":"Old","createdAt":1})"));
    // The newer entry has a title of blanks, so one entry tests both the sorting and the text that
    // stands in for a missing title.
    withEntries->upsertNode(graph::testing::node(
        "j_new", graph::NodeType::Space, R"({"kind":"journalLike","title":"  ","createdAt":2})"));
    store = load(a, withEntries, {});
    registry().setActive(a);
    showScene();
    window->show();
    drainEvents();
    // The entries must have arrived before the menu is used: until then the item is disabled and
    // has a longer text, which trigger() would not match.
    ASSERT_EQ(tambrel::testing::runTask(container->future(journal::journalEntriesProvider)).size(),
              2u);
    drainEvents();
    const auto openPicker = [&]() -> journal::ui::JournalEntryPicker* {
        trigger("placeButton", "Journal link");
        EXPECT_EQ(scene->findChild<QDialog*>(QStringLiteral("headspacePicker")), nullptr);
        // The journal's picker is looked up from the window, while the check above makes sure that
        // the scene's general picker did not open instead.
        return window->findChild<journal::ui::JournalEntryPicker*>();
    };

    auto* picker = openPicker();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->windowTitle(), QStringLiteral("Link a journal entry"));
    ASSERT_EQ(picker->list()->count(), 2);
    EXPECT_EQ(picker->list()->item(0)->text(), QStringLiteral("(untitled entry)"));
    EXPECT_EQ(picker->list()->item(1)->text(), QStringLiteral("Old"));
    picker->reject();
    drainEvents();
    EXPECT_FALSE(scene->hasPending());

    picker = openPicker();
    ASSERT_NE(picker, nullptr);
    // Item views take their mouse events on the viewport, and visualItemRect() gives positions in
    // its coordinates, so the click is sent there. Row 0 is the newest entry, j_new.
    QTest::mouseClick(picker->list()->viewport(), Qt::LeftButton, {},
                      picker->list()->visualItemRect(picker->list()->item(0)).center());
    drainEvents();
    ASSERT_TRUE(scene->hasPending());
    const Json& tiles = scene->layout().document()["zones"][0]["layers"][0]["tiles"];
    ASSERT_EQ(tiles.size(), 1u);
    EXPECT_EQ(tiles[0]["kind"], "journal");
    EXPECT_EQ(tiles[0]["target"], "j_new");
    EXPECT_EQ(tiles[0]["title"], "(untitled entry)");
}

// The portable document inspector's way in: the route with a preview as its extra value.
TEST_F(SceneTest, TheRouteWithAPreviewOpensTheFixedLayoutReadOnly) {
    open(R"({"username":"Home"})");
    tambrel::ui::ScreenRegistry screens;
    addHeadspaceScreens(screens);
    ASSERT_TRUE(screens.faults().empty());
    const auto* builder = screens.find(kHeadspaceLocation);
    ASSERT_NE(builder, nullptr);
    shell::RouteFacts facts;
    facts.systems = true;
    facts.seenCredits = true;
    shell::Router router(facts);
    // This member exists only in the preview and not in the store, so the name and description on
    // the card can come from nowhere else.
    graph::Member mira;
    mira.id = "m1";
    mira.name = "Mira";
    mira.desc = "Keeps the lighthouse";
    router.push(kHeadspaceLocation,
                HeadspacePreview{parseHeadspaceLayout(J(R"({"version":1,"zones":[{"id":"z",
                    "name":"Shore","layers":[{"id":"l","tiles":[
                    {"id":"t","kind":"member","memberId":"m1"}]}]}]})")),
                                 {mira}});
    const shell::Router::Page& page = router.current();
    QWidget* built = (*builder)(tambrel::ui::ScreenRequest{page.match, router, page.key});
    auto* pageWidget = qobject_cast<HeadspacePage*>(built);
    ASSERT_NE(pageWidget, nullptr);
    // The window takes over the page and will delete it. Qt leaves a widget hidden after
    // setParent(), so the page has to be shown afterwards.
    pageWidget->setParent(window.get());
    pageWidget->show();
    drainEvents();
    HeadspaceScene* preview = pageWidget->scene();
    ASSERT_NE(preview, nullptr);
    EXPECT_FALSE(preview->canEdit());
    EXPECT_EQ(preview->currentZoneId(), "z");
    // In the preview a member tile opens the note view with the member's name and description.
    preview->openTile("l", "t");
    drainEvents();
    HeadspaceCardOverlay* card = preview->card();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->findChild<members::ui::MemberDetailScreen*>(), nullptr);
    EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("cardHeadline"))->text(), "Mira");
    EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("cardText"))->text(), "Keeps the lighthouse");
}

TEST_F(SceneTest, TheSceneCountsAsAnImmersiveCanvasWhileShown) {
    open(kOneTile);
    drainEvents();
    // The count is read after the events have run, because a scene begins to count with its first
    // frame and not when it is created.
    EXPECT_EQ(container->read(onboarding::immersiveCanvasProvider), 1);
    window.reset();
    // No events are drained before this check: the count must drop while the scene is being
    // destroyed, not some time later.
    EXPECT_EQ(container->read(onboarding::immersiveCanvasProvider), 0);
}

// Two canvases count twice; one closed before its first frame never counted, so closing it
// leaves the other one's count; closing both leaves 0.
TEST_F(SceneTest, TwoCanvasesCountEachWhileShownAndLeaveNothingBehind) {
    open(kOneTile);
    const auto count = [&] { return container->read(onboarding::immersiveCanvasProvider); };
    auto* second = new HeadspaceScene(*container, std::nullopt, window.get());
    second->show();
    drainEvents();
    EXPECT_EQ(count(), 2);
    auto* brief = new HeadspaceScene(*container, std::nullopt, window.get());
    // Shown but given no chance to run its events, so this scene never reaches its first frame and
    // must not take away a count it never added.
    brief->show();
    delete brief;  // before its first frame
    drainEvents();
    EXPECT_EQ(count(), 2);
    // The window owns this scene too, so it is deleted on its own first; that lets the count be
    // seen going from 2 to 1 and then to 0.
    delete second;
    EXPECT_EQ(count(), 1);
    window.reset();
    EXPECT_EQ(count(), 0);
}

}  // namespace
}  // namespace tambrel::headspace::ui
