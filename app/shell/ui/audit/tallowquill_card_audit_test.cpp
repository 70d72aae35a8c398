// The companion bot's instance card in its link states: not linked, not linked while pointed at a
// developer server (the held-back notice), linked with the front push on (setup, last push,
// mapping list, sweep report) and linked without the auto-proxy grant, in each look, against a
// loopback stand-in for the bot. Pictures go to
// <build>/screenshots/audit/tallowquill-card-*.png.

#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QScrollArea>

#include "companion_bot/tallowquill_front_push.h"
#include "companion_bot/tallowquill_providers.h"
#include "companion_bot/ui/tallowquill_instance_card.h"
#include "core/preferences/preference_notifier.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/state/state_container.h"
#include "core/testing/fake_tallowquill_server.h"
#include "core/text.h"
#include "images/image_upload_config.h"
#include "shell/ui/audit/window_audit.h"
#include "systems/clock_provider.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::shell::audit {
namespace {

using companion_bot::TallowquillInstanceId;

// Hands WindowAudit the prefix that heads this suite's picture names. What the checks report
// gathers in `findings` over all looks and cases, and the test judges it once at its end.
class TallowquillCardAudit : public WindowAudit<::testing::Test> {
protected:
    TallowquillCardAudit() : WindowAudit(QStringLiteral("tallowquill-card")) {}
};

TEST_F(TallowquillCardAudit, EveryLinkStateInEveryLook) {
    tambrel::testing::MemoryPreferences prefs;
    prefs.open();
    tambrel::testing::FakeClock clock;
    MemorySecureStorage storage;
    tambrel::testing::FakeTallowquillServer server(
        companion_bot::tallowquillInstanceFor(TallowquillInstanceId::MossVane).clientId);
    (void)tambrel::testing::runTask(prefs->setBool("wizmode_unlocked", true));
    (void)tambrel::testing::runTask(
        prefs->setString(companion_bot::kMossvaneBaseUrlOverrideKey, server.baseUrl()));
    // Looked up once the override is in the preferences. The cases below take their storage and
    // preference key names from this one value, also the case that removes the override again.
    const companion_bot::TallowquillInstance moss =
        companion_bot::tallowquillInstanceFor(TallowquillInstanceId::MossVane, prefs.get());
    // Runs each write to its end before the next statement, so the storage is complete when the
    // card is built.
    const auto put = [&storage](const std::string& key, const std::string& value) {
        tambrel::testing::runTask(storage.write(key, value));
    };

    struct Case {
        const char* name;
        std::optional<std::string> scope;  // none: not linked
        bool pushOn;
        bool builtInHost = false;  // else the loopback stand-in as a developer server
    };
    const Case cases[] = {{"not-linked", std::nullopt, false, true},
                          {"held-back", std::nullopt, false},
                          {"linked", "alters:read alters:write system:ai-ap", true},
                          {"no-auto-proxy", "alters:read", false}};
    for (const AuditLook& look : kAuditLooks) {
        SCOPED_TRACE(look.name);
        useLook(look);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // A new container for each case, so no provider carries a state over from the last
            // one. The preferences, storage, clock and server are shared by all cases and looks,
            // so each case has to set everything it depends on.
            state::Container container(std::vector<state::Override>{
                tambrel::preferenceStoreProvider.overrideWithValue(prefs.get()),
                systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock)),
                images::uploadSecureStorageProvider.overrideWithValue(
                    static_cast<SecureStorage*>(&storage))});
            // The storage outlives the case: without this, "not-linked" in the second look would
            // still find the tokens that "no-auto-proxy" stored at the end of the first.
            for (const std::string& key : {moss.accessTokenKey(), moss.refreshTokenKey(),
                                           moss.expiresAtKey(), moss.grantedScopeKey()}) {
                tambrel::testing::runTask(storage.remove(key));
            }
            if (c.scope) {
                put(moss.accessTokenKey(), server.issueAccessToken());
                // The expiry is reckoned on the fake clock that the container is given as well:
                // 3'600'000 ms is one hour ahead. The test does not advance that clock, so the
                // token stays within its hour.
                put(moss.expiresAtKey(),
                    toUtf8(QDateTime::fromMSecsSinceEpoch(clock.nowMs() + 3'600'000)
                               .toString(Qt::ISODateWithMs)));
                put(moss.refreshTokenKey(), server.issueRefreshToken());
                put(moss.grantedScopeKey(), *c.scope);
            }
            // Both branches are needed, as the override stays in the shared preferences:
            // "not-linked" removes it, and "held-back" right after has to put it back.
            if (c.builtInHost) {
                (void)tambrel::testing::runTask(
                    prefs->remove(companion_bot::kMossvaneBaseUrlOverrideKey));
            } else {
                (void)tambrel::testing::runTask(
                    prefs->setString(companion_bot::kMossvaneBaseUrlOverrideKey, server.baseUrl()));
            }
            (void)tambrel::testing::runTask(prefs->setBool(moss.aiApEnabledKey(), c.pushOn));
            // Recorded through this case's container, so after it is made, and before the card,
            // which then has a last push to show from the start: member Ash, unmapped, counted
            // once.
            if (c.pushOn) {
                companion_bot::AiApPushResult last;
                last.status = companion_bot::AiApPushStatus::unmapped;
                graph::Member member;
                member.name = "Ash";
                last.member = member;
                last.count = 1;
                companion_bot::recordTallowquillLastPush(container, TallowquillInstanceId::MossVane,
                                                         last);
            }
            // Declared after the container, so the window and the card in it are destroyed first
            // and the container is still there while they go.
            QMainWindow top;
            themeWindow(top, look);
            top.resize(560, 1000);
            auto* scroll = new QScrollArea(&top);
            scroll->setWidgetResizable(true);
            auto* card = new companion_bot::ui::TallowquillInstanceCard(
                container, TallowquillInstanceId::MossVane);
            // The scroll area takes ownership of the card, and the window that of the scroll area;
            // neither is deleted by hand. A card taller than the window's 1000 px scrolls.
            scroll->setWidget(card);
            top.setCentralWidget(scroll);
            top.show();
            // Settled once the link state is known (the link button or the linked panel).
            ASSERT_TRUE(QTest::qWaitFor([&] {
                const bool linked = card->findChild<QWidget*>("tallowquillLinkedPanel") != nullptr;
                const bool link = card->findChild<QWidget*>("tallowquillLink") != nullptr;
                // Each state waits for the widget that marks it. For a linked case the panel alone
                // does not end the wait: with the push on the mapping head must be there too, with
                // it off the note on the missing scope. Otherwise the picture could be taken while
                // the panel is still filling.
                if (!c.scope) return link;
                if (!linked) return false;
                if (!c.pushOn) return card->findChild<QWidget*>("tallowquillNoAiApScope") != nullptr;
                return card->findChild<QWidget*>("tallowquillMappingHead") != nullptr;
            }, 10'000));
            tambrel::testing::drainEvents();
            // The held-back notice only while the developer server has no sign-in.
            auto* held = card->findChild<QLabel*>("tallowquillHeldBack");
            // A missing label and a hidden one count alike as no notice. Of the four cases only
            // "held-back" makes the right side true; the linked ones have a scope, and
            // "not-linked" is on the built-in host.
            EXPECT_EQ(held != nullptr && held->isVisible(), !c.scope && !c.builtInHost);
            check(top, QString::fromLatin1(c.name), look);
        }
    }
    // Judged after both loops, so that one run lists what was found in every look and state.
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tambrel::shell::audit
