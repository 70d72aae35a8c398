// The integrations hub opens one section at a time below its tiles, which the route audit never
// taps. Here each kind of section is opened in each look and checked like a route, busy and
// failed states included. Pictures go to <build>/screenshots/audit/integrations-*.png.

#include <gtest/gtest.h>

#include <QtCore/QVariantAnimation>
#include <QtTest/QTest>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>

#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/state/state_container.h"
#include "import/import_sources.h"
#include "import/integration_catalogue.h"
#include "import/ui/integration_section.h"
#include "import/ui/integrations_hub.h"
#include "online/integration_secrets.h"
#include "shell/ui/audit/window_audit.h"
#include "systems/clock_provider.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::shell::audit {
namespace {

using importing::IntegrationSource;

// Taps integration tiles in a real hub and checks the window with the opened section, for each
// look and each chosen source. One test covers the sections as they first open, with one made busy
// and one failed; the other first stores a token, an import time and a companion-bot sign-in so
// that connected panels appear. Both build a new window and hub per source over one container
// shared by the whole test. The reveal animation is moved to its end by hand, because a picture
// taken midway would show a partly opened section.
class IntegrationSectionsAudit : public WindowAudit<::testing::Test> {
protected:
    IntegrationSectionsAudit() : WindowAudit(QStringLiteral("integrations")) {}

