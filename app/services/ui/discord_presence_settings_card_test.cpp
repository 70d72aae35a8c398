/*
 * Runs the card together with the presence service over a container whose inputs are overridden,
 * then clicks the card's controls and reads its labels. Time comes from a clock the tests move by
 * hand, and Discord is played by a fake client at a socket path in a temporary directory, so a
 * test decides when a publish falls due and whether something answers it. open() must come before
 * the other helpers, because it creates the container and the card they use. Results arrive
 * through the event loop, so changes are followed by settling or by waiting for a label.
 */
#include "services/ui/discord_presence_settings_card.h"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "core/async/shared_result.h"
#include "core/preferences/preference_notifier.h"
#include "core/preferences/preference_providers.h"
#include "core/testing/fake_discord_client.h"
#include "fronts/front_queries.h"
#include "graph/system_profile.h"
#include "services/discord/discord_presence.h"
#include "services/ui/discord_activity_preview.h"
#include "systems/clock_provider.h"
#include "systems/system_session.h"
#include "testing/fake_clock.h"
#include "testing/memory_preferences.h"
#include "testing/run_task.h"
#include "widgets/settings_switch_card.h"
#include "widgets/switch_toggle.h"

namespace tambrel::services::ui {
namespace {

using tambrel::testing::FakeClock;
using tambrel::testing::FakeDiscordClient;

// Fronters as the test sets them; none while "loading".
const state::NotifierProvider<
    state::SimpleValueNotifier<std::optional<std::vector<graph::Member>>>>
    cardFrontersProvider{"cardFrontersProvider", [] {
        // The list starts empty rather than unset, so a fresh card sees a loaded front with nobody
        // in it. A test has to ask for "loading" with front(std::nullopt).
        return std::make_unique<
            state::SimpleValueNotifier<std::optional<std::vector<graph::Member>>>>(
            std::vector<graph::Member>{});
    }};

// Encodes a small image as real PNG bytes in memory, so that the preview has something it can
// decode when the loader answers.
std::string pngBytes() {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out.toStdString();
}

// The id is built from the name, so "Ash" gives "member_Ash"; fronters in one list need different
// names to have different ids. Without an avatar argument the member has no picture link.
graph::Member fronter(const std::string& name, std::optional<std::string> avatar = {}) {
    graph::Member m;
    m.id = "member_" + name;
    m.name = name;
    m.showOnlyDisplayName = false;
    m.avatarUrl = std::move(avatar);
    return m;
}

class DiscordPresenceCardTest : public ::testing::Test {
protected:
    // The fake client is only constructed here. Until a test calls start() on it, the path stands
    // for a Discord that is not running.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_fake = std::make_unique<FakeDiscordClient>(m_dir.path().toStdString() + "/discord-ipc-0");
    }
    void TearDown() override {
        // Lets a fronter list still "loading" finish, so that no build waits for ever.
        m_gate->resolve(true);
        // The build released by the gate resumes here, while the container it belongs to still
        // exists.
        tambrel::testing::drainEvents();
        // The card goes first because it holds a reference to the container.
        m_card.reset();
        m_container.reset();
    }

