// Developer mode's windows that open over a route, in every look: the endpoint override dialog
// with a refused address, the debug export's confirmation, the performance HUD's panel
// (compact and expanded, with a janky frame and a stall) over a page, and the "wizmode" chip
// on a card once developer mode is unlocked, and the banner over a page while a PluralKit
// override is set (it says sign-ins are held back). The developer page itself is in the route
// audit.
// Pictures go to <build>/screenshots/audit/devmode-*.png.

#include <gtest/gtest.h>

#include <QtCore/QDeadlineTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "core/async/task_helpers.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_providers.h"
#include "core/state/state_container.h"
#include "core/ui/container_lookup.h"
#include "devmode/perf_hud.h"
#include "devmode/ui/collected_card_toast.h"
#include "devmode/ui/debug_export.h"
#include "devmode/ui/endpoint_overrides.h"
#include "devmode/ui/perf_hud_overlay.h"
#include "devmode/ui/unlock_gesture.h"
#include "devmode/ui/wizmode_page.h"
#include "shell/ui/audit/window_audit.h"
#include "systems/clock_provider.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "widgets/icons.h"
#include "widgets/look.h"
#include "widgets/perf_hud_layer.h"

namespace tambrel::shell::audit {
namespace {

using tambrel::testing::runTask;

// Builds small windows by hand around developer mode's dialogs, panel, banner and chip, and runs
// the base class's picture check on them in each look of kAuditLooks. SetUp prepares one set of
// memory preferences, one fake clock and one recorder, and the tests hand these to the containers
// their widgets read from. Each round picks the look, builds and themes the window, lets events
// run and only then calls check. Findings gather across the looks and are judged once at the end
// of a test, so a finding in one look does not keep the others from being looked at.
class DevmodeAudit : public WindowAudit<::testing::Test> {
protected:
    DevmodeAudit() : WindowAudit(QStringLiteral("devmode")) {}
    void SetUp() override {
        // The unlocked flag has to be in the store before the container exists, because the
        // notifiers read it from there.
        prefs.open(R"({"wizmode_unlocked":true})");
        recorder = std::make_shared<devmode::PerfHud>(prefs.get());
        // The container gets the same recorder object the tests feed, so what a test records is
        // what the provider hands out.
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(prefs.get()),
            systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock)),
            devmode::perfHudModelProvider.overrideWithValue(recorder)});
        // Both settings load asynchronously. Without these waits a widget built early in a test
        // could still see the values from before the load.
        runTask(container->notifier(wizmodeUnlockedProvider).waitLoaded());
        runTask(container->notifier(wizmodeChipHiddenProvider).waitLoaded());
    }
    void TearDown() override {
        // The order matters: the recorder is switched off while the preferences it was built on
        // still exist, then the container that points at the preferences and the clock goes, and
        // the preferences are flushed after that.
        runTask(recorder->setEnabled(false, false));
        container.reset();
        prefs.flush();
        WindowAudit::TearDown();
    }
    // Runs a fixed six passes over the event queue, enough for layout and paint events that queue
    // further ones. It does not wait for time to pass, so work that depends on a timer needs a
    // wait of its own, as the export question has.
    static void settle() {
        for (int i = 0; i < 6; ++i) QApplication::processEvents();
    }

    // Members are destroyed in reverse order, so the container and the recorder go before the
    // preferences and the clock they were given as plain pointers. Keep new members that others
    // point to above their users.
    tambrel::testing::FakeClock clock;
    tambrel::testing::MemoryPreferences prefs;
    std::shared_ptr<devmode::PerfHud> recorder;
    std::unique_ptr<state::Container> container;
};

