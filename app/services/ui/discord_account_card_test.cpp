/*
 * Runs the account card, the chip and the member editor's sign-in through whole flows, with a fake
 * Discord web server, in-memory storage and preferences and a fake clock in place of the real
 * ones. A test arranges the server and storage first, then open() builds the container from them,
 * and show() creates the card and waits for its first load. Pressing connect reaches the fixture's
 * browser opener, which visits the authorize address so that the sign-in can finish. Tests then
 * compare what the widgets show with what the storage holds, so a flow that updates just one of
 * the two fails.
 */
#include "services/ui/discord_account_card.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "companion_bot/tallowquill_providers.h"
#include "core/async/task_helpers.h"
#include "core/net/http_client.h"
#include "core/preferences/preference_providers.h"
#include "core/secure_storage/memory_secure_storage.h"
#include "core/testing/fake_discord_web.h"
#include "fronts/front_queries.h"
#include "graph/system_profile.h"
#include "images/image_upload_config.h"
#include "members/ui/member_edit_screen.h"
#include "online/integration_secret_ledger.h"
#include "online/integration_secrets.h"
#include "services/discord/discord_oauth.h"
#include "services/discord/discord_presence.h"
#include "services/ui/discord_activity_preview.h"
#include "services/ui/discord_presence_settings_card.h"
#include "systems/clock_provider.h"
#include "systems/system_session.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "widgets/look.h"

namespace tambrel::services::ui {
namespace {

// Given both to the fake server and, through `clientId`, to the container's settings; the two must
// agree for a sign-in to succeed.
constexpr char kClient[] = "1234567890123456789";

// Tests the condition before the first pass, so a condition that already holds returns without
// processing an event. It is tested once more after the loop, so one that comes true in the last
// pass before the 10 seconds run out still counts.
bool pumpUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(10'000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    return done();
}

// Plays the user's browser. The address is taken by value because the coroutine runs on after the
// opener has returned; the client is a reference and must outlive the visit, which is why it is a
// member of the fixture.
QCoro::Task<void> visit(HttpClient& browser, std::string url) {
    HttpRequest request;
    request.url = std::move(url);
    auto sending = browser.send(std::move(request));
    (void)co_await std::move(sending);
}

// The order of calls matters: change `web`, `clientId` or `withStorage`, then open(), then link()
// or other writes to `storage`, then show(). Before a second open() in one test, the card is reset
// first and the container after it, because the card keeps a reference to the container.
class DiscordAccountCardTest : public ::testing::Test {
protected:
    void SetUp() override { web = std::make_unique<testing::FakeDiscordWeb>(kClient); }
    // The card goes before the container it refers to. Events are drained between the two so that
    // work still queued runs while the container exists.
    void TearDown() override {
        card.reset();
        tambrel::testing::drainEvents();
        container.reset();
    }