    // Takes the stored preferences as JSON text; the default "{}" stores nothing, which leaves the
    // switch off. The lambdas below copy the path, picture and gate, while the clock is a pointer
    // into the fixture, which outlives the container.
    void open(const std::string& prefs = "{}") {
        m_prefs.open(prefs);
        const std::string path = m_fake->path();
        FakeClock* clock = &m_clock;
        const std::string picture = pngBytes();
        auto gate = m_gate;
        m_container = std::make_unique<state::Container>(std::vector<state::Override>{
            preferenceStoreProvider.overrideWithValue(m_prefs.get()),
            systems::clockProvider.overrideWithValue(static_cast<Clock*>(&m_clock)),
            systems::systemProvider.overrideWithValue(std::optional<graph::SystemProfile>()),
            fronts::currentFrontersProvider.overrideWith(
                [gate](state::Ref ref) -> QCoro::Task<std::vector<graph::Member>> {
                    // The watch comes before the wait, so setting a new list starts a new build
                    // even while this one is still held at the gate.
                    auto members = ref.watch(cardFrontersProvider);
                    if (!members) {
                        (void)co_await *gate;  // loading until the test ends
                        // Only ends the held coroutine; the gate opens in TearDown, after the
                        // checks have run.
                        co_return std::vector<graph::Member>{};
                    }
                    co_return *members;
                }),
            fronts::liveCustomFrontsProvider.overrideWithValue(std::vector<graph::CustomFront>{}),
            fronts::liveFrontStartedAtProvider.overrideWithValue(std::optional<graph::Instant>()),
            discordPresenceSettingsProvider.overrideWithValue(
                DiscordPresenceSettings{"app-1", "https://cdn.test/busts.png"}),
            discordConnectorProvider.overrideWithValue(DiscordConnector(
                [path, clock] { return connectDiscordSocket({{path, true}}, *clock); })),
            previewPictureLoaderProvider.overrideWithValue(PreviewPictureLoader(
                [picture](std::string url) -> QCoro::Task<std::optional<std::string>> {
                    // The link alone decides the outcome: one that contains "ok.png" yields the
                    // PNG, and another one yields nothing, as a dead link would.
                    if (url.find("ok.png") == std::string::npos) co_return std::nullopt;
                    co_return picture;
                }))});
        // The service starts before the card is built, so the card's first build already follows a
        // running service.
        startDiscordPresence(*m_container);
        m_card = std::make_unique<DiscordPresenceSettingsCard>(*m_container);
        // A fixed size and a shown card give the switch and the button real geometry for the
        // simulated clicks.
        m_card->resize(480, 700);
        m_card->show();
        settle();
    }

    // Goes round several times because a task that finishes in one round can queue work for the
    // next. It leaves the fake clock alone, so work that is due later stays pending.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            QTest::qWait(0);
            tambrel::testing::drainEvents();
        }
    }
    // nullopt means the front is still loading, while an empty list means it has loaded and nobody
    // is fronting.
    void front(std::optional<std::vector<graph::Member>> members) {
        m_container->notifier(cardFrontersProvider).set(std::move(members));
        settle();
    }
    [[nodiscard]] QString headline() const { return m_card->preview()->headlineLabel()->text(); }
    [[nodiscard]] QString status() const { return m_card->statusLabel()->text(); }
    // Asks whether the label would show inside the card, so the answer does not depend on the
    // window being on screen.
    [[nodiscard]] bool statusShown() const { return m_card->statusLabel()->isVisibleTo(m_card.get()); }
    [[nodiscard]] bool tryAgainShown() const {
        return m_card->tryAgainButton()->isVisibleTo(m_card.get());
    }

    QTemporaryDir m_dir;
    FakeClock m_clock;
    tambrel::testing::MemoryPreferences m_prefs;
    std::unique_ptr<FakeDiscordClient> m_fake;
    std::unique_ptr<state::Container> m_container;
    std::unique_ptr<DiscordPresenceSettingsCard> m_card;
    // Shared with the provider's build, so that a single resolve releases whichever builds are
    // waiting.
    std::shared_ptr<SharedResult<bool>> m_gate = std::make_shared<SharedResult<bool>>();
};

