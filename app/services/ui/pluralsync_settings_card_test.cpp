/*
 * Drives the card and its tile as a user would, with key and mouse events, and checks both what is
 * shown and what ends up in preferences and secure storage. Operations finish later in the event
 * loop, so the tests first wait for the card's status kind, a view or a stored value, and read the
 * details after that. The fixture's tests share one server with one account, while the loading
 * test builds its own container because it has to hold storage reads back. Two substitutes produce
 * what a server can't: an HTTP client whose sends throw, and a storage whose reads wait for a
 * signal.
 */
#include "services/ui/pluralsync_settings_card.h"

#include <gtest/gtest.h>
#include <qcoro/qcorosignal.h>

#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <set>
#include <string>

#include "core/async/task_helpers.h"
#include "core/errors.h"
#include "core/net/socket_errors.h"
#include "core/testing/closed_port.h"
#include "services/pluralsync/pluralsync_test_support.h"
#include "testing/run_task.h"
#include "widgets/icons.h"
#include "widgets/labeled_tap_surface.h"
#include "widgets/settings_switch_card.h"
#include "widgets/switch_toggle.h"

namespace tambrel::services::ui {
namespace {

using tambrel::testing::runTask;
using testing_support::answer;
using testing_support::jwtExpiringAt;
using Kind = PluralSyncCardStatus::Kind;

class PluralSyncCardTest : public ::testing::Test, public testing_support::PluralSyncFixture {
protected:
    PluralSyncCardTest() {
        // 86400 seconds is one day, so this token stays unexpired throughout a test. The expired
        // case further down makes its own, five seconds in the past.
        jwt = jwtExpiringAt(nowSeconds() + 86400);
        server.addAccount("a@example.org", "secret pw", jwt);
    }
    // Hands out a card that has finished loading, so that a test starts from a settled view. The
    // wait is an EXPECT because ASSERT macros can't be used in a function that returns a value;
    // after a timeout the card is returned all the same and the test goes on. The container must
    // outlive the card, which holds here as the tests keep the pointer in a local variable.
    std::unique_ptr<PluralSyncSettingsCard> shownCard() {
        auto card = std::make_unique<PluralSyncSettingsCard>(*container);
        card->resize(420, 640);
        card->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return card->status().kind == Kind::Idle; }, 5000));
        return card;
    }
    // Sends real key events instead of calling setText(), which doesn't emit textEdited. Typing
    // adds to what a field already holds, such as the default host, hence the clear() before each
    // one.
    void fill(PluralSyncSettingsCard& card, const QString& host, const QString& email,
              const QString& password) {
        card.hostField()->clear();
        QTest::keyClicks(card.hostField(), host);
        card.emailField()->clear();
        QTest::keyClicks(card.emailField(), email);
        card.passwordField()->clear();
        QTest::keyClicks(card.passwordField(), password);
    }
    // Signs in through the button and waits for the outcome.
    void signIn(PluralSyncSettingsCard& card) {
        // The click has to put the card into Busy before it returns. Otherwise the wait below
        // would find the kind left by the previous attempt, for instance Error, and end at once
        // with the old message still showing.
        QTest::mouseClick(card.signInButton(), Qt::LeftButton);
        // Idle and Error both end the wait, so the caller checks which one it got. A timeout here
        // leaves only this helper; the calling test carries on.
        ASSERT_TRUE(QTest::qWaitFor([&] { return card.status().kind != Kind::Busy; }, 5000));
    }
    // Given to the server together with the account, and compared later with the secret the card
    // has stored.
    std::string jwt;
};

