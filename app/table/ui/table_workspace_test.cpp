#include "table/ui/table_workspace.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <memory>

#include "base/bytes.h"
#include "core/async/shared_result.h"
#include "core/preferences/preference_providers.h"
#include "core/preferences/preference_store.h"
#include "table/table_camera_controller.h"
#include "table/table_open_request.h"
#include "table/table_test_support.h"
#include "table/table_workspace_state.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "widgets/look.h"

namespace tambrel::table::ui {
namespace {

using tambrel::table::testing::describe;
using tambrel::testing::drainEvents;
using tambrel::testing::runTask;

// A window holding one workspace over memory preferences and a fake clock. Each container's
// content is a text field, so the keys also come from inside a container.
class Workspace : public ::testing::Test {
public:
    void SetUp() override {
        m_store.open();
        m_container = std::make_unique<state::Container>(
            std::vector<state::Override>{preferenceStoreProvider.overrideWithValue(m_store.get())});
    }
    void TearDown() override {
        window.reset();
        m_container.reset();
        drainEvents();
        m_store.flush();
    }

    void make(std::vector<std::string> sources, TableWorkspace::Options options = {}) {
        for (const auto& source : sources) {
            TableContainerView view;
            view.def.sourceKey = source;
            view.def.title = QString::fromStdString(source);
            view.accent = QColor(0x33, 0x66, 0x99);
            view.content = [this](const ContainerScope& scope) -> QWidget* {
                scopes.push_back(scope);
                auto* field = new QLineEdit;
                field->setObjectName(QString::fromStdString("field:" + scope.containerId));
                return field;
            };
            options.containers.push_back(std::move(view));
        }
        options.acceptsOpenRequests = true;
        window = std::make_unique<QWidget>();
        window->resize(1000, 700);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        workspace = new TableWorkspace(*m_container, clock, std::move(options));
        layout->addWidget(workspace);
        window->show();
        QApplication::setActiveWindow(window.get());
        drainEvents();
        settle();
    }
    void settle() {
        drainEvents();
        clock.advance(TableCameraController::kMoveMs + 50);
        drainEvents();
    }
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        ASSERT_TRUE(target == workspace || workspace->isAncestorOf(target));
        QTest::keyClick(target, key, modifiers);
        settle();
    }
    std::optional<std::string> focused() const { return workspace->controller()->focusedId(); }
    QString pickerLabel() const { return workspace->toolbarButton("picker")->text(); }
    state::Container& c() { return *m_container; }

