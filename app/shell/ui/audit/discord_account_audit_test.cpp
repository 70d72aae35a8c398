// The Discord account card opens from the chip of the integrations page in a sheet, which the
// route audit does not open with an account linked. Here the page is shown in each look, its
// chip pressed, and the sheet checked like a route: not linked, and linked to the loopback fake
// of Discord (account row, avatar and Rich Presence settings). Pictures go to
// <build>/screenshots/audit/discord-account-*.png.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QDialog>
#include <QtWidgets/QMainWindow>

#include "core/preferences/preference_notifier.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/state/state_container.h"
#include "core/testing/fake_discord_web.h"
#include "core/ui/container_lookup.h"
#include "fronts/front_queries.h"
#include "graph/system_profile.h"
#include "images/image_upload_config.h"
#include "import/ui/integrations_page.h"
#include "online/integration_secrets.h"
#include "services/discord/discord_oauth.h"
#include "services/ui/discord_account_card.h"
#include "services/ui/discord_activity_preview.h"
#include "shell/ui/audit/window_audit.h"
#include "systems/clock_provider.h"
#include "systems/system_session.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"

namespace tambrel::shell::audit {
namespace {

// Presses the Discord chip on a real integrations page and checks the sheet it opens, once without
// an account and once with one, in each look. The linked state is made by writing tokens of a
// loopback server into memory storage, which the container hands to the page's services. From
// there the page loads the chip, the chip opens the sheet and the sheet holds the card, and each
// stage is waited for before the next is touched. The client id is shared by the fake server and
// the settings.
constexpr char kClient[] = "1234567890123456789";

class DiscordAccountAudit : public WindowAudit<::testing::Test> {
protected:
    DiscordAccountAudit() : WindowAudit(QStringLiteral("discord-account")) {}
};

TEST_F(DiscordAccountAudit, TheSheetFromTheIntegrationsChipInEveryLook) {
    // One server serves all rounds; only the tokens are issued anew for each linked round.
    tambrel::testing::FakeDiscordWeb web(kClient);
    for (const AuditLook& look : kAuditLooks) {
        SCOPED_TRACE(look.name);
        useLook(look);
        for (const bool linked : {false, true}) {
            SCOPED_TRACE(linked ? "linked" : "not linked");
            // Preferences, clock and storage are new in each round, so tokens from a linked round
            // cannot make the next unlinked one look signed in. They are declared before the
            // container, which keeps pointers to them and is destroyed first.
            tambrel::testing::MemoryPreferences prefs;
            prefs.open();
            tambrel::testing::FakeClock clock;
            MemorySecureStorage storage;
            if (linked) {
                tambrel::testing::runTask(
                    storage.write("discord.oauth.access_token", web.issueAccessToken()));
                tambrel::testing::runTask(
                    storage.write("discord.oauth.refresh_token", web.issueRefreshToken()));
                // The expiry is one hour (3,600,000 ms) ahead on the same fake clock the container
                // reads, so the access token counts as current however long the test really takes.
                tambrel::testing::runTask(storage.write("discord.oauth.access_token_expires_at",
                                                        std::to_string(clock.nowMs() + 3'600'000)));
            }
            state::Container container(std::vector<state::Override>{
                preferenceStoreProvider.overrideWithValue(prefs.get()),
                systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock)),
                images::uploadSecureStorageProvider.overrideWithValue(
                    static_cast<SecureStorage*>(&storage)),
                services::discordWebSettingsProvider.overrideWithValue(
                    services::DiscordWebSettings{kClient, web.baseUrl(), "cdn.discordapp.com",
                                                 "media.discordapp.net", web.baseUrl()}),
                systems::systemProvider.overrideWithValue(std::optional<graph::SystemProfile>()),
                fronts::currentFrontersProvider.overrideWithValue(std::vector<graph::Member>{}),
                fronts::liveCustomFrontsProvider.overrideWithValue(
                    std::vector<graph::CustomFront>{}),
                services::ui::previewPictureLoaderProvider.overrideWithValue(
                    services::ui::PreviewPictureLoader(
                        [](std::string) -> QCoro::Task<std::optional<std::string>> {
                            // The preview gets no picture, so it fetches nothing from outside.
                            co_return std::nullopt;
                        }))});
            (void)online::installIntegrationSecrets(container, storage);

            QMainWindow top;
            themeWindow(top, look);
            top.resize(900, 900);
            // The page is constructed without a container, so the window must carry it before the
            // page is put inside.
            tambrel::ui::setContainerOf(&top, &container);
            auto* page = new importing::ui::IntegrationsPage();
            top.setCentralWidget(page);
            top.show();
            services::ui::DiscordChip* chip = nullptr;
            // Loading is asynchronous: the chip may exist before it knows whether an account is
            // linked, and reading linked() earlier could give the wrong answer.
            ASSERT_TRUE(QTest::qWaitFor([&] {
                chip = page->findChild<services::ui::DiscordChip*>(QStringLiteral("discordChip"));
                return chip != nullptr && chip->loaded();
            }));
            EXPECT_EQ(chip->linked(), linked);
            if (linked) {
                // The name comes from the fake server's profile, so this also shows that the
                // stored token was used to ask for it.
                EXPECT_EQ(chip->text(), QStringLiteral("Discord · @Rowan"));
            }
            chip->click();
            QDialog* sheet = nullptr;
            services::ui::DiscordAccountCard* card = nullptr;
            ASSERT_TRUE(QTest::qWaitFor([&] {
                sheet = chip->sheet();
                card = sheet != nullptr ? sheet->findChild<services::ui::DiscordAccountCard*>()
                                        : nullptr;
                // With an account the wait also covers the avatar, so that the picture shows the
                // fetched one rather than its fallback. Without an account that part is skipped
                // and a loaded card is enough.
                return card != nullptr && card->loaded() && (!linked || !card->avatarIsFallback());
            }));
            EXPECT_EQ(card->profile().has_value(), linked);
            // The sheet is a window of its own and is themed separately from the page behind it.
            themeWindow(*sheet, look);
            tambrel::testing::drainEvents();
            check(*sheet, QString::fromLatin1(linked ? "linked" : "not-linked"), look);
            sheet->accept();
            // The sheet has to be gone before the round ends, since the window, the container and
            // the storage are destroyed there.
            ASSERT_TRUE(QTest::qWaitFor([&] { return chip->sheet() == nullptr; }));
            tambrel::testing::drainEvents();
        }
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace tambrel::shell::audit