TEST_F(PluralSyncCardTest, SigningInStoresTheAccountAndShowsItConnected) {
    const auto card = shownCard();
    EXPECT_EQ(card->hostField()->text().toStdString(), defaultPluralSyncHost());
    EXPECT_TRUE(card->signInView()->isVisible());
    const QString typed = QString::fromStdString("  https://" + server.host() + "/ ");
    fill(*card, typed, QStringLiteral(" a@example.org "), QStringLiteral("secret pw"));
    EXPECT_EQ(card->registerLabel()->text().toStdString(),
              "Don't have an account? Register at https://" + server.host());
    // Submitting the password field signs in.
    QTest::keyClick(card->passwordField(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->status().kind != Kind::Busy; }, 5000));
    EXPECT_EQ(card->status().kind, Kind::Idle) << card->status().message;
    EXPECT_EQ(prefs->getString("pluralsync_host"), "https://" + server.host() + "/");
    EXPECT_EQ(prefs->getString("pluralsync_email"), "a@example.org");
    EXPECT_EQ(prefs->getBool("pluralsync_enabled"), true);
    EXPECT_EQ(secret("pluralsync_jwt"), jwt);
    EXPECT_EQ(secret("pluralsync_password"), "secret pw");
    // The password now lives in secure storage, so the field must not keep a copy of it.
    EXPECT_TRUE(card->passwordField()->text().isEmpty());
    // The switch of views gets a wait of its own, so the test doesn't depend on it happening in
    // the same step as the return to Idle.
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->connectedView()->isVisible(); }, 5000));
    EXPECT_TRUE(card->pushSwitch()->value());
    // The tooltip carries the whole address; the label's own text may be shortened to fit the
    // width of the card.
    EXPECT_EQ(card->connectedEmailLabel()->toolTip(), QStringLiteral("a@example.org"));
    // "Connected" is led by a check-circle.
    auto* connectedMark = card->findChild<QLabel*>(QStringLiteral("pluralSyncConnectedMark"));
    ASSERT_NE(connectedMark, nullptr);
    // QPixmap has no equality operator, so the two are compared as images, pixel by pixel. The
    // size of 22 and the accent colour must therefore match what the card uses for its mark.
    EXPECT_EQ(connectedMark->pixmap().toImage(),
              widgets::lookIcon(widgets::IconKind::CheckCircleFilled, &shell::ThemeLook::accent, 22)
                  .pixmap(22, 22)
                  .toImage());

    // The push switch stores at once; disconnecting keeps only the host.
    QTest::mouseClick(card->pushSwitch()->toggle(), Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return prefs->getBool("pluralsync_enabled") == false; }, 5000));
    QTest::mouseClick(card->disconnectButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->signInView()->isVisible(); }, 5000));
    EXPECT_FALSE(prefs->contains("pluralsync_email"));
    EXPECT_EQ(secret("pluralsync_jwt"), std::nullopt);
    EXPECT_EQ(secret("pluralsync_password"), std::nullopt);
    EXPECT_EQ(prefs->getString("pluralsync_host"), "https://" + server.host() + "/");
    EXPECT_TRUE(card->emailField()->text().isEmpty());
}

// Another device signs in to PluralSync: the sign-in reaches this one through the integration
// secrets, and the open card, and what the front push reads, take its host, e-mail and JWT
// without a restart.
TEST_F(PluralSyncCardTest, CredentialsFromAnotherDeviceReachTheOpenCard) {
    // The refresh and the listener below must both be in place before the merge, since the merge
    // is what sets them off.
    addPluralSyncSecretsRefresh(*container);
    secrets->onApplied(
        [this](const online::SecretsApplied& applied) {
            // The listener returns nothing and can't await, so the refresh runs detached and the
            // test waits for its effect on the card instead.
            startDetached(online::refreshIntegrationSecretsAfterSync(*container, applied), "test",
                          "refresh after sync");
        },
        "test");
    const auto card = shownCard();
    ASSERT_TRUE(card->signInView()->isVisible());
    EXPECT_EQ(card->hostField()->text().toStdString(), defaultPluralSyncHost());

    const std::string host = server.host();
    const Json sent{{"email", "b@example.org"}, {"host", host}, {"jwt", jwt}};
    // The stamp is one millisecond past the clock's present reading, which puts the remote value
    // ahead of anything stamped locally at this moment.
    const std::set<std::string> applied = runTask(
        secrets->ledger.mergeRemote("addr", {{"pluralsync", {clock.nowMs() + 1, sent.dump()}}}));
    ASSERT_EQ(applied, (std::set<std::string>{"pluralsync"}));

    ASSERT_TRUE(QTest::qWaitFor([&] { return card->connectedView()->isVisible(); }, 5000));
    EXPECT_EQ(card->connectedEmailLabel()->toolTip(), QStringLiteral("b@example.org"));
    // The fields belong to the sign-in view, which has given way to the connected one, and follow
    // the stored values even so.
    EXPECT_EQ(card->hostField()->text().toStdString(), host);
    EXPECT_EQ(card->emailField()->text(), QStringLiteral("b@example.org"));
    EXPECT_EQ(value(pluralSyncHostProvider), host);
    EXPECT_EQ(value(pluralSyncJwtProvider), jwt);
    EXPECT_TRUE(value(pluralSyncReadyProvider));
}