    // Reads the server's address and the fixture's settings at this moment, so replacing `web`
    // later has no effect until open() runs again. The default preferences turn Rich Presence on,
    // which gives the disconnect test something to see turned off.
    void open(const std::string& prefs = R"({"discord_presence_enabled":true})") {
        m_prefs.open(prefs);
        const std::string base = web->baseUrl();
        container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(m_prefs.get()),
            systems::clockProvider.overrideWithValue(static_cast<Clock*>(&clock)),
            images::uploadSecureStorageProvider.overrideWithValue(
                withStorage ? static_cast<SecureStorage*>(&storage) : nullptr),
            discordWebSettingsProvider.overrideWithValue(DiscordWebSettings{
                clientId, base, "cdn.discordapp.com", "media.discordapp.net", base}),
            companion_bot::systemBrowserProvider.overrideWithValue(
                companion_bot::BrowserOpener([this](const std::string& url) {
                    authorizeUrls.push_back(url);
                    // The opener must answer at once with a bool, so the visit runs detached and
                    // goes on in later passes of the event loop, while the sign-in waits for its
                    // callback.
                    if (browserFollows) startDetached(visit(browser, url), "test", "browser");
                    return true;
                })),
            systems::systemProvider.overrideWithValue(std::optional<graph::SystemProfile>()),
            fronts::currentFrontersProvider.overrideWithValue(std::vector<graph::Member>{}),
            fronts::liveCustomFrontsProvider.overrideWithValue(std::vector<graph::CustomFront>{}),
            fronts::liveFrontStartedAtProvider.overrideWithValue(std::optional<graph::Instant>()),
            previewPictureLoaderProvider.overrideWithValue(
                PreviewPictureLoader([](std::string) -> QCoro::Task<std::optional<std::string>> {
                    // No picture for the preview, so the Rich Presence settings card fetches none
                    // during these tests.
                    co_return std::nullopt;
                })),
            discordSignInCheckOverride(), discordSignInOverride()});
        // Comes after the container is built because it installs into it. It works on `storage`
        // even when `withStorage` is false; the flag changes just what the upload storage provider
        // answers.
        secrets = online::installIntegrationSecrets(*container, storage);
    }
    // Showing the card is what starts its first load. A failed ASSERT leaves this helper but not
    // the test that called it, so the test's next lines still run.
    void show() {
        card = std::make_unique<DiscordAccountCard>(*container);
        card->resize(480, 800);
        card->show();
        ASSERT_TRUE(pumpUntil([&] { return card->loaded() && !card->busy(); }));
    }
    // Puts a link into storage without a sign-in, with tokens the fake server issued itself. The
    // expiry is one hour on the fake clock, not on the wall clock: at nowMs() 1000 it stores
    // "3601000". Call it before show(), or the first load finds no link.
    void link() {
        tambrel::testing::runTask(
            storage.write("discord.oauth.access_token", web->issueAccessToken()));
        tambrel::testing::runTask(
            storage.write("discord.oauth.refresh_token", web->issueRefreshToken()));
        tambrel::testing::runTask(storage.write("discord.oauth.access_token_expires_at",
                                                std::to_string(clock.nowMs() + 3'600'000)));
    }
    // Asks for visibility relative to the card, so hidden parents between the widget and the card
    // count, while the card's own window state does not.
    [[nodiscard]] bool shown(QWidget* w) const { return w->isVisibleTo(card.get()); }
    [[nodiscard]] bool hasKey(const std::string& key) const {
        return storage.items().count(key) != 0;
    }
    // Checks first that the button can be used, because click() on a disabled button does nothing
    // and the wait would then pass at once. The wait also relies on the click setting busy before
    // it returns.
    void press(QPushButton* button) {
        ASSERT_TRUE(shown(button));
        ASSERT_TRUE(button->isEnabled());
        button->click();
        ASSERT_TRUE(pumpUntil([&] { return !card->busy(); }));
        tambrel::testing::drainEvents();
    }

    // Members are destroyed in reverse order: the card first, then the container, and after them
    // the clock, preferences, storage and server that the container was built from.
    tambrel::testing::FakeClock clock;
    tambrel::testing::MemoryPreferences m_prefs;
    MemorySecureStorage storage;
    std::unique_ptr<testing::FakeDiscordWeb> web;
    PlatformHttpClient browser;
    bool browserFollows = true;
    std::string clientId = kClient;
    bool withStorage = true;
    std::vector<std::string> authorizeUrls;
    std::unique_ptr<state::Container> container;
    std::shared_ptr<online::IntegrationSecrets> secrets;
    std::unique_ptr<DiscordAccountCard> card;
};

TEST_F(DiscordAccountCardTest, ConnectSignsInAndShowsTheAccountWithRichPresence) {
    open();
    show();
    EXPECT_FALSE(card->profile());
    EXPECT_FALSE(shown(card->presenceCard()));
    EXPECT_EQ(card->connectButton()->text(), QStringLiteral("Connect Discord"));
    press(card->connectButton());
    // The picture arrives by a load of its own, and press() waits just for busy to end, so the
    // avatar needs a separate wait.
    ASSERT_TRUE(pumpUntil([&] { return !card->avatarIsFallback(); })) << "the avatar loads";
    ASSERT_TRUE(card->profile());
    EXPECT_EQ(card->nameLabel()->text(), QStringLiteral("@Rowan"));
    EXPECT_TRUE(shown(card->disconnectButton()));
    EXPECT_TRUE(shown(card->presenceCard()));
    EXPECT_FALSE(shown(card->connectButton()));
    EXPECT_FALSE(shown(card->errorLabel()));
    EXPECT_TRUE(hasKey("discord.oauth.access_token"));
    // The name is stored bare; the label adds the "@", so "Rowan" shows as "@Rowan".
    EXPECT_EQ(storage.items().at("discord.oauth.username").value, "Rowan");
    const auto check = container->read(members::ui::discordSignInCheckProvider);
    EXPECT_TRUE(tambrel::testing::runTask(check())) << "the member editor now sees the link";
}