TEST_F(DiscordPresenceCardTest, ThePreviewReadsTheFrontModel) {
    open();
    front(std::nullopt);
    EXPECT_EQ(headline(), QStringLiteral("Front preview unavailable"));
    EXPECT_FALSE(m_card->preview()->largePicture()->hasPicture());

    front(std::vector<graph::Member>{});
    EXPECT_EQ(headline(), QStringLiteral("No activity to share"));
    EXPECT_FALSE(m_card->preview()->detailLabel()->isVisibleTo(m_card.get()));

    front(std::vector<graph::Member>{fronter("Ash", "https://a.test/ok.png"), fronter("Bo"),
                                     fronter("Cy")});
    // Of three fronters the first makes the headline and the other two are counted as "+2"; the
    // detail line then names those two.
    EXPECT_EQ(headline(), QStringLiteral("Ash +2"));
    EXPECT_EQ(m_card->preview()->detailLabel()->text(), QStringLiteral("Bo, Cy"));
    EXPECT_TRUE(m_card->preview()->largePicture()->hasPicture());

    // A link that no longer loads shows the emoji.
    front(std::vector<graph::Member>{fronter("Dee", "https://a.test/gone.png")});
    // The preview keeps the link it was asked to show, so hasPicture() is what tells whether an
    // image came back for it.
    EXPECT_EQ(m_card->preview()->largePicture()->url(), "https://a.test/gone.png");
    EXPECT_FALSE(m_card->preview()->largePicture()->hasPicture());
}

TEST_F(DiscordPresenceCardTest, TheFrontWordNamesTheTitleAndTheSwitch) {
    // The terminology preference is JSON text held inside a JSON string, hence the escaped quotes.
    // The stored word is capitalised, but the card uses it in lower case within its sentences.
    open(R"({"terminology":"{\"frontSingular\":\"Presence\"}"})");
    EXPECT_EQ(m_card->titleLabel()->text(), QStringLiteral("Show presence on Discord"));
    EXPECT_EQ(m_card->switchRow()->titleLabel()->text(), QStringLiteral("Publish presence"));
}

TEST_F(DiscordPresenceCardTest, SwitchingOnWaitsForDiscordThenTryAgainReachesIt) {
    open();
    EXPECT_FALSE(statusShown());
    EXPECT_FALSE(tryAgainShown());
    front(std::vector<graph::Member>{fronter("Ash")});

    QTest::mouseClick(m_card->switchRow()->toggle(), Qt::LeftButton);
    settle();
    // Checks the live provider and the stored preference separately, since the click has to reach
    // both.
    EXPECT_TRUE(m_container->read(discordPresenceEnabledProvider));
    EXPECT_EQ(m_prefs->getBool("discord_presence_enabled"), true);
    EXPECT_TRUE(statusShown());
    EXPECT_EQ(status(), QStringLiteral("Waiting for Discord…"));
    EXPECT_FALSE(tryAgainShown());

    // 5 s later the pass finds no Discord client.
    m_clock.advance(5000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tryAgainShown(); }));
    EXPECT_EQ(status(), QStringLiteral("Open Discord to share your activity"));

    // The client has to listen before the click, or the new attempt would find no socket again.
    ASSERT_TRUE(m_fake->start());
    QTest::mouseClick(m_card->tryAgainButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return status() == QStringLiteral("Discord accepted your activity"); }));
    EXPECT_FALSE(tryAgainShown());
    // A single command shows that the earlier attempt, made with no client running, left nothing
    // queued to be sent as well.
    ASSERT_EQ(m_fake->commands().size(), 1u);
    EXPECT_EQ(m_fake->commands()[0].payload["args"]["activity"]["details"], "Ash");

    // Off again: no status line.
    QTest::mouseClick(m_card->switchRow()->toggle(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(statusShown());
    // The report itself is gone, not just the label hidden.
    EXPECT_FALSE(m_container->read(discordPresenceStatusProvider));
}

TEST_F(DiscordPresenceCardTest, AFailedPublishOffersTryAgain) {
    ASSERT_TRUE(m_fake->start());
    // The errors are queued before open(), so the first publish already meets one.
    m_fake->queueErrors(2, 4000, "Invalid payload");
    // The switch is stored as on, so publishing begins without a click.
    open(R"({"discord_presence_enabled":true})");
    front(std::vector<graph::Member>{fronter("Ash")});
    m_clock.advance(5000);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tryAgainShown(); }));
    EXPECT_EQ(status(),
              QStringLiteral("Activity could not be shared. Try reconnecting Discord."));
}

}  // namespace
}  // namespace tambrel::services::ui