    tambrel::testing::FakeClock clock;
    std::unique_ptr<QWidget> window;
    TableWorkspace* workspace = nullptr;
    std::vector<ContainerScope> scopes;

private:
    tambrel::testing::MemoryPreferences m_store;
    std::unique_ptr<state::Container> m_container;
};

TEST_F(Workspace, AltArrowsStepThroughTheContainersOpeningParkedOnesAndStopAtTheEnds) {
    make({"front", "members", "tags"});
    EXPECT_EQ(focused(), std::string("front"));
    EXPECT_EQ(pickerLabel(), "1 / 3");
    struct Step {
        Qt::Key key;
        const char* focused;
        const char* arrangement;
        const char* label;
    };
    const Step steps[] = {
        {Qt::Key_Right, "members", "front:o members:o tags:p", "2 / 3"},
        {Qt::Key_Right, "tags", "front:o members:o tags:o", "3 / 3"},
        {Qt::Key_Right, "tags", "front:o members:o tags:o", "3 / 3"},
        {Qt::Key_Left, "members", "front:o members:o tags:o", "2 / 3"},
    };
    for (const auto& step : steps) {
        press(step.key, Qt::AltModifier);
        EXPECT_EQ(focused(), std::string(step.focused)) << step.focused;
        EXPECT_EQ(describe(workspace->state().arrangement()), step.arrangement) << step.focused;
        EXPECT_EQ(pickerLabel(), step.label) << step.focused;
    }
    // The keys reach the table from inside a container's own field as well.
    auto* field = workspace->findChild<QLineEdit*>("field:members");
    ASSERT_NE(field, nullptr);
    field->setFocus();
    press(Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(focused(), std::string("front"));
}

TEST_F(Workspace, CtrlOrMetaZeroTogglesTheOverviewAndTheLayoutChip) {
    make({"front", "members", "tags"});
    EXPECT_FALSE(workspace->layoutChip()->isVisible());
    for (Qt::KeyboardModifier modifier : {Qt::ControlModifier, Qt::MetaModifier}) {
        press(Qt::Key_0, modifier);
        EXPECT_LT(workspace->controller()->scale(), 0.82);
        EXPECT_TRUE(workspace->layoutChip()->isVisible());
        press(Qt::Key_0, modifier);
        EXPECT_DOUBLE_EQ(workspace->controller()->scale(), 1.0);
        EXPECT_EQ(focused(), std::string("front"));
        EXPECT_FALSE(workspace->layoutChip()->isVisible());
    }
}

TEST_F(Workspace, WithAnimationsOffTheOverviewJumps) {
    widgets::lookNotifier().setReducedMotion(true);
    make({"front", "members"});
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_0, Qt::ControlModifier);
    drainEvents();
    widgets::lookNotifier().setReducedMotion(false);
    EXPECT_LT(workspace->controller()->scale(), 0.82);  // no clock advanced
    EXPECT_TRUE(workspace->layoutChip()->isVisible());
}

TEST_F(Workspace, AnOpenRequestPostedWhileLoadingIsServedOnceReady) {
    auto gate = std::make_shared<SharedResult<bool>>();
    auto storage = std::make_shared<TableArrangementStorage>();
    std::vector<std::string> written;
    storage->read = [gate](std::string) -> QCoro::Task<std::optional<std::string>> {
        co_await *gate;
        co_return std::string(
            R"({"version":1,"entries":[{"id":"front","source":"front","collapsed":false}]})");
    };
    storage->write = [&written](std::string, std::string text) -> QCoro::Task<void> {
        written.push_back(std::move(text));
        co_return;
    };
    TableWorkspace::Options options;
    options.storageKey = "card_table_v1_local";
    options.storage = storage;
    make({"front", "members", "tags"}, std::move(options));
    EXPECT_TRUE(workspace->loadingIndicator()->isVisible());
    EXPECT_EQ(workspace->loadingIndicator()->accessibleName(), "Loading table");
    EXPECT_EQ(workspace->controller(), nullptr);
    c().notifier(tableOpenRequestProvider).set(std::string("tags"));
    drainEvents();
    EXPECT_EQ(c().read(tableOpenRequestProvider), std::string("tags"));

    gate->resolve(true);
    settle();
    EXPECT_FALSE(workspace->loadingIndicator()->isVisible());
    EXPECT_EQ(describe(workspace->state().arrangement()), "front:o tags:o");
    EXPECT_EQ(focused(), std::string("tags"));
    EXPECT_EQ(c().read(tableOpenRequestProvider), std::nullopt);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.back(), workspace->state().arrangement().toJson());
}

TEST_F(Workspace, ContainersOpenOthersThroughTheirScope) {
    make({"front", "members", "timeline"});
    ASSERT_FALSE(scopes.empty());
    const ContainerScope scope = scopes.front();
    EXPECT_EQ(scope.containerId, "front");
    EXPECT_EQ(scope.topInset, TableWorkspace::kCanvasTopInset);
    scope.open("timeline", std::nullopt);
    settle();
    EXPECT_EQ(focused(), std::string("timeline"));
    EXPECT_EQ(describe(workspace->state().arrangement()), "front:o members:p timeline:o");
}

TEST_F(Workspace, TheTourShowsContainersOnTheCanvasAndPutsTheTableBack) {
    make({"front", "members", "tags", "journals"});
    const std::string before = describe(workspace->state().arrangement());
    for (const char* source : {"tags", "journals"}) {
        runTask(workspace->state().showSourceForTour(std::string(source)));
        settle();
        EXPECT_EQ(focused(), std::string(source));
    }
    EXPECT_EQ(describe(workspace->state().arrangement()), "front:o members:p tags:o journals:o");
    workspace->state().restoreArrangementAfterTour();
    settle();
    EXPECT_EQ(describe(workspace->state().arrangement()), before);
    EXPECT_EQ(focused(), std::string("front"));
    EXPECT_FALSE(workspace->state().userArranged());
}

