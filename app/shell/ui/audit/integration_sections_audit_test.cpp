// The integrations hub opens one section at a time below its tiles, which the route audit never
// taps. Here each kind of section is opened in each look and checked like a route, busy and
// failed states included. Pictures go to <build>/screenshots/audit/integrations-*.png.

#include <gtest/gtest.h>

#include <QtCore/QVariantAnimation>
#include <QtTest/QTest>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QScrollArea>

#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_store.h"
#include "core/state/state_container.h"
#include "import/integration_catalogue.h"
#include "import/ui/integration_section.h"
#include "import/ui/integrations_hub.h"
#include "shell/ui/audit/window_audit.h"
#include "systems/clock_provider.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::shell::audit {
namespace {

using importing::IntegrationSource;

class IntegrationSectionsAudit : public WindowAudit<::testing::Test> {
protected:
    IntegrationSectionsAudit() : WindowAudit(QStringLiteral("integrations")) {}
};

TEST_F(IntegrationSectionsAudit, EverySectionKindInEveryLook) {
    tambrel::testing::MemoryPreferences prefs;
    prefs.open();
    tambrel::testing::FakeClock clock;
    importing::CompanionBotLink companion;
    companion.instanceSources = {IntegrationSource::MossVane, IntegrationSource::TallowQuill};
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
        for (IntegrationSource source :
             {IntegrationSource::PluralKit, IntegrationSource::Florality,
              IntegrationSource::TallowQuill, IntegrationSource::MossVane,
              IntegrationSource::PluralStar, IntegrationSource::PluralSpace,
              IntegrationSource::SimplyPlural}) {
            QMainWindow top;
            themeWindow(top, look);
            top.resize(900, 900);
            auto* scroll = new QScrollArea(&top);
            scroll->setWidgetResizable(true);
            importing::ui::IntegrationsHub::Options options;
            options.sources = order;
            auto* hub = new importing::ui::IntegrationsHub(container, std::move(options));
            scroll->setWidget(hub);
            top.setCentralWidget(scroll);
            top.show();
            ASSERT_TRUE(QTest::qWaitFor([&] { return hub->isVisible(); }));
            hub->tapSource(source);
            hub->regionAnimation()->setCurrentTime(importing::ui::IntegrationsHub::kRevealMs);
            importing::ui::IntegrationSection* section = hub->section();
            ASSERT_NE(section, nullptr);
            if (source == IntegrationSource::PluralKit) section->markBusy();
            if (source == IntegrationSource::PluralStar) {
                section->markFailedText("That file holds no readable system.");
            }
            tambrel::testing::drainEvents();
            // The region follows the section's new height with its reveal: shown at its end.
            hub->regionAnimation()->setCurrentTime(importing::ui::IntegrationsHub::kRevealMs);
            tambrel::testing::drainEvents();
            check(top, QStringLiteral("section-") +
                           QString::fromStdString(importing::integrationSourceText(source))
                               .section(QLatin1Char('.'), 1),
                  look);
            if (section->busy()) section->markIdleIfBusy();
        }
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tambrel::shell::audit