TEST_F(DevmodeAudit, TheOverrideDialogAndTheExportQuestionInEveryLook) {
    const devmode::ui::EndpointOverrideRow row = devmode::ui::endpointOverrideRows().front();
    for (const AuditLook& look : kAuditLooks) {
        SCOPED_TRACE(look.name);
        useLook(look);
        widgets::TextPromptDialog dialog(
            devmode::ui::endpointOverridePrompt(row, QStringLiteral("https://pk.test/v2")));
        themeWindow(dialog, look);
        // The address is plain http on a host that is not loopback. Pressing save with it is meant
        // to leave the dialog open with its refusal showing, which is the state the picture is
        // for.
        dialog.field()->setText(QStringLiteral("http://pk.example.test/v2"));
        dialog.show();
        dialog.saveButton()->click();
        settle();
        check(dialog, QStringLiteral("override-refused"), look);
        dialog.reject();

        QWidget page;
        tambrel::ui::setContainerOf(&page, container.get());
        page.resize(800, 600);
        page.show();
        // The task ends only when the question is answered, and this test is what answers it.
        // Running it to its end here would block, so it is started detached and the dialog is
        // looked for below.
        startDetached(devmode::ui::confirmDebugExport(&page, *container), "audit", "export");
        QDialog* question = nullptr;
        QDeadlineTimer deadline(10000);
        // The dialog is not returned to the caller, so it is found among the top-level windows by
        // its object name. Each pass handles events for at most 20 ms, and the search gives up
        // after 10 seconds.
        while (question == nullptr && !deadline.hasExpired()) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->objectName() == QLatin1String("debugExportDialog") && w->isVisible()) {
                    question = qobject_cast<QDialog*>(w);
                }
            }
        }
        ASSERT_NE(question, nullptr);
        themeWindow(*question, look);
        settle();
        check(*question, QStringLiteral("export-question"), look);
        // Answers the question with a no and lets the detached task run on while the page it was
        // started from still exists; the page is destroyed at the end of this round.
        question->reject();
        settle();
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

