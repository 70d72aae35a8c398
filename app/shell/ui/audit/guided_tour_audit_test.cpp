// The guided tour's spotlight, bubble, mascot and skip button, and a screen tip, lie over a
// screen rather than being one: here each is shown over a window in each look and checked like
// a route. Pictures go to <build>/screenshots/audit/tour-*.png.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtTest/QTest>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "core/ui/container_lookup.h"
#include "onboarding/ui/guided_tour.h"
#include "onboarding/ui/screen_tip_scope.h"
#include "shell/ui/audit/window_audit.h"
#include "systems/clock_provider.h"
#include "table/ui/tour_anchor.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "widgets/look.h"

namespace tambrel::shell::audit {
namespace {

using onboarding::ui::GuidedTour;
using onboarding::ui::TourPhase;

class GuidedTourAudit : public WindowAudit<::testing::Test> {
protected:
    GuidedTourAudit() : WindowAudit(QStringLiteral("tour")) {}
    void SetUp() override {
        widgets::lookNotifier().setReducedMotion(true);
        prefs.open();
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock))});
    }
    void TearDown() override {
        container.reset();
        prefs.flush();
        widgets::lookNotifier().setReducedMotion(false);
        WindowAudit::TearDown();
    }
    template <typename F>
    bool until(F done) {
        for (int i = 0; i < 400 && !done(); ++i) {
            clock.advance(10);
            // Waits a little for what other threads finish (the preference file's writes),
            // handling events meanwhile: the timed processEvents never waits.
            QTest::qWait(2);
        }
        return done();
    }

    tambrel::testing::FakeClock clock;
    tambrel::testing::MemoryPreferences prefs;
    std::unique_ptr<state::Container> container;
};

TEST_F(GuidedTourAudit, TheSpotlightAndTheScreenTipInEveryLook) {
    for (const AuditLook& look : kAuditLooks) {
        SCOPED_TRACE(look.name);
        useLook(look);
        // A fresh start in each look.
        static_cast<void>(
            tambrel::testing::runTask(container->notifier(hasSeenTourProvider).set(false)));
        QWidget top;
        tambrel::ui::setContainerOf(&top, container.get());
        themeWindow(top, look);
        top.resize(900, 700);
        auto* column = new QVBoxLayout(&top);
        auto* tour = new GuidedTour(*container, clock, {});
        column->addWidget(tour);
        auto* body = new QWidget;
        auto* rows = new QVBoxLayout(body);
        auto* bar = new QHBoxLayout();
        auto* previous = new QPushButton(QStringLiteral("‹"), body);
        previous->setAccessibleName(QStringLiteral("Previous container"));
        previous->setFixedSize(44, 44);
        table::ui::setTourAnchor(previous, QStringLiteral("previous"));
        // Clear of the skip button in the window's corner, as the table's arrows are.
        bar->addSpacing(120);
        bar->addWidget(previous);
        bar->addStretch(1);
        rows->addLayout(bar);
        auto* deck = new QLabel(QStringLiteral("DECK"), body);
        table::ui::setTourAnchor(deck, QStringLiteral("deck"));
        // Clear of the skip button too, as the table's cards are below its container bar.
        auto* deckRow = new QHBoxLayout();
        deckRow->addSpacing(120);
        deckRow->addWidget(deck);
        rows->addLayout(deckRow);
        rows->addStretch(1);
        // Only the control in the spotlight is shown: the rest of a page lies dimmed under it,
        // where no one is meant to read it.
        deck->hide();
        tour->layout()->addWidget(body);
        top.show();
        ASSERT_TRUE(until(
            [&] { return tour->phase().kind == TourPhase::Kind::Showing && tour->spotlight(); }));
        check(top, QStringLiteral("step-above"), look);
        QTest::mouseClick(tour->spotlight()->nextButton(), Qt::LeftButton);
        previous->hide();
        deck->show();
        ASSERT_TRUE(until([&] {
            return tour->phase().kind == TourPhase::Kind::Showing && tour->spotlight() &&
                   tour->spotlight()->stepId() == "deck";
        }));
        check(top, QStringLiteral("step-below"), look);
        QTest::keyClick(tour->spotlight()->nextButton(), Qt::Key_Escape);
        ASSERT_TRUE(until([&] { return tour->phase().kind == TourPhase::Kind::Idle; }));
        // A page with its tip, as a table container shows it.
        auto* page = new onboarding::ui::ScreenTipScope(
            "members", new QLabel(QStringLiteral("Member cards go here")));
        rows->addWidget(page);
        ASSERT_TRUE(until([&] { return page->tipBand() && page->tipBand()->isVisible(); }));
        check(top, QStringLiteral("screen-tip"), look);
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tambrel::shell::audit