    // The hub of `order` in a scrolled window in `look`, shown.
    static importing::ui::IntegrationsHub* showHub(QMainWindow& top, state::Container& container,
                                                   std::vector<IntegrationSource> order,
                                                   const AuditLook& look) {
        themeWindow(top, look);
        top.resize(900, 900);
        auto* scroll = new QScrollArea(&top);
        // Lets the hub follow the width of the scroll area instead of keeping its own size, so it
        // is laid out as wide as the window allows.
        scroll->setWidgetResizable(true);
        importing::ui::IntegrationsHub::Options options;
        // The vector was passed by value, so moving from it leaves the caller's order intact for
        // the next window.
        options.sources = std::move(order);
        auto* hub = new importing::ui::IntegrationsHub(container, std::move(options));
        // The scroll area takes ownership of the hub, and the window owns the scroll area. The
        // returned pointer is therefore valid only as long as the caller's window lives.
        scroll->setWidget(hub);
        top.setCentralWidget(scroll);
        top.show();
        return hub;
    }
};

TEST_F(IntegrationSectionsAudit, EverySectionKindInEveryLook) {
    tambrel::testing::MemoryPreferences prefs;
    prefs.open();
    tambrel::testing::FakeClock clock;
    importing::CompanionBotLink companion;
    companion.instanceSources = {IntegrationSource::MossVane, IntegrationSource::TallowQuill};
    // Splits the two instances: TallowQuill is Ready and MossVane falls to NotConfigured, so both
    // states of a companion-bot section are opened below.
    companion.availability = [](IntegrationSource s) {
        return s == IntegrationSource::TallowQuill ? importing::CompanionBotAvailability::Ready
                                                   : importing::CompanionBotAvailability::NotConfigured;
    };
    state::Container container(std::vector<state::Override>{
        tambrel::preferenceStoreProvider.overrideWithValue(prefs.get()),
        systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock)),
        importing::companionBotLinkProvider.overrideWithValue(companion)});
    const std::vector<IntegrationSource> order = importing::integrationHubOrder(companion.instanceSources);
    for (const AuditLook& look : kAuditLooks) {
        SCOPED_TRACE(look.name);
        useLook(look);
        // Each source gets its own window and hub, so no section opened earlier is left in the
        // picture.
        for (IntegrationSource source :
             {IntegrationSource::PluralKit, IntegrationSource::Florality,
              IntegrationSource::TallowQuill, IntegrationSource::MossVane,
              IntegrationSource::PluralStar, IntegrationSource::PluralSpace,
              IntegrationSource::SimplyPlural}) {
            QMainWindow top;
            importing::ui::IntegrationsHub* hub = showHub(top, container, order, look);
            ASSERT_TRUE(QTest::qWaitFor([&] { return hub->isVisible(); }));
            hub->tapSource(source);
            // Jumps to the last moment of the reveal instead of waiting for it in real time.
            hub->regionAnimation()->setCurrentTime(importing::ui::IntegrationsHub::kRevealMs);
            importing::ui::IntegrationSection* section = hub->section();
            ASSERT_NE(section, nullptr);
            // PluralKit stands for the busy state and PluralStar for the failed one; the other
            // five sources are shown as they open.
            if (source == IntegrationSource::PluralKit) section->markBusy();
            if (source == IntegrationSource::PluralStar) {
                section->markFailedText("That file holds no readable system.");
            }
            tambrel::testing::drainEvents();
            // The region follows the section's new height with its reveal: shown at its end.
            hub->regionAnimation()->setCurrentTime(importing::ui::IntegrationsHub::kRevealMs);
            // Lets the layout settle at the final height before the picture is taken.
            tambrel::testing::drainEvents();
            // Keeps the part of the source's text after its first dot: a text "a.b" gives the
            // picture name "section-b". A text without a dot would give an empty part, and the
            // pictures of such sources would share one name.
            check(top, QStringLiteral("section-") +
                           QString::fromStdString(importing::integrationSourceText(source))
                               .section(QLatin1Char('.'), 1),
                  look);
            // Ends the busy state while the section still exists, since the container goes on to
            // serve the next windows.
            if (section->busy()) section->markIdleIfBusy();
        }
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

// The connected panels (a token source with its recovery dialog, a file source and a signed-in
// companion-bot instance), idle and busy.
TEST_F(IntegrationSectionsAudit, ConnectedPanelsAndTheTokenRecoveryDialogInEveryLook) {
    tambrel::testing::MemoryPreferences prefs;
    prefs.open();
    tambrel::testing::FakeClock clock;
    // Declared ahead of the secrets that are installed over it, so it is still there when they are
    // destroyed.
    MemorySecureStorage keyring;
    importing::CompanionBotLink companion;
    companion.instanceSources = {IntegrationSource::TallowQuill};
    companion.availability = [](IntegrationSource) {
        return importing::CompanionBotAvailability::Ready;
    };
    companion.signedIn = [](IntegrationSource) { return true; };
    // Reports a pull one hour (3,600,000 ms) before the fake clock's present, so the age shown
    // does not depend on the day the test runs. The clock is captured by reference and must
    // outlive the container.
    companion.lastPullTime = [&clock](IntegrationSource) {
        return std::optional<int64_t>(clock.nowMs() - 3'600'000);
    };
    state::Container container(std::vector<state::Override>{
        tambrel::preferenceStoreProvider.overrideWithValue(prefs.get()),
        systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock)),
        importing::companionBotLinkProvider.overrideWithValue(companion)});
    const auto secrets = online::installIntegrationSecrets(container, keyring);
    ASSERT_NE(secrets, nullptr);
    // Both writes are run to completion before anything below reads them.
    tambrel::testing::runTask(secrets->tokens.write("flor_api_token", "flor-0123456789-abcdef"));
    tambrel::testing::runTask(prefs->setString("amp_last_import", "2024-05-01T10:00:00+02:00"));
    // A provider may already hold a value from before the writes; invalidating both makes the next
    // read fetch the stored token and import time.
    container.invalidate(importing::florApiTokenProvider);
    container.invalidate(importing::ampLastImportTimeProvider);
    const std::vector<IntegrationSource> order =
        importing::integrationHubOrder(companion.instanceSources);
    for (const AuditLook& look : kAuditLooks) {
        SCOPED_TRACE(look.name);
        useLook(look);
        // Three ways of being connected: Florality through the stored token, Ampersand through the
        // time of its last import, TallowQuill through the companion link's signedIn.
        for (IntegrationSource source : {IntegrationSource::Florality, IntegrationSource::Ampersand,
                                         IntegrationSource::TallowQuill}) {
            QMainWindow top;
            importing::ui::IntegrationsHub* hub = showHub(top, container, order, look);
            // The connected state may arrive only after events are handled, so this waits up to
            // five seconds. It comes before the tap so that the section opens with its connected
            // panel.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return importing::ui::isSourceConnected(container, source); }, 5000));
            hub->tapSource(source);
            hub->regionAnimation()->setCurrentTime(importing::ui::IntegrationsHub::kRevealMs);
            importing::ui::IntegrationSection* section = hub->section();
            ASSERT_NE(section, nullptr);
            // Without this the test could pass on pictures of the wrong panel.
            ASSERT_TRUE(section->showsConnectedPanel());
            if (source == IntegrationSource::Ampersand) section->markBusy();
            tambrel::testing::drainEvents();
            // Marking a section busy can change its height and set the region moving again, so the
            // animation is put at its end a second time.
            hub->regionAnimation()->setCurrentTime(importing::ui::IntegrationsHub::kRevealMs);
            tambrel::testing::drainEvents();
            const QString name = QString::fromStdString(importing::integrationSourceText(source))
                                     .section(QLatin1Char('.'), 1);
            check(top, QStringLiteral("connected-") + name, look);
            if (source == IntegrationSource::Florality) {
                // The reveal is called directly below, so this line is what proves that a user can
                // see the button for it.
                ASSERT_TRUE(section->revealButton()->isVisible());
                section->revealTokenForRecovery();
                tambrel::testing::drainEvents();
                // The dialog is found by its object name among the window's children, and a null
                // result means it did not open.
                auto* dialog = top.findChild<QDialog*>(QStringLiteral("tokenRecoveryDialog"));
                ASSERT_NE(dialog, nullptr);
                // The dialog is a window of its own, so it is given the look separately before it
                // is checked.
                themeWindow(*dialog, look);
                check(*dialog, QStringLiteral("token-recovery"), look);
                dialog->close();
            }
            if (section->busy()) section->markIdleIfBusy();
        }
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tambrel::shell::audit