// The integrations page's Discord tile: unlinked it is the plain tile; linked it carries the
// account's name in semi-bold, a check after it, and Discord's blue as its tint and border.
TEST_F(DiscordAccountCardTest, TheChipShowsTheLinkInItsTintNameAndCheck) {
    // Renders the chip onto a transparent image without the window background, so the alpha read
    // back is that of the chip's own fill. For a chip of 260 by 48 it reads pixel (130, 4), near
    // the top edge.
    const auto tint = [](QWidget& chip) {
        QImage image(chip.size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        chip.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return QColor::fromRgba(image.pixel(chip.width() / 2, 4));
    };
    const QColor blue(0x58, 0x65, 0xF2);
    // The unlinked pass must come first: `storage` is shared by both passes and is not cleared, so
    // tokens written by link() would still be there in a later one.
    for (const bool linked : {false, true}) {
        SCOPED_TRACE(linked ? "linked" : "not linked");
        open();
        if (linked) {
            link();
            tambrel::testing::runTask(storage.write("discord.oauth.username", "Rowan"));
        }
        DiscordChip chip(*container);
        chip.resize(260, 48);
        chip.show();
        ASSERT_TRUE(pumpUntil([&] { return chip.loaded() && chip.isEnabled(); }));
        auto* name = chip.findChild<QLabel*>(QStringLiteral("discordChipName"));
        auto* check = chip.findChild<QLabel*>(QStringLiteral("discordChipCheck"));
        ASSERT_NE(name, nullptr);
        ASSERT_NE(check, nullptr);
        EXPECT_EQ(name->text(),
                  linked ? QStringLiteral("Discord · @Rowan") : QStringLiteral("Discord"));
        EXPECT_EQ(name->font().weight(), linked ? QFont::DemiBold : QFont::Normal);
        EXPECT_EQ(check->isVisibleTo(&chip), linked);
        const QColor fill = tint(chip);
        if (linked) {
            // Alpha 38 of 255 is about 15 percent. Blending at so low an alpha rounds the colours
            // coarsely: red 88 is held as 13 and comes back as about 87, hence the tolerance of 3
            // on the channels below.
            EXPECT_NEAR(fill.alpha(), 38, 2);
            EXPECT_NEAR(fill.red(), blue.red(), 3);
            EXPECT_NEAR(fill.green(), blue.green(), 3);
            EXPECT_NEAR(fill.blue(), blue.blue(), 3);
        } else {
            EXPECT_EQ(fill.rgba(),
                      widgets::toQColor(widgets::currentThemeLook().surfaceHigh).rgba());
        }
        chip.hide();
        tambrel::testing::drainEvents();
        container.reset();
    }
}

TEST_F(DiscordAccountCardTest, WhenNothingCanBeDoneTheCardSaysWhyInsteadOfOfferingIt) {
    const struct {
        const char* name;
        std::string clientId;
        bool withStorage;
        QString says;
    } cases[] = {
        {"no Discord application in this build", "", true,
         QStringLiteral("This copy of Tambrel has no Discord sign-in set up")},
        {"no keyring", kClient, false, QStringLiteral("This device has no keyring")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Same order as in TearDown(), and before the settings change, because open() is what
        // reads them.
        card.reset();
        container.reset();
        clientId = c.clientId;
        withStorage = c.withStorage;
        open();
        show();
        EXPECT_FALSE(shown(card->connectButton()));
        EXPECT_FALSE(shown(card->reconnectButton()));
        EXPECT_FALSE(shown(card->errorLabel()));
        ASSERT_TRUE(shown(card->unavailableLabel()));
        // Compares just the opening of the sentence, so its advice can be reworded without
        // touching the test.
        EXPECT_TRUE(card->unavailableLabel()->text().startsWith(c.says))
            << card->unavailableLabel()->text().toStdString();
    }
    // A build and device that can connect offer the button and no such sentence.
    card.reset();
    container.reset();
    clientId = kClient;
    withStorage = true;
    open();
    show();
    EXPECT_TRUE(shown(card->connectButton()));
    EXPECT_FALSE(shown(card->unavailableLabel()));
}

TEST_F(DiscordAccountCardTest, FailuresShowOneLineAndStoreNothing) {
    struct Case {
        const char* name;
        std::function<void(testing::FakeDiscordWeb&)> arrange;
        QString error;  // empty: no line
        // The first two cases fail before any token is accepted. In the third the sign-in itself
        // succeeds and the user record fails afterwards, so the tokens stay although no profile is
        // shown.
        bool tokensStored;
    };
    const Case cases[] = {
        {"a token answer without an access token",
         [](testing::FakeDiscordWeb& w) {
             w.queueAnswer("/api/oauth2/token", 200, R"({"token_type":"Bearer"})");
         },
         QStringLiteral("Discord didn't finish the sign-in, so nothing was stored."), false},
        {"a callback with a wrong state",
         [](testing::FakeDiscordWeb& w) { w.setAuthorizeRedirectQuery("code=x&state=forged"); },
         QStringLiteral("Discord's answer didn't belong to the sign-in started here"), false},
        {"a user record that is not JSON",
         [](testing::FakeDiscordWeb& w) {
             w.queueAnswer("/api/v10/users/@me", 200, "<html>not json</html>");
         },
         QStringLiteral("Couldn't load your Discord profile — "), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        card.reset();
        container.reset();
        // Walks a copy, because remove() changes the map that items() shows. Emptying the storage
        // makes show() start unlinked, whatever the case before left there.
        for (const auto& [key, item] : std::map(storage.items())) {
            tambrel::testing::runTask(storage.remove(key));
        }
        // A new server per case drops answers queued for the previous one. It must be in place
        // before open(), which takes its address.
        web = std::make_unique<testing::FakeDiscordWeb>(kClient);
        c.arrange(*web);
        open();
        show();
        press(card->connectButton());
        EXPECT_FALSE(card->profile());
        ASSERT_TRUE(shown(card->errorLabel()));
        EXPECT_TRUE(card->errorLabel()->text().startsWith(c.error))
            << card->errorLabel()->text().toStdString();
        EXPECT_EQ(hasKey("discord.oauth.access_token"), c.tokensStored);
        EXPECT_FALSE(hasKey("discord.oauth.username"));
        EXPECT_TRUE(card->connectButton()->isEnabled());
    }
}

// The sign-in the member editor's "Discord login needed" sheet runs: a refused callback answers
// its message and stores nothing; a finished one stores the tokens the editor then sees.
TEST_F(DiscordAccountCardTest, TheEditorsSignInAnswersTheSentenceOrSignsIn) {
    // No card exists in this test: the sign-in is fetched from the provider and run directly, as
    // the editor would, and the fixture's browser still delivers the callback.
    web->setAuthorizeRedirectQuery("code=x&state=forged");
    open();
    const members::ui::DiscordSignIn signIn = container->read(members::ui::discordSignInProvider);
    ASSERT_TRUE(signIn);
    const members::ui::DiscordSignInOutcome refused = tambrel::testing::runTask(signIn());
    EXPECT_FALSE(refused.signedIn);
    EXPECT_TRUE(refused.errorText.startsWith(
        QStringLiteral("Discord's answer didn't belong to the sign-in")))
        << refused.errorText.toStdString();
    EXPECT_FALSE(hasKey("discord.oauth.access_token"));

    container.reset();
    // The new server no longer has the forged redirect. The storage is kept, and the check above
    // showed that it holds no access token.
    web = std::make_unique<testing::FakeDiscordWeb>(kClient);
    open();
    const members::ui::DiscordSignInOutcome signedIn =
        tambrel::testing::runTask(container->read(members::ui::discordSignInProvider)());
    EXPECT_TRUE(signedIn.signedIn);
    EXPECT_TRUE(signedIn.errorText.isEmpty());
    EXPECT_TRUE(hasKey("discord.oauth.access_token"));
    const auto check = container->read(members::ui::discordSignInCheckProvider);
    EXPECT_TRUE(tambrel::testing::runTask(check()));
}

TEST_F(DiscordAccountCardTest, ARejectedGrantAsksToReconnectWithoutAnErrorLine) {
    open();
    tambrel::testing::runTask(storage.write("discord.oauth.access_token", "stale"));
    tambrel::testing::runTask(storage.write("discord.oauth.refresh_token", "refused"));
    // Expiry 0 makes the access token count as run out, so the load has to turn to the refresh
    // token, which, unlike the one from link(), the fake server did not issue.
    tambrel::testing::runTask(storage.write("discord.oauth.access_token_expires_at", "0"));
    show();
    EXPECT_FALSE(card->profile());
    EXPECT_TRUE(shown(card->reconnectText()));
    EXPECT_TRUE(shown(card->reconnectButton()));
    EXPECT_FALSE(shown(card->connectButton()));
    EXPECT_FALSE(shown(card->errorLabel()));
    EXPECT_FALSE(hasKey("discord.oauth.access_token")) << "the refused grant was wiped";
    const auto check = container->read(members::ui::discordSignInCheckProvider);
    EXPECT_FALSE(tambrel::testing::runTask(check()));

    press(card->reconnectButton());
    EXPECT_TRUE(card->profile());
    // The reconnect mark lives in the container, not just in the card, so a successful sign-in has
    // to clear it there too.
    EXPECT_FALSE(container->read(online::integrationNeedsReconnectProvider("discord")));
}

TEST_F(DiscordAccountCardTest, AnAccountWithoutNamesOrAvatarShowsTheDefaults) {
    // The record has an id but no usable name, so the label falls back to "discord user", with the
    // same "@" in front.
    web->setUser(Json{{"id", "7"}, {"global_name", ""}});
    open();
    link();
    show();
    ASSERT_TRUE(card->profile());
    EXPECT_EQ(card->nameLabel()->text(), QStringLiteral("@discord user"));
    EXPECT_TRUE(card->avatarIsFallback());
    // The picture's path is built from id and hash: id 7 with hash "gone" asks for
    // /avatars/7/gone.png, the path that gets the 404 below.
    web->setUser(Json{{"id", "7"}, {"username", "moss"}, {"avatar", "gone"}});
    web->queueAnswer("/avatars/7/gone.png", 404, "{}");
    card->reload();
    // Waits for the new name, because loaded() was already true after the first load and would
    // prove nothing about this one.
    ASSERT_TRUE(pumpUntil([&] { return card->nameLabel()->text() == "@moss"; }));
    tambrel::testing::drainEvents();
    EXPECT_TRUE(card->avatarIsFallback()) << "a picture that fails to load";
}

TEST_F(DiscordAccountCardTest, DisconnectAsksFirstThenForgetsTheLinkEverywhere) {
    open();
    link();
    show();
    ASSERT_TRUE(card->profile());
    // Clicks by itself instead of using press(), since the disconnect opens a question that has to
    // be answered before the flow can end.
    const auto answer = [&](const char* button) {
        card->disconnectButton()->click();
        QDialog* question = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            question = card->findChild<QDialog*>(QStringLiteral("discordDisconnectQuestion"));
            return question != nullptr && question->isVisible();
        }));
        question->findChild<QPushButton*>(QString::fromLatin1(button))->click();
        // Looks the question up afresh on each pass instead of using `question`, which may point
        // to a deleted dialog by now. Deleted and merely hidden both count as closed.
        ASSERT_TRUE(pumpUntil([&] {
            return card->findChild<QDialog*>(QStringLiteral("discordDisconnectQuestion")) ==
                       nullptr ||
                   !card->findChild<QDialog*>(QStringLiteral("discordDisconnectQuestion"))
                        ->isVisible();
        }));
        ASSERT_TRUE(pumpUntil([&] { return !card->busy(); }));
        tambrel::testing::drainEvents();
    };
    answer("cancelButton");
    EXPECT_TRUE(card->profile()) << "Cancel leaves everything linked";
    EXPECT_TRUE(hasKey("discord.oauth.access_token"));
    EXPECT_FALSE(card->busy());

    answer("deleteButton");
    // The forgetting runs after the question has gone: wait for it to end, not for a moment.
    ASSERT_TRUE(pumpUntil([&] {
        return !card->profile() && !card->busy() && !hasKey("discord.oauth.refresh_token");
    }));
    tambrel::testing::drainEvents();
    EXPECT_FALSE(card->profile());
    EXPECT_TRUE(shown(card->connectButton()));
    EXPECT_FALSE(hasKey("discord.oauth.access_token"));
    EXPECT_FALSE(hasKey("discord.oauth.refresh_token"));
    // open() started this preference as true, so false here is a change made by the disconnect.
    EXPECT_EQ(m_prefs.get()->getBool("discord_presence_enabled"), std::optional<bool>(false))
        << "Rich Presence is off, though no Discord client ran to clear it";
    // The tokens are gone, but the ledger still has an entry naming discord. Searching the encoded
    // text keeps the test independent of the entry's other fields.
    const online::IntegrationLedger ledger = tambrel::testing::runTask(secrets->ledger.load());
    const std::string text = online::encodeLedger(ledger);
    EXPECT_NE(text.find("\"discord\""), std::string::npos) << text;
    EXPECT_FALSE(shown(card->errorLabel()));
}

}  // namespace
}  // namespace tambrel::services::ui
