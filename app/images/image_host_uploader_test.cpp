/*
 * Runs both uploaders against scripted fake hosts and checks the public URL, the requests the host
 * recorded and the exact text of each failure. A test scripts the fake first, then drives the
 * upload coroutine to its end with runTask, and then reads what the fake received. Failures pass
 * through failureOf, which turns an exception into text, so that a refusal is compared like any
 * other string. The URL joining and the reading of error bodies are tested directly, without a
 * host.
 */
#include "images/image_host_uploader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/testing/fake_image_hosts.h"
#include "testing/run_task.h"

namespace tambrel::images {
namespace {

using tambrel::testing::FakeMossvaneHost;
using tambrel::testing::FakeUploadBroker;
using tambrel::testing::runTask;

// The seven bytes of "PICTURE" are the size 7 and the Content-Length 7 that the tests below
// expect, and the last field is the key under which the fake broker stores the object.
UploadRequest request(std::string contentType = "image/webp") {
    return UploadRequest{"PICTURE", std::move(contentType), "member", "m1", ImageRole::Avatar,
                         "0123456789abcdef"};
}

// Gives the first header of that name. HTTP header names ignore case, so the comparison does too,
// and "<absent>" keeps a missing header apart from one with an empty value.
std::string headerOf(const std::vector<std::pair<std::string, std::string>>& headers,
                     const std::string& name) {
    for (const auto& [key, value] : headers) {
        if (QString::fromStdString(key).compare(QString::fromStdString(name),
                                                Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return "<absent>";
}

// The text form of the failure of `task`, or "<no error>".
std::string failureOf(QCoro::Task<UploadResponse> task) {
    try {
        (void)runTask(std::move(task));
    } catch (const UploadException& e) {
        return e.toText();
    } catch (const std::exception& e) {
        // The prefix marks a failure that is not an UploadException, so a test can tell which kind
        // escaped the upload.
        return std::string("other: ") + e.what();
    }
    return "<no error>";
}

class BrokerTest : public ::testing::Test {
protected:
    // An empty `endpoint` selects the fake's own address, so a test that needs a truly empty
    // endpoint must set the field on the result. Without a `cdnBase`, the public URL has to come
    // from the broker's answer.
    UploadEndpointConfig config(std::string endpoint = "", std::string cdnBase = "") {
        UploadEndpointConfig c;
        c.endpoint = endpoint.empty() ? broker.url() : std::move(endpoint);
        c.authToken = "broker-token";
        c.cdnBase = std::move(cdnBase);
        return c;
    }
    BrokerUploader uploader(UploadEndpointConfig c) {
        return BrokerUploader(std::move(c), std::make_unique<PlatformHttpClient>());
    }
    // GoogleTest builds a new fixture for each test, so scripted answers and recorded requests do
    // not carry over from one test to the next.
    FakeUploadBroker broker;
};

TEST_F(BrokerTest, GrantThenStoreGivesThePublicUrl) {
    broker.setPublicUrl("https://cdn.test/x.webp");
    // The granted Content-Type differs from the request's image/webp on purpose: the check at the
    // end shows that the grant's value replaces it.
    broker.setGrantHeaders(Json{{"x-amz-acl", "public-read"}, {"Content-Type", "image/x-webp"}});
    auto up = uploader(config(broker.url() + "/"));
    EXPECT_EQ(runTask(up.upload(request())).publicUrl, "https://cdn.test/x.webp");

    // One request asks for the grant and one stores the bytes. This must be an ASSERT, because the
    // next line indexes the list.
    ASSERT_EQ(broker.requests().size(), 2u);
    const auto& grant = broker.requests()[0];
    EXPECT_EQ(grant.target, "/uploads");  // one trailing slash of the endpoint dropped
    EXPECT_EQ(headerOf(grant.headers, "Authorization"), "Bearer broker-token");
    // The body is compared as text, so the order of the keys counts as well as their values.
    EXPECT_EQ(grant.body.toStdString(),
              R"({"ownerType":"member","ownerId":"m1","role":"avatar","contentType":"image/webp",)"
              R"("size":7,"contentHash":"0123456789abcdef"})");
    const auto& object = broker.stored().at("0123456789abcdef");
    EXPECT_EQ(object.method, "PUT");
    EXPECT_EQ(object.bytes, "PICTURE");
    EXPECT_EQ(headerOf(object.headers, "x-amz-acl"), "public-read");
    EXPECT_EQ(headerOf(object.headers, "Content-Type"), "image/x-webp");
}

TEST_F(BrokerTest, AnyMethodButPutStoresWithPost) {
    broker.setPublicUrl("https://cdn.test/x");
    for (const char* method : {"post", "PATCH"}) {
        broker.setGrantMethod(std::string(method));
        auto up = uploader(config());
        (void)runTask(up.upload(request()));
        EXPECT_EQ(broker.stored().at("0123456789abcdef").method, "POST") << method;
    }
    // Lower case "put" must still store with PUT: the method is matched without regard to case.
    broker.setGrantMethod(std::string("put"));
    auto up = uploader(config());
    (void)runTask(up.upload(request()));
    EXPECT_EQ(broker.stored().at("0123456789abcdef").method, "PUT");
}

TEST_F(BrokerTest, WithoutAPublicUrlTheCdnBaseNamesTheCopy) {
    auto up = uploader(config("", "https://cdn.test/pics/"));
    EXPECT_EQ(runTask(up.upload(request("image/webp"))).publicUrl,
              "https://cdn.test/pics/0123456789abcdef.webp");
    // image/gif has no extension of its own and falls back to "bin". The trailing slash of the CDN
    // base is not doubled in either URL.
    EXPECT_EQ(runTask(up.upload(request("image/gif"))).publicUrl,
              "https://cdn.test/pics/0123456789abcdef.bin");

    // The broker still holds the requests of the two uploads above, so only the growth is checked.
    // A growth of one means that the missing URL was noticed before the bytes were sent.
    const size_t before = broker.requests().size();
    auto bare = uploader(config());
    EXPECT_EQ(failureOf(bare.upload(request())),
              "UploadException(Broker omitted publicUrl and no cdnBase configured)");
    EXPECT_EQ(broker.requests().size(), before + 1);  // the grant only: no bytes sent
}

TEST_F(BrokerTest, RefusalsBecomeTheSentences) {
    broker.setPublicUrl("https://cdn.test/x");
    {
        UploadEndpointConfig c = config();
        c.authToken = "wrong";
        auto up = uploader(c);
        EXPECT_EQ(failureOf(up.upload(request())),
                  "UploadException(401 broker rejected request: denied)");
    }
    {
        broker.failStorage(403, "AccessDenied");
        auto up = uploader(config());
        EXPECT_EQ(failureOf(up.upload(request())),
                  "UploadException(403 S3 upload failed: AccessDenied)");
    }
    // Only the kind of failure is checked here, not its sentence. The endpoint is assigned
    // directly because config("") would put in the fake's address.
    for (const char* endpoint : {"", "http://broker.example"}) {
        UploadEndpointConfig c = config();
        c.endpoint = endpoint;
        auto up = uploader(c);
        EXPECT_NE(failureOf(up.upload(request())).find("UploadException("), std::string::npos);
    }
    // Not JSON: the failure is the parser's, which the pipeline turns into its text.
    broker.queueAnswer(200, "<html>");
    auto up = uploader(config());
    // rfind with position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(failureOf(up.upload(request())).rfind("other: ", 0), 0u);
}

TEST(JoinUrl, DropsOneTrailingSlashAndAddsALeadingOne) {
    EXPECT_EQ(joinUrl("https://b.test/", "/uploads"), "https://b.test/uploads");
    EXPECT_EQ(joinUrl("https://b.test", "/uploads"), "https://b.test/uploads");
    EXPECT_EQ(joinUrl("https://b.test", "uploads"), "https://b.test/uploads");
    EXPECT_EQ(joinUrl("https://b.test//", "/x"), "https://b.test//x");
}

TEST(FriendlyErrors, JoinsTheFriendlyTextsOrKeepsTheBody) {
    // The entry without a "friendly" text and the bare string "odd" are skipped, leaving no empty
    // piece between the separators.
    EXPECT_EQ(friendlyErrors(R"({"errors":[{"friendly":"Too big"},{"code":"x"},)"
                             R"({"friendly":"Quota reached"},"odd"]})"),
              "Too big; Quota reached");
    EXPECT_EQ(friendlyErrors("plain words"), "plain words");
    // When no entry has a friendly text, or "errors" is not a list, the whole body is kept so that
    // the user still sees something.
    EXPECT_EQ(friendlyErrors(R"({"errors":[{"code":"x"}]})"), R"({"errors":[{"code":"x"}]})");
    EXPECT_EQ(friendlyErrors(R"({"errors":"no"})"), R"({"errors":"no"})");
}

// A token source with a fixed outcome: a value is handed out for whichever host asks, and nullopt
// plays a sign-in whose refresh fails.
class StaticTokens final : public MossvaneTokenSource {
public:
    explicit StaticTokens(std::optional<std::string> token) : m_token(std::move(token)) {}
    QCoro::Task<bool> hasTokens(std::string) override { co_return true; }
    QCoro::Task<std::string> validAccessToken(std::string) override {
        if (!m_token) throw StateError(QStringLiteral("refresh failed"));
        co_return *m_token;
    }

private:
    std::optional<std::string> m_token;
};

TEST(MossvaneUploader, GrantThenPutWithoutTheGrantsContentLength) {
    FakeMossvaneHost host;
    // 999 is a wrong length for seven bytes, so it would show if it were passed on. The number 5
    // checks that a value which is not text is sent in its text form.
    host.setGrantHeaders(Json{{"Content-Length", "999"}, {"x-amz-acl", "public-read"}, {"n", 5}});
    StaticTokens tokens(std::string("mossvane-token"));
    // The uploader keeps a plain pointer to `tokens`, so `tokens` is declared first and destroyed
    // last.
    MossvaneUploader up(&tokens, host.baseUrl(), std::make_unique<PlatformHttpClient>());
    EXPECT_EQ(runTask(up.upload(request("image/png"))).publicUrl,
              "https://cdn.mossvane.test/1.png");
    ASSERT_EQ(host.requests().size(), 2u);
    EXPECT_EQ(host.requests()[0].body.toStdString(), R"({"contentType":"image/png","size":7})");
    const auto& object = host.stored().at("1.png");
    EXPECT_EQ(object.bytes, "PICTURE");
    EXPECT_EQ(headerOf(object.headers, "x-amz-acl"), "public-read");
    EXPECT_EQ(headerOf(object.headers, "n"), "5");
    EXPECT_EQ(headerOf(object.headers, "Content-Length"), "7");  // the client's own
}

TEST(MossvaneUploader, EveryFailureHasItsSentence) {
    // A null `script` leaves the host at its defaults, a `token` of nullopt makes the refresh
    // fail, and `linked` false passes a null token source.
    struct Case {
        const char* name;
        std::function<void(FakeMossvaneHost&)> script;
        std::optional<std::string> token;
        bool linked;
        std::string expected;
    } cases[] = {
        {"no account", nullptr, "t", false, "UploadException(No Mossvane account is linked)"},
        {"token refresh fails", nullptr, std::nullopt, true,
         "UploadException(Sign in to Mossvane again to publish images)"},
        {"friendly refusal",
         [](FakeMossvaneHost& h) {
             h.refuse(413, R"({"errors":[{"friendly":"Too big"},{"code":"q"},)"
                           R"({"friendly":"Over quota"}]})");
         },
         "mossvane-token", true,
         "UploadException(413 Mossvane refused the upload: Too big; Over quota)"},
        {"plain refusal", [](FakeMossvaneHost& h) { h.refuse(500, "down"); }, "mossvane-token",
         true, "UploadException(500 Mossvane refused the upload: down)"},
        {"unreadable approval", [](FakeMossvaneHost& h) { h.queueAnswer(200, "[1,2]"); },
         "mossvane-token", true,
         "UploadException(200 Mossvane sent an upload approval that could not be read)"},
        {"approval without places",
         [](FakeMossvaneHost& h) { h.queueAnswer(200, R"({"uploadUrl":"https://x.test/"})"); },
         "mossvane-token", true,
         "UploadException(200 Mossvane approved the upload without saying where to put it)"},
        {"storage fails", [](FakeMossvaneHost& h) { h.failStorage(503, "busy"); },
         "mossvane-token", true, "UploadException(503 Storing the image failed: busy)"},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh host, so a refusal or queued answer cannot reach the next case.
        FakeMossvaneHost host;
        if (c.script) c.script(host);
        StaticTokens tokens(c.token);
        MossvaneUploader up(c.linked ? &tokens : nullptr, host.baseUrl(),
                            std::make_unique<PlatformHttpClient>());
        EXPECT_EQ(failureOf(up.upload(request())), c.expected) << c.name;
    }
}

TEST(MossvaneUploader, APlainHttpBaseIsRefusedBeforeTheTokenIsSent) {
    // The token source works, so the address alone can cause the failure.
    StaticTokens tokens(std::string("t"));
    MossvaneUploader up(&tokens, "http://mossvane.example", std::make_unique<PlatformHttpClient>());
    EXPECT_EQ(failureOf(up.upload(request())),
              "UploadException(The Mossvane address must be an https address)");
}

}  // namespace
}  // namespace tambrel::images