TEST_F(Workspace, AnEmptyTableDisablesTheStepsAndHidesTheContainerActions) {
    make({});
    EXPECT_EQ(pickerLabel(), "Empty table");
    for (const char* anchor : {"previous", "next", "overview"}) {
        EXPECT_FALSE(workspace->toolbarButton(anchor)->isEnabled()) << anchor;
    }
    EXPECT_TRUE(workspace->toolbarButton("add")->isEnabled());
    EXPECT_FALSE(workspace->toolbarButton("actions")->isVisible());
    EXPECT_EQ(workspace->toolbarButton("next")->toolTip(), "Next container (Alt + Right)");
}

}  // namespace
}  // namespace tambrel::table::ui

#include "systems/system_session.h"
#include "table/ui/view_filter_host.h"
#include "table/view_filters.h"

namespace tambrel::table::ui {
namespace {

// Drags the pointer from x0 to x1 of `target` as it stands at the press (in steps of 20 px,
// `msPerStep` apart). The screen positions stay fixed while the content moves with the camera.
void drag(QWidget* target, int x0, int x1, int msPerStep) {
    const QPointF start = target->mapToGlobal(QPointF(0, 200));
    quint64 time = 1000;
    const auto send = [&](QEvent::Type type, int x, Qt::MouseButtons buttons) {
        const QPointF global = start + QPointF(x, 0);
        QMouseEvent event(type, target->mapFromGlobal(global), global, Qt::LeftButton, buttons,
                          Qt::NoModifier);
        event.setTimestamp(time);
        QApplication::sendEvent(target, &event);
    };
    send(QEvent::MouseButtonPress, x0, Qt::LeftButton);
    const int step = x1 > x0 ? 20 : -20;
    for (int x = x0 + step; step > 0 ? x <= x1 : x >= x1; x += step) {
        time += static_cast<quint64>(msPerStep);
        send(QEvent::MouseMove, x, Qt::LeftButton);
    }
    time += static_cast<quint64>(msPerStep);
    send(QEvent::MouseButtonRelease, x1, Qt::NoButton);
}

TEST_F(Workspace, SwipingOverAContainersContentStepsOrSpringsBack) {
    TableWorkspace::Options options;
    options.initialIndex = 1;
    make({"front", "members", "tags"}, std::move(options));
    ASSERT_EQ(focused(), std::string("members"));
    auto* field = workspace->findChild<QLineEdit*>("field:members");
    ASSERT_NE(field, nullptr);
    drag(field, 100, 250, 200);  // 15 % of the width, slowly: back
    settle();
    EXPECT_EQ(focused(), std::string("members"));
    EXPECT_DOUBLE_EQ(workspace->controller()->scale(), 1.0);
    drag(field, 100, 360, 200);  // 26 %, slowly: the previous one
    settle();
    EXPECT_EQ(focused(), std::string("front"));
    auto* front = workspace->findChild<QLineEdit*>("field:front");
    ASSERT_NE(front, nullptr);
    drag(front, 300, 240, 10);  // a short quick fling to the left: the next one
    settle();
    EXPECT_EQ(focused(), std::string("members"));
}

TEST_F(Workspace, EachContainerCanShowItsOwnSystemThroughItsFilterHost) {
    make({});
    const std::vector<uint8_t> bytes(32, 7);
    const graph::SystemId other{graph::makeWillowAddress(bytes, bytes)};
    std::vector<std::optional<graph::SystemId>> shown;
    auto host = std::make_unique<ViewFilterHost>(
        c(), viewFilterKey("card_table_v1_local", "members"),
        [&](state::Container& scope, ViewFilters&) -> QWidget* {
            shown.push_back(scope.read(systems::viewAddressProvider));
            scope.notifier(containerSystemProvider).set(other);
            shown.push_back(scope.read(systems::viewAddressProvider));
            return new QLabel(QStringLiteral("members"));
        },
        /*inList=*/true);
    EXPECT_EQ(host->loadingIndicator()->height(), ViewFilterHost::kListItemHeight);
    drainEvents();
    ASSERT_NE(host->content(), nullptr);
    EXPECT_EQ(shown, (std::vector<std::optional<graph::SystemId>>{std::nullopt, other}));
    EXPECT_EQ(c().read(systems::viewAddressProvider), std::nullopt);
    runTask(host->filters().whenSaved());
}

}  // namespace
}  // namespace tambrel::table::ui