TEST_F(PluralSyncCardTest, FailuresShowOnTheStatusLineAndStoreNothing) {
    // With a password stored, the card counts as connected although "kept-jwt" is no real token.
    // That is why the password has to go before the expired state can show.
    putSecret("pluralsync_jwt", "kept-jwt");
    putSecret("pluralsync_password", "kept-pw");
    // The secrets were put in place directly, so the providers are invalidated by hand to make
    // them read again.
    invalidatePluralSyncProviders(*container);
    const auto card = shownCard();
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->connectedView()->isVisible(); }, 5000));
    // Disconnected view for the form: an expired JWT without a password.
    runTask(storage.remove("pluralsync_password"));
    // The removal went straight to the storage, so the token store is told to drop the key as well
    // before the providers are read again.
    secrets->tokens.forget("pluralsync_password");
    putSecret("pluralsync_jwt", jwtExpiringAt(nowSeconds() - 5));
    invalidatePluralSyncProviders(*container);
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->expiredLabel()->isVisible(); }, 5000));
    // Kept for comparison at the end: a failed sign-in must leave even an expired token as it was.
    const std::string expired = *secret("pluralsync_jwt");

    struct Case {
        QString host;
        QString email;
        QString password;
        // Runs just before the sign-in to queue a fixed answer; left empty where the server
        // decides by its own accounts or where nothing is sent at all.
        std::function<void()> serverSide;
        std::string shown;
    } cases[] = {
        {QString::fromStdString(server.host()),
         QStringLiteral("   "),
         QStringLiteral("pw"),
         {},
         "Email and password required."},
        {QString::fromStdString(server.host()),
         QStringLiteral("a@example.org"),
         QStringLiteral("wrong"),
         {},
         "Wrong email or password."},
        {QString::fromStdString(server.host() + "/evil"),
         QStringLiteral("a@example.org"),
         QStringLiteral("secret pw"),
         {},
         "Enter only the server's host name, without a path."},
        {QString::fromStdString(server.host()), QStringLiteral("a@example.org"),
         QStringLiteral("secret pw"), [this] { server.queueLoginAnswer(answer(200, "<html>")); },
         "Couldn't sign you in — the data wasn't in the format we expected."},
        // The server's own answer body is never the line.
        {QString::fromStdString(server.host()), QStringLiteral("a@example.org"),
         QStringLiteral("secret pw"), [this] { server.queueLoginAnswer(answer(200, "{}")); },
         "Couldn't sign you in — the server's answer isn't one Tambrel can read, so nothing was "
         "changed. Check that the server host is a PluralSync server."},
        {QString::fromStdString(server.host()), QStringLiteral("a@example.org"),
         QStringLiteral("secret pw"), [this] { server.queueLoginAnswer(answer(503, "busy")); },
         "Couldn't sign you in — PluralSync had a problem on its side, so nothing was changed. "
         "Try again in a few minutes."},
        {QString::fromStdString(server.host()), QStringLiteral("a@example.org"),
         QStringLiteral("secret pw"),
         [this] { server.queueLoginAnswer(answer(404, "<h1>Not Found</h1>")); },
         "Couldn't sign you in — the server turned the sign-in down, so nothing was changed. "
         "Check the server host and try again."},
    };
    for (Case& c : cases) {
        if (c.serverSide) c.serverSide();
        fill(*card, c.host, c.email, c.password);
        signIn(*card);
        EXPECT_EQ(card->status().kind, Kind::Error);
        EXPECT_EQ(card->errorLabel()->text().toStdString(), c.shown);
        EXPECT_TRUE(card->errorLabel()->isVisible());
    }
    // Seven cases but five requests: the blank e-mail and the host with a path are turned down
    // before anything is sent. That leaves the wrong password, the two unreadable 200 answers, the
    // 503 and the 404.
    EXPECT_EQ(server.loginRequests(), 5);
    EXPECT_FALSE(prefs->contains("pluralsync_email"));
    EXPECT_EQ(secret("pluralsync_jwt"), expired);
    EXPECT_EQ(secret("pluralsync_password"), std::nullopt);
}

