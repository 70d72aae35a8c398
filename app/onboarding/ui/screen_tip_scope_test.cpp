#include "onboarding/ui/screen_tip_scope.h"

#include <gtest/gtest.h>

#include <QtCore/QElapsedTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>
#include <functional>

#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_providers.h"
#include "core/ui/container_lookup.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "widgets/snack_bar.h"

namespace tambrel::onboarding::ui {
namespace {

bool until(const std::function<bool()>& done) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 5'000) {
        if (done()) return true;
        QApplication::processEvents();
    }
    return done();
}

// "Got it" takes the tip away without moving the page under the pointer: what lay there stays
// until the next click has landed where the person aimed it.
TEST(ScreenTipScope, GotItHidesTheTipWithoutMovingThePage) {
    tambrel::testing::MemoryPreferences prefs;
    prefs.open();
    {
        state::Container container({preferenceStoreProvider.overrideWithValue(prefs.get())});
        QWidget window;
        window.resize(600, 500);
        tambrel::ui::setContainerOf(&window, &container);
        auto* column = new QVBoxLayout(&window);
        auto* page = new QWidget;
        auto* pageColumn = new QVBoxLayout(page);
        auto* target = new QPushButton(QStringLiteral("Add member"), page);
        pageColumn->addWidget(target);
        pageColumn->addStretch(1);
        auto* scope = new ScreenTipScope("members", page);
        column->addWidget(scope);
        window.show();
        ASSERT_TRUE(until([&] { return scope->tipBand() && scope->tipBand()->isVisible(); }));
        const QPoint before = target->mapTo(&window, QPoint(0, 0));
        auto* gotIt = scope->tipBand()->findChild<QPushButton*>(QStringLiteral("screenTipGotIt"));
        ASSERT_NE(gotIt, nullptr);
        QTest::mouseClick(gotIt, Qt::LeftButton);
        EXPECT_TRUE(until([&] { return container.read(doziSeenViewsProvider).count("members"); }));
        // The band is empty now but still holds its room: the page has not moved.
        EXPECT_FALSE(gotIt->isVisible());
        EXPECT_EQ(target->mapTo(&window, QPoint(0, 0)), before);
        // The next click lands where it was aimed; then the room goes and the page moves up.
        int pressed = 0;
        QObject::connect(target, &QPushButton::clicked, [&] { ++pressed; });
        QTest::mouseClick(target, Qt::LeftButton);
        EXPECT_EQ(pressed, 1);
        ASSERT_TRUE(until([&] { return !scope->tipBand()->isVisible(); }));
        QApplication::processEvents();
        EXPECT_LT(target->mapTo(&window, QPoint(0, 0)).y(), before.y());
    }
    prefs.flush();
}

// A tip marked read that cannot be stored says so: it stays away now, and may come back.
TEST(ScreenTipScope, GotItThatCannotBeStoredSaysSo) {
    tambrel::testing::MemoryPreferences prefs;
    prefs.open();
    {
        state::Container container({preferenceStoreProvider.overrideWithValue(prefs.get())});
        tambrel::testing::FakeClock clock;
        QWidget window;
        window.resize(600, 500);
        tambrel::ui::setContainerOf(&window, &container);
        widgets::SnackBarHost host(&window, clock);
        auto* column = new QVBoxLayout(&window);
        auto* scope = new ScreenTipScope("members", new QWidget);
        column->addWidget(scope);
        window.show();
        ASSERT_TRUE(until([&] { return scope->tipBand() && scope->tipBand()->isVisible(); }));
        prefs.refuseWrites();
        QTest::mouseClick(
            scope->tipBand()->findChild<QPushButton*>(QStringLiteral("screenTipGotIt")),
            Qt::LeftButton);
        ASSERT_TRUE(until([&] { return host.current() != nullptr; }));
        EXPECT_EQ(host.current()->definition().text,
                  QStringLiteral("Could not remember that you read this tip, so it may show "
                                 "again the next time Tambrel starts."));
        EXPECT_EQ(container.read(doziSeenViewsProvider).count("members"), 1u);
        prefs.refuseWrites(false);
    }
    prefs.flush();
}

}  // namespace
}  // namespace tambrel::onboarding::ui
