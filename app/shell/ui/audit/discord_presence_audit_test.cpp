// The Rich Presence card sits inside the Discord account card, which the route audit reaches
// only with a Discord account signed in. Here the card is opened in a window in each look: off,
// on after a pass found no Discord client (with "Try again"), and on after a publish with three
// fronters in the preview. Pictures go to <build>/screenshots/audit/discord-*.png.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QScrollArea>

#include "core/preferences/preference_notifier.h"
#include "core/state/state_container.h"
#include "fronts/front_queries.h"
#include "graph/system_profile.h"
#include "services/discord/discord_presence.h"
#include "services/ui/discord_activity_preview.h"
#include "services/ui/discord_presence_settings_card.h"
#include "shell/ui/audit/window_audit.h"
#include "systems/system_session.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::shell::audit {
namespace {

// Shows the Rich Presence card alone in a window, in three states and each look, without
// contacting Discord. The state comes from two places: the stored preference decides whether
// presence is on, and a report set directly on the status notifier stands for the outcome of a
// pass. The system, the fronters and the picture loader are fixed values in the container, so the
// preview has the same content each time. Preferences and report must be in place before the card
// is built from the container.
graph::Member fronter(const std::string& name) {
    graph::Member m;
    m.id = "member_" + name;
    m.name = name;
    m.showOnlyDisplayName = false;
    return m;
}

// The name passed to the base is the start of the picture names, so the state "presence-off" ends
// up under "discord-presence-off".
class DiscordPresenceAudit : public WindowAudit<::testing::Test> {
protected:
    DiscordPresenceAudit() : WindowAudit(QStringLiteral("discord")) {}
};

TEST_F(DiscordPresenceAudit, TheRichPresenceCardOffFailedAndPublishedInEveryLook) {
    struct State {
        const char* name;
        bool on;
        // Empty means that no pass has reported yet, and the notifier is then left at its initial
        // value.
        std::optional<services::DiscordPresenceStatus> status;
    };
    const State states[] = {{"presence-off", false, std::nullopt},
                            {"presence-unavailable", true, services::DiscordPresenceStatus::Unavailable},
                            {"presence-published", true, services::DiscordPresenceStatus::Published}};
    graph::SystemProfile system;
    system.name = "Mossy";
    for (const AuditLook& look : kAuditLooks) {
        SCOPED_TRACE(look.name);
        useLook(look);
        for (const State& s : states) {
            // New preferences and a new container for each state, so a report set for one state
            // does not show in the next. The container is declared later and so is destroyed
            // before the store it points to.
            tambrel::testing::MemoryPreferences prefs;
            prefs.open(s.on ? R"({"discord_presence_enabled":true})" : "{}");
            state::Container container(std::vector<state::Override>{
                preferenceStoreProvider.overrideWithValue(prefs.get()),
                systems::systemProvider.overrideWithValue(
                    std::optional<graph::SystemProfile>(system)),
                fronts::currentFrontersProvider.overrideWithValue(
                    std::vector<graph::Member>{fronter("Ash"), fronter("Bo"), fronter("Cy")}),
                fronts::liveCustomFrontsProvider.overrideWithValue(
                    std::vector<graph::CustomFront>{}),
                services::ui::previewPictureLoaderProvider.overrideWithValue(
                    services::ui::PreviewPictureLoader(
                        [](std::string) -> QCoro::Task<std::optional<std::string>> {
                            // No picture is loaded, so the preview has to draw the fronters
                            // without one.
                            co_return std::nullopt;
                        }))});
            if (s.status) {
                // The outcome is set by hand because a real pass would depend on whether a Discord
                // client runs on the machine.
                container.notifier(services::discordPresenceStatusProvider)
                    .set(services::DiscordPresenceReport{{}, {*s.status, std::nullopt}});
            }
            QMainWindow top;
            themeWindow(top, look);
            top.resize(900, 900);
            auto* scroll = new QScrollArea(&top);
            // Lets the card take the width of the view, as in a page; otherwise it would keep its
            // own size hint.
            scroll->setWidgetResizable(true);
            auto* card = new services::ui::DiscordPresenceSettingsCard(container);
            scroll->setWidget(card);
            top.setCentralWidget(scroll);
            top.show();
            ASSERT_TRUE(QTest::qWaitFor([&] { return card->isVisible(); }));
            tambrel::testing::drainEvents();
            check(top, QString::fromLatin1(s.name), look);
        }
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tambrel::shell::audit