// A client whose every send fails as a failed lookup or a dropped connection does: the platform
// client's own failures for those, without a name service to ask.
class FailingHttpClient final : public HttpClient {
public:
    // An exception_ptr keeps the concrete type of the error, on which the card's sentence depends,
    // and can be thrown again for every send.
    explicit FailingHttpClient(std::exception_ptr failure) : m_failure(std::move(failure)) {}
    QCoro::Task<HttpResponse> send(HttpRequest) override {
        std::rethrow_exception(m_failure);
        // Never reached, but the co_return makes this function a coroutine. The exception is
        // therefore kept in the task and surfaces where the task is awaited, not out of the call
        // to send() itself.
        co_return HttpResponse{};
    }

private:
    std::exception_ptr m_failure;
};

TEST_F(PluralSyncCardTest, ARefusedConnectionAndAnUnknownAddressAreToldApartFromADrop) {
    const auto card = shownCard();
    const tambrel::testing::ClosedPort closed;
    const std::string closedHost = closed.url("https", "").substr(std::string("https://").size());
    struct Case {
        const char* name;
        std::string host;
        std::exception_ptr failure;  // none: the real client against the host
        std::string shown;
    } cases[] = {
        {"nothing listens there", closedHost, nullptr,
         "Couldn't sign you in — PluralSync could not be reached at that address, so nothing was "
         "changed. Check the server address, or try again once the server is running."},
        {"no such name", "nowhere.example",
         std::make_exception_ptr(HostNotFoundError("nowhere.example: host not found")),
         "Couldn't sign you in — the server address could not be found, so nothing was changed. "
         "Check the address for typing mistakes and that this device is online."},
        {"a dropped connection", server.host(),
         std::make_exception_ptr(SocketError("connection closed")),
         "Couldn't sign you in — the connection dropped. Check your network and try again."},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.failure) {
            // A factory, so a new client can be made whenever one is asked for. The failure is
            // captured by value, which keeps it independent of the loop variable.
            clientInstead = [failure = c.failure] {
                return std::make_unique<FailingHttpClient>(failure);
            };
        } else {
            // Set back explicitly so that this case reaches the real client whatever ran before
            // it; the order of the cases then doesn't matter.
            clientInstead = nullptr;
        }
        fill(*card, QString::fromStdString(c.host), QStringLiteral("a@example.org"),
             QStringLiteral("secret pw"));
        signIn(*card);
        EXPECT_EQ(card->status().kind, Kind::Error);
        EXPECT_EQ(card->errorLabel()->text().toStdString(), c.shown);
    }
    clientInstead = nullptr;
    EXPECT_FALSE(prefs->contains("pluralsync_email"));
}

TEST_F(PluralSyncCardTest, ClosingTheSheetDuringSignInStillStoresTheAccount) {
    QWidget window;
    window.resize(480, 800);
    PluralSyncTile tile(*container, true, &window);
    window.show();
    tile.tapSurface()->setFocus();
    QTest::keyClick(tile.tapSurface(), Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile.sheet() != nullptr; }, 2000));
    // Reached through the sheet and not used once that is closed, since the card may go with it.
    PluralSyncSettingsCard* card = tile.sheet()->card();
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->status().kind == Kind::Idle; }, 5000));
    fill(*card, QString::fromStdString(server.host()), QStringLiteral("a@example.org"),
         QStringLiteral("secret pw"));
    // The signIn() helper would wait for the outcome. Here the sheet is closed with the operation
    // under way, so it has to finish without its card.
    QTest::mouseClick(card->signInButton(), Qt::LeftButton);
    tile.sheet()->close();
    // Only the storage and the tile can tell the outcome now. The JWT is checked next without a
    // wait, so it has to be stored no later than the password.
    ASSERT_TRUE(QTest::qWaitFor([&] { return secret("pluralsync_password").has_value(); }, 5000));
    EXPECT_EQ(secret("pluralsync_jwt"), jwt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile.connected(); }, 5000));

    // A disabled tile keeps its connected look and ignores taps.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile.sheet() == nullptr; }, 2000));
    // The earlier sheet is gone by now, so sheet() being null below speaks for these two taps and
    // not for a leftover.
    tile.setTileEnabled(false);
    QTest::keyClick(tile.tapSurface(), Qt::Key_Space);
    QTest::mouseClick(tile.tapSurface(), Qt::LeftButton);
    EXPECT_EQ(tile.sheet(), nullptr);
    EXPECT_TRUE(tile.connected());
}

