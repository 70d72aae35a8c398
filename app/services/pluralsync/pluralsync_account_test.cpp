#include "services/pluralsync/pluralsync_account.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTranslator>
#include <map>
#include <string>

#include "core/log.h"
#include "core/net/api_client.h"
#include "services/pluralsync/pluralsync_test_support.h"
#include "testing/word_translator.h"

namespace tambrel::services {
namespace {

using tambrel::testing::runTask;
using testing_support::answer;
using testing_support::jwtExpiringAt;
using testing_support::jwtWithClaims;

TEST(PluralSyncHostTest, NormalisingKeepsOnlyTheBareHost) {
    struct Case {
        const char* typed;
        const char* bare;
    } cases[] = {
        {"  https://sync.example.org//  ", "sync.example.org"},
        {"http://sync.example.org/", "sync.example.org"},
        {"sync.example.org:8443", "sync.example.org:8443"},
        // The scheme test is case-sensitive, and only one scheme goes.
        {"HTTPS://sync.example.org/", "HTTPS://sync.example.org"},
        {"https://https://sync.example.org", "https://sync.example.org"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(normalizePluralSyncHost(c.typed), c.bare) << c.typed;
}

TEST(PluralSyncHostTest, OnlyAHostWithAnOptionalPortIsAccepted) {
    struct Case {
        const char* typed;
        bool accepted;
    } cases[] = {
        {"sync.example.org", true},
        {"https://127.0.0.1:8443/", true},
        {"[::1]:9000", true},
        {"sync.example.org/api", false},
        {"user@sync.example.org", false},
        {"sync example.org", false},
        {"sync.example.org:", false},
        {"sync.example.org:99999", false},
        {"sync.example.org:80a", false},
        {"sync.example.org?x=1", false},
        {"sync.example.org#frag", false},
        {"   ", false},
        {"HTTPS://sync.example.org", false},
    };
    for (const Case& c : cases) {
        const auto problem = pluralSyncHostProblem(c.typed);
        EXPECT_EQ(!problem.has_value(), c.accepted) << c.typed << ": " << problem.value_or("");
        if (!c.accepted) {
            EXPECT_THROW((void)pluralSyncUrl("https", c.typed, "/x"), ArgumentError);
        }
    }
    EXPECT_EQ(pluralSyncUrl("https", " https://sync.example.org:8443// ", "/api/user/login"),
              "https://sync.example.org:8443/api/user/login");
    EXPECT_EQ(PluralSyncClient("https://sync.example.org//", nullptr).loginUrl(),
              "https://sync.example.org/api/user/login");
}

// The card shows these sentences, so they come from the application's translation.
TEST(PluralSyncHostTest, TheHostProblemsAreTranslated) {
    const tambrel::testing::WordTranslator german({
        {"Enter only the server's host name, without a path.",
         QStringLiteral("Nur den Hostnamen des Servers, ohne Pfad.")},
        {"That isn't a server host name. Enter something like %1.",
         QStringLiteral("Kein Hostname. Etwa %1 eingeben.")},
    });
    EXPECT_EQ(pluralSyncHostProblem("sync.example.org/api"),
              "Nur den Hostnamen des Servers, ohne Pfad.");
    EXPECT_EQ(pluralSyncHostProblem("[::1"),
              "Kein Hostname. Etwa " + defaultPluralSyncHost() + " eingeben.");
}

TEST(PluralSyncJwtTest, ExpiryIsReadFromThePayloadAndUnreadableTokensNeverExpire) {
    const int64_t now = 1'700'000'000'000;
    const int64_t nowS = now / 1000;
    struct Case {
        std::string token;
        int64_t marginMs;
        bool expired;
    } cases[] = {
        {jwtExpiringAt(nowS + 1800), 3'600'000, true},
        {jwtExpiringAt(nowS + 1800), 0, false},
        {jwtExpiringAt(nowS), 0, true},
        {jwtExpiringAt(nowS + 1), 0, false},
        {jwtExpiringAt(nowS - 10), 0, true},
        {jwtWithClaims(R"({"exp":)" + std::to_string(nowS) + ".5}"), 0, false},
        {jwtWithClaims(R"({"exp":)" + std::to_string(nowS - 1) + ".5}"), 0, true},
        {jwtWithClaims(R"({"exp":"1"})"), 0, false},
        {jwtWithClaims(R"({"sub":"a"})"), 0, false},
        {jwtWithClaims(R"([1])"), 0, false},
        {"onlytwo.parts", 0, false},
        {"a.%%%.c", 0, false},
        {"a.b.c.d", 0, false},
        {"", 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(jwtExpiresWithin(c.token, now, c.marginMs), c.expired) << c.token;
    }
}

TEST(PluralSyncErrorTest, LongBodiesAreCutAtTwoHundredCharacters) {
    EXPECT_EQ(shortenErrorBody(std::string(500, 'x')), std::string(200, 'x') + "\u2026");
    EXPECT_EQ(shortenErrorBody(std::string(200, 'x')), std::string(200, 'x'));
    // Characters, not bytes: two hundred "é" stay whole.
    std::string accents;
    for (int i = 0; i < 201; ++i) accents += "\u00e9";
    EXPECT_EQ(shortenErrorBody(accents), accents.substr(0, 400) + "\u2026");
    EXPECT_STREQ(PluralSyncError("http_500", "down").what(), "PluralSyncError(http_500): down");
}

class PluralSyncLoginTest : public ::testing::Test, public testing_support::PluralSyncFixture {
protected:
    std::string login(const std::string& email, const std::string& password) {
        ClosingApiClient<PluralSyncClient> client(
            std::make_unique<PluralSyncClient>(server.host(), makeHttpClient(*container)));
        return runTask(client.client->login(email, password));
    }
};

TEST_F(PluralSyncLoginTest, TheLoginPostsTheCredentialsOverTlsAndAnswersTheJwt) {
    server.addAccount("a@example.org", "pw", "jwt-1");
    EXPECT_EQ(login("a@example.org", "pw"), "jwt-1");
    const auto& request = server.http().httpRequests().back();
    EXPECT_EQ(request.target, "/api/user/login");
    EXPECT_EQ(request.body.toStdString(), R"({"email":"a@example.org","password":"pw"})");
    // An object carrying the token in "inner" is read too.
    server.queueLoginAnswer(answer(200, R"({"inner":"jwt-2"})"));
    EXPECT_EQ(login("a@example.org", "pw"), "jwt-2");
}

TEST_F(PluralSyncLoginTest, RefusalsAndAnswersOfAnotherShapeAreNamedFailures) {
    struct Case {
        testing::FakeHttpAnswer answer;
        std::string code;
        std::string message;
    } cases[] = {
        {answer(403, std::string(300, 'n')), "invalid_credentials",
         std::string(200, 'n') + "\u2026"},
        {answer(500, "down"), "http_500", "down"},
        {answer(200, R"({"token":"x"})"), "bad_response", "Unexpected login response shape"},
        {answer(200, "42"), "bad_response", "Unexpected login response shape"},
    };
    for (Case& c : cases) {
        server.queueLoginAnswer(c.answer);
        try {
            (void)login("a@example.org", "pw");
            ADD_FAILURE() << c.code;
        } catch (const PluralSyncError& e) {
            EXPECT_EQ(e.code(), c.code);
            EXPECT_EQ(e.message(), c.message);
        }
    }
    server.queueLoginAnswer(answer(200, "not json"));
    EXPECT_THROW((void)login("a@example.org", "pw"), FormatError);
}

TEST_F(PluralSyncLoginTest, AServerTheClientDoesNotTrustOrCannotReachIsATransportFailure) {
    server.addAccount("a@example.org", "pw", "jwt-1");
    PluralSyncClient untrusting(server.host(), std::make_unique<PlatformHttpClient>());
    EXPECT_THROW((void)runTask(untrusting.login("a@example.org", "pw")), Error);
    EXPECT_EQ(server.loginRequests(), 0);

    uint16_t closedPort = 0;
    {
        testing::FakeOnlineServer gone;
        closedPort = gone.port();
    }
    PluralSyncClient unreachable("127.0.0.1:" + std::to_string(closedPort),
                                 makeHttpClient(*container));
    EXPECT_THROW((void)runTask(unreachable.login("a@example.org", "pw")), Error);
}

TEST_F(PluralSyncLoginTest, SigningInAgainUsesTheStoredPasswordAndDropsARefusedOne) {
    server.addAccount("a@example.org", "pw", "jwt-new");
    const std::string host = server.host();
    // No password: no request.
    EXPECT_EQ(runTask(signInAgainWithStoredPassword(*container, "a@example.org", host)),
              std::nullopt);
    EXPECT_EQ(server.loginRequests(), 0);

    putSecret("pluralsync_password", "pw");
    putSecret("pluralsync_jwt", "jwt-old");
    EXPECT_EQ(runTask(signInAgainWithStoredPassword(*container, "a@example.org", host)), "jwt-new");
    EXPECT_EQ(secret("pluralsync_jwt"), "jwt-new");

    // A server failure keeps the password; a refusal deletes it; neither touches the JWT.
    std::vector<std::string> lines;
    const ConsoleSink previous = setConsoleSink([&](const std::string& l) { lines.push_back(l); });
    server.queueLoginAnswer(answer(502, "gateway"));
    EXPECT_EQ(runTask(signInAgainWithStoredPassword(*container, "a@example.org", host)),
              std::nullopt);
    EXPECT_EQ(secret("pluralsync_password"), "pw");
    server.queueLoginAnswer(answer(200, "{not json"));
    EXPECT_EQ(runTask(signInAgainWithStoredPassword(*container, "a@example.org", host)),
              std::nullopt);
    putSecret("pluralsync_password", "wrong");
    EXPECT_EQ(runTask(signInAgainWithStoredPassword(*container, "a@example.org", host)),
              std::nullopt);
    setConsoleSink(previous);
    EXPECT_EQ(secret("pluralsync_password"), std::nullopt);
    EXPECT_EQ(secret("pluralsync_jwt"), "jwt-new");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("[PluralSync] signing in again failed: http_502"), std::string::npos);
    EXPECT_NE(lines[1].find("[PluralSync] signing in again failed: tambrel::FormatError"),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find("signing in again failed: invalid_credentials"), std::string::npos);
    for (const std::string& line : lines) EXPECT_EQ(line.find("jwt-"), std::string::npos);
}

TEST_F(PluralSyncLoginTest, ProvidersFollowTheStoredValues) {
    EXPECT_EQ(value(pluralSyncHostProvider), defaultPluralSyncHost());
    EXPECT_FALSE(value(pluralSyncReadyProvider));
    runTask(prefs->setBool("pluralsync_enabled", true));
    runTask(prefs->setString("pluralsync_email", ""));
    runTask(prefs->setString("pluralsync_host", "sync.example.org"));
    putSecret("pluralsync_jwt", "jwt");
    invalidatePluralSyncProviders(*container);
    EXPECT_EQ(value(pluralSyncHostProvider), "sync.example.org");
    EXPECT_EQ(value(pluralSyncEmailProvider), std::nullopt);
    EXPECT_EQ(value(pluralSyncJwtProvider), "jwt");
    // An empty e-mail is no e-mail: not ready although pushing is on.
    EXPECT_FALSE(value(pluralSyncReadyProvider));
    runTask(prefs->setString("pluralsync_email", "a@example.org"));
    container->invalidate(pluralSyncEmailProvider);
    EXPECT_TRUE(value(pluralSyncReadyProvider));
    runTask(prefs->setBool("pluralsync_enabled", false));
    container->invalidate(pluralSyncEnabledProvider);
    EXPECT_FALSE(value(pluralSyncReadyProvider));
}

TEST_F(PluralSyncLoginTest, ReloginRefreshesThePasswordAndJwtProviders) {
    server.addAccount("a@example.org", "pw", jwtExpiringAt(nowSeconds() + 7200));
    runTask(prefs->setString("pluralsync_host", server.host()));
    runTask(prefs->setString("pluralsync_email", "a@example.org"));
    putSecret("pluralsync_password", "pw");
    EXPECT_EQ(value(pluralSyncJwtProvider), std::nullopt);
    EXPECT_TRUE(value(pluralSyncHasPasswordProvider));
    EXPECT_EQ(runTask(reloginPluralSync(*container)), jwtExpiringAt(nowSeconds() + 7200));
    EXPECT_EQ(value(pluralSyncJwtProvider), jwtExpiringAt(nowSeconds() + 7200));
    server.queueLoginAnswer(answer(403, "no"));
    EXPECT_EQ(runTask(reloginPluralSync(*container)), std::nullopt);
    EXPECT_FALSE(value(pluralSyncHasPasswordProvider));
}

}  // namespace
}  // namespace tambrel::services