TEST_F(DevmodeAudit, TheHudPanelAndTheChipInEveryLook) {
    runTask(recorder->setEnabled(true, false));
    // The recorder is fed once, before the looks, so that the compact and the expanded panel show
    // the same data in each picture.
    recorder->addSpan("loadMembersForView", 0, 30000);
    // The first frame spans 0 to 12000 and the second 16000 to 52000, which is 36000 and three
    // times as long, so the second is the janky one.
    recorder->recordFrames({devmode::FrameTiming{0, 0, 4000, 4000, 12000},
                            devmode::FrameTiming{16000, 16000, 30000, 30000, 52000}});
    recorder->onTick(recorder->now());
    // The second tick comes at least 60000 after the first, and that gap is what the recorder sees
    // as a stall. No real time passes for it.
    recorder->onTick(recorder->now() + 60000);
    for (const AuditLook& look : kAuditLooks) {
        SCOPED_TRACE(look.name);
        useLook(look);
        for (const bool expanded : {false, true}) {
            QWidget top;
            tambrel::ui::setContainerOf(&top, container.get());
            themeWindow(top, look);
            top.resize(900, 600);
            auto* column = new QVBoxLayout(&top);
            auto* card = new QLabel(QStringLiteral("Import from file"), &top);
            card->setObjectName(QStringLiteral("importFileCard"));
            card->setMinimumSize(420, 140);
            card->setAlignment(Qt::AlignCenter);
            // The card sits at the bottom because the panel is placed by hand in the top left
            // corner, outside the layout, and would be drawn over anything there.
            column->addWidget(card, 0, Qt::AlignBottom | Qt::AlignHCenter);
            // The preferences already say unlocked, so the chip shows on the card without the
            // gesture being made.
            devmode::ui::installWizmodeUnlock(card, *container, [] {});
            auto* panel = new devmode::ui::PerfHudOverlay(recorder, &top);
            panel->setExpanded(expanded);
            panel->move(4, 2);
            top.show();
            settle();
            check(top, expanded ? QStringLiteral("hud-expanded") : QStringLiteral("hud-compact"),
                  look);
        }
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

TEST_F(DevmodeAudit, TheOverrideBannerInEveryLook) {
    // Stored before the container below is made, so the override is already in place when the
    // layer binds. Each test has a fixture object and preferences of its own, so the address does
    // not reach the other tests.
    runTask(prefs->setString("wizmode.pk_base_url_override", "http://127.0.0.1:8085/v2"));
    // A container of its own, because the fixture's lacks the override that supplies the HUD to
    // the layer. It is declared outside the loop and so outlives each window bound to it.
    state::Container withHud(std::vector<state::Override>{
        preferenceStoreProvider.overrideWithValue(prefs.get()),
        systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock)),
        devmode::perfHudModelProvider.overrideWithValue(recorder), devmode::ui::perfHudOverride()});
    runTask(withHud.notifier(wizmodeUnlockedProvider).waitLoaded());
    for (const AuditLook& look : kAuditLooks) {
        SCOPED_TRACE(look.name);
        useLook(look);
        QWidget top;
        themeWindow(top, look);
        top.resize(900, 600);
        auto* column = new QVBoxLayout(&top);
        auto* card = new QLabel(QStringLiteral("Import from file"), &top);
        card->setMinimumSize(420, 140);
        card->setAlignment(Qt::AlignCenter);
        column->addWidget(card, 0, Qt::AlignCenter);
        auto* layer = new widgets::PerfHudLayer(&top);
        layer->bind(withHud);
        top.show();
        settle();
        // Without these two checks a banner that never came up would still give a clean picture of
        // the bare page.
        ASSERT_NE(layer->banner(), nullptr);
        ASSERT_TRUE(layer->banner()->isVisible());
        check(top, QStringLiteral("override-banner"), look);
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

// The HUD over a page whose bar starts with a back arrow in the same corner, with a first
// sighting of the forge showing over the top of the window: the HUD leaves the back arrow free
// and the toast draws beside the HUD, not over it.
TEST_F(DevmodeAudit, TheHudOverAPageWithABackArrowAndAToast) {
    state::Container withHud(std::vector<state::Override>{
        preferenceStoreProvider.overrideWithValue(prefs.get()),
        systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock)),
        devmode::perfHudModelProvider.overrideWithValue(recorder), devmode::ui::perfHudOverride()});
    runTask(withHud.notifier(wizmodeUnlockedProvider).waitLoaded());
    // The HUD has to be on for the layer to have an overlay, which is asserted below before the
    // picture is taken.
    runTask(recorder->setEnabled(true, false));
    for (const AuditLook& look : kAuditLooks) {
        SCOPED_TRACE(look.name);
        useLook(look);
        QWidget top;
        themeWindow(top, look);
        top.resize(900, 600);
        auto* column = new QVBoxLayout(&top);
        auto* bar = new QHBoxLayout();
        auto* back = new QToolButton(&top);
        back->setObjectName(QStringLiteral("backButton"));
        back->setAccessibleName(QStringLiteral("Back"));
        back->setIcon(widgets::lookIcon(widgets::IconKind::Back, &ThemeLook::textPrimary, 22));
        back->setAutoRaise(true);
        back->setFixedSize(40, 40);
        bar->addWidget(back);
        // The stretch goes to the title, so the back arrow stays in the left corner, where the HUD
        // competes with it for space.
        bar->addWidget(new QLabel(QStringLiteral("Forge"), &top), 1);
        column->addLayout(bar);
        column->addStretch(1);
        auto* layer = new widgets::PerfHudLayer(&top);
        layer->bind(withHud);
        top.show();
        settle();
        ASSERT_NE(layer->overlay(), nullptr);
        devmode::FirstSightingToastPlan plan;
        plan.base = "Cirno";
        plan.rarity = graph::Rarity::Epic;
        // The toast is looked at where it rests, not on its way in.
        const bool reduced = widgets::lookNotifier().reducedMotion();
        // The look notifier is shared by the whole program, so the earlier value is kept and put
        // back once the toast has settled, leaving the next look unaffected.
        widgets::lookNotifier().setReducedMotion(true);
        auto* toast = devmode::ui::collectedCardToast(plan, {120, 90, 200}, &top);
        toast->show();
        settle();
        widgets::lookNotifier().setReducedMotion(reduced);
        check(top, QStringLiteral("hud-over-page"), look);
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tambrel::shell::audit