// Secure storage whose reads wait until the gate is triggered, as a keyring that is slow to
// answer or waits to be unlocked.
class HeldStorage : public SecureStorage {
public:
    // Keeps a reference, so the inner storage must outlive this one.
    explicit HeldStorage(MemorySecureStorage& inner) : m_inner(inner) {}
    QCoro::Task<std::optional<std::string>> read(std::string key) override {
        // Checked once on entry: a read that starts after release() passes straight through. The
        // key is a by-value parameter and so stays alive in the coroutine while it waits.
        if (held) co_await qCoro(&gate, &QAction::triggered);
        auto reading = m_inner.read(std::move(key));
        co_return co_await std::move(reading);
    }
    // Like the remaining operations, writes aren't held back; only read() waits at the gate.
    QCoro::Task<void> write(std::string key, std::string value, SecureAccess access) override {
        return m_inner.write(std::move(key), std::move(value), access);
    }
    QCoro::Task<void> remove(std::string key) override { return m_inner.remove(std::move(key)); }
    QCoro::Task<bool> contains(std::string key) override {
        return m_inner.contains(std::move(key));
    }
    QCoro::Task<std::vector<std::string>> keysWithPrefix(std::string prefix) override {
        return m_inner.keysWithPrefix(std::move(prefix));
    }
    QCoro::Task<std::optional<SecureAccess>> accessOf(std::string key) override {
        return m_inner.accessOf(std::move(key));
    }
    void release() {
        // The flag falls before the signal goes out. trigger() resumes the waiting reads, and a
        // further read started from there would otherwise wait for a signal that has already
        // passed.
        held = false;
        gate.trigger();
    }

    // An action serves as the gate because its signal can be awaited and trigger() emits it, with
    // no signal class to write.
    QAction gate;
    bool held = true;

private:
    MemorySecureStorage& m_inner;
};

TEST(PluralSyncCardLoading, TheCardLoadsUntilTheKeyringHasAnsweredThenShowsTheStoredState) {
    struct Case {
        const char* name;
        bool signedIn;
    };
    for (const Case& c : {Case{"signed in", true}, Case{"signed out", false}}) {
        SCOPED_TRACE(c.name);
        testing::FakeClock clock;
        testing::MemoryPreferences prefs;
        prefs.open();
        MemorySecureStorage memory;
        if (c.signedIn) {
            // The expiry is in seconds and the clock in milliseconds: a reading of 5000500 ms
            // becomes 5000 s, plus one day.
            runTask(memory.write("pluralsync_jwt", jwtExpiringAt(clock.nowMs() / 1000 + 86400)));
            runTask(memory.write("pluralsync_password", "secret pw"));
            ASSERT_TRUE(runTask(prefs.get()->setString("pluralsync_email", "a@example.org")));
        }
        HeldStorage storage(memory);
        // Declared after the preferences, clock and storage it uses and before the card, so that
        // destruction in reverse order takes the card first and the container before what it
        // refers to.
        state::Container container({preferenceStoreProvider.overrideWithValue(prefs.get()),
                                    systems::clockProvider.overrideWithValue(&clock)});
        ASSERT_TRUE(online::installIntegrationSecrets(container, storage));

        PluralSyncSettingsCard card(container);
        card.resize(420, 640);
        card.show();
        // Loading is also the kind a card is built with. Running the pending events first shows
        // that it lasts because of the held reads, not because nothing has run yet.
        tambrel::testing::drainEvents();
        // Neither the sign-in form nor the connection shows before the keyring answers.
        EXPECT_EQ(card.status().kind, Kind::Loading);
        EXPECT_TRUE(card.loadingView()->isVisible());
        EXPECT_FALSE(card.signInView()->isVisible());
        EXPECT_FALSE(card.connectedView()->isVisible());

        storage.release();
        ASSERT_TRUE(tambrel::testing::waitUntil([&] { return card.status().kind == Kind::Idle; }));
        EXPECT_FALSE(card.loadingView()->isVisible());
        EXPECT_EQ(card.connectedView()->isVisible(), c.signedIn);
        EXPECT_EQ(card.signInView()->isVisible(), !c.signedIn);
        EXPECT_EQ(card.emailField()->text().toStdString(), c.signedIn ? "a@example.org" : "");
        prefs.flush();
    }
}

}  // namespace
}  // namespace tambrel::services::ui
