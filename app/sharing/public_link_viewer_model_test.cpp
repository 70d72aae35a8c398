/*
 * Drives the viewer model along its whole path: link parts are checked, hosts classified, snapshot
 * texts and pictures validated, and a fake server answers complete fetches. The first suites are
 * tables whose rows hold an input and its expected outcome, and they need no server. The fetch
 * fixture makes its answers with the sharing code's own build, toJsonText and sealSnapshot, so it
 * also proves that what one side seals the other side opens. kToken and kKey serve both the link
 * table and the fetches, so the sealing key and the key in the link agree.
 */
#include "sharing/public_link_viewer_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.h"
#include "core/net/http_client.h"
#include "core/testing/fake_online_server.h"
#include "keys/byte_text.h"
#include "sharing/public_share_links.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::sharing {
namespace {

using tambrel::testing::FakeHttpAnswer;
using tambrel::testing::FakeOnlineServer;
using tambrel::testing::runTask;

// 43 characters is the one length checkPublicLink takes, so the rows with 42 and 44 lie one step
// to either side of it.
const std::string kToken(43, 'T');
const base::Bytes kKey(32, 0x3c);

// 32 bytes make 43 base64 characters without padding, and a single "=" fills the last group of
// four to 44. Both forms must decode to the same key.
std::string keyText(bool padded) {
    std::string text = keys::base64UrlEncode(kKey);
    return padded ? text + "=" : text;
}

PublicLinkArgs args(std::string id, std::string k, std::string t, std::string e) {
    PublicLinkArgs out;
    out.id = std::move(id);
    out.parameters = {{"k", std::move(k)}, {"t", std::move(t)}, {"e", std::move(e)}};
    return out;
}

TEST(PublicLinkCheckTest, EveryPartIsCheckedBeforeAnyRequest) {
    const std::string good = "https://share.example.org/projection";
    struct Case {
        const char* name;
        PublicLinkArgs link;
        bool accepted;
    };
    // A refused row spoils one argument and leaves the other three good, so a refusal points at
    // that argument. The token with "+" still has 42 + 1 = 43 characters, so its length is right
    // and the alphabet has to refuse it.
    const std::vector<Case> cases = {
        {"padded key", args("p1", keyText(true), kToken, good), true},
        {"bare key", args("p1", keyText(false), kToken, good), true},
        {"loopback http", args("p1", keyText(true), kToken, "http://127.0.0.1:9/projection"), true},
        {"localhost http", args("p1", keyText(true), kToken, "http://localhost/projection"), true},
        {"id of 64", args(std::string(64, 'a'), keyText(true), kToken, good), true},
        {"id of 65", args(std::string(65, 'a'), keyText(true), kToken, good), false},
        {"empty id", args("", keyText(true), kToken, good), false},
        {"id with a dot", args("p.1", keyText(true), kToken, good), false},
        {"token of 42", args("p1", keyText(true), std::string(42, 'T'), good), false},
        {"token of 44", args("p1", keyText(true), std::string(44, 'T'), good), false},
        {"token with +", args("p1", keyText(true), std::string(42, 'T') + "+", good), false},
        {"key of 31 bytes",
         args("p1", keys::base64UrlEncode(base::Bytes(31, 1)), kToken, good), false},
        {"key with standard alphabet", args("p1", std::string(42, 'A') + "+/", kToken, good), false},
        {"key with too much padding", args("p1", keyText(false) + "==", kToken, good), false},
        {"query", args("p1", keyText(true), kToken, good + "?a=1"), false},
        {"fragment", args("p1", keyText(true), kToken, good + "#x"), false},
        {"user info", args("p1", keyText(true), kToken, "https://u:p@share.example.org/projection"),
         false},
        {"trailing slash", args("p1", keyText(true), kToken, good + "/"), false},
        {"other path", args("p1", keyText(true), kToken, "https://share.example.org/p"), false},
        {"http elsewhere", args("p1", keyText(true), kToken, "http://share.example.org/projection"),
         false},
        {"no endpoint", args("p1", keyText(true), kToken, ""), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Either outcome is checked on its own branch: a bad link that returns fails the first
        // expectation, and a good link that throws fails the one in the handler. An exception
        // other than FormatError leaves the loop and fails the test.
        try {
            const PublicLinkTarget target = checkPublicLink(c.link);
            EXPECT_TRUE(c.accepted);
            EXPECT_EQ(target.key, kKey);
        } catch (const FormatError& e) {
            EXPECT_FALSE(c.accepted);
            EXPECT_EQ(e.reason(), QStringLiteral("Invalid public link"));
        }
    }
}

TEST(PublicLinkCheckTest, HostsOutsideTheAllowListAreShownAndPrivateOnesRefused) {
    // The list is handed in as an argument, so the table does not depend on the provider.
    const std::set<std::string> trusted = {"sync.tambrel.app", "127.0.0.1"};
    struct Case {
        const char* host;
        bool developer;
        PublicLinkHost expected;
    };
    const Case cases[] = {
        {"sync.tambrel.app", false, PublicLinkHost::Trusted},
        {"127.0.0.1", false, PublicLinkHost::Trusted},
        {"share.example.org", false, PublicLinkHost::Shown},
        {"10.1.2.3", false, PublicLinkHost::Refused},
        {"192.168.0.9", false, PublicLinkHost::Refused},
        {"172.20.0.1", false, PublicLinkHost::Refused},
        {"169.254.1.1", false, PublicLinkHost::Refused},
        {"[fe80::1]", false, PublicLinkHost::Refused},
        {"[fd00::1]", false, PublicLinkHost::Refused},
        {"192.168.0.9", true, PublicLinkHost::Shown},
        {"8.8.8.8", false, PublicLinkHost::Shown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(classifyPublicLinkHost(c.host, trusted, c.developer), c.expected);
    }
}

TEST(PublicSnapshotValidationTest, FieldsAndExpiry) {
    // The instant is 2026-01-02T03:04:05.006Z, in microseconds after the multiplication. It lies
    // between the expiry of the "past" row, January 1, and the shared future expiry, January 3.
    const int64_t now = int64_t{1'767'323'045'006} * 1000;
    const std::string future = R"("expiresAt":"2026-01-03T00:00:00.000Z")";
    // Adds the commas around the given fields, so a row passes them without a leading or trailing
    // one.
    const auto text = [&](const std::string& fields) {
        return R"({"version":1,"kind":"member",)" + fields + "," + future + "}";
    };
    struct Case {
        const char* name;
        std::string json;
        const char* failure;  // null: accepted
    };
    // Two failure texts are told apart: an optional field of the wrong type gives "Invalid
    // snapshot", while a bad name, version, kind, date or encoding gives "Invalid or expired
    // snapshot". A null optional field and an unknown key are both accepted.
    const std::vector<Case> cases = {
        {"plain", text(R"("name":"Ash")"), nullptr},
        {"name of 10000", text(R"("name":")" + std::string(10000, 'n') + "\""), nullptr},
        {"name of 10001", text(R"("name":")" + std::string(10001, 'n') + "\""),
         "Invalid or expired snapshot"},
        {"blank name", text(R"("name":"  ")"), "Invalid or expired snapshot"},
        {"name a number", text(R"("name":5)"), "Invalid or expired snapshot"},
        {"pronouns null", text(R"("name":"Ash","pronouns":null)"), nullptr},
        {"pronouns a number", text(R"("name":"Ash","pronouns":5)"), "Invalid snapshot"},
        {"banner an object", text(R"("name":"Ash","banner":{})"), "Invalid snapshot"},
        {"extra keys", text(R"("name":"Ash","later":[1])"), nullptr},
        {"past", R"({"version":1,"kind":"system","name":"G","expiresAt":"2026-01-01T00:00:00Z"})",
         "Invalid or expired snapshot"},
        {"bad date", R"({"version":1,"kind":"system","name":"G","expiresAt":"soon"})",
         "Invalid or expired snapshot"},
        {"version 2", R"({"version":2,"kind":"system","name":"G",)" + future + "}",
         "Invalid or expired snapshot"},
        {"kind group", R"({"version":1,"kind":"group","name":"G",)" + future + "}",
         "Invalid or expired snapshot"},
        {"not JSON", "{", "Invalid or expired snapshot"},
        {"an array", "[]", "Invalid or expired snapshot"},
        {"bad UTF-8", text("\"name\":\"A\xff\""), "Invalid or expired snapshot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copied byte by byte, so the lone 0xff of the "bad UTF-8" row reaches the validator
        // unchanged.
        const base::Bytes bytes(c.json.begin(), c.json.end());
        try {
            (void)validateSnapshotText(bytes, now);
            EXPECT_EQ(c.failure, nullptr);
        } catch (const FormatError& e) {
            // ASSERT and not EXPECT: it leaves the test before the null pointer of an accepting
            // row is turned into the expected text.
            ASSERT_NE(c.failure, nullptr);
            EXPECT_EQ(e.reason(), QString::fromUtf8(c.failure));
        }
    }
}

TEST(PublicSnapshotValidationTest, PicturesNeedTheStandardAlphabetWithinTheLimit) {
    struct Case {
        const char* name;
        Json value;
        size_t limit;
        bool shown;
    };
    // The limit counts characters of the text and not decoded bytes: "aGk+Lw==" has 8 characters
    // and stands for 4 bytes, yet a limit of 7 refuses it.
    const std::vector<Case> cases = {
        {"standard", "aGk+Lw==", 100, true},
        {"url-safe minus", "aGk-Lw==", 100, false},
        {"url-safe underscore", "aGk_Lw==", 100, false},
        {"at the limit", "aGk+Lw==", 8, true},
        {"over the limit", "aGk+Lw==", 7, false},
        {"not text", 5, 100, false},
        {"empty", "", 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeSnapshotPicture(c.value, c.limit).has_value(), c.shown);
    }
}

// ---- Fetching ------------------------------------------------------------------------------

class PublicSnapshotFetchTest : public ::testing::Test {
protected:
    // Goes through checkPublicLink as the application does, so the fake server's plain http
    // address has to be a loopback one.
    PublicLinkTarget target() {
        return checkPublicLink(
            args("p1", keyText(true), kToken, server.httpUrl("/projection")));
    }
    // The expiry is one second (1'000'000 microseconds) after the fake clock, so the snapshot is
    // still valid when fetched. The empty random source makes sealSnapshot fall back to the secure
    // one.
    QByteArray sealedSnapshot(const std::string& name = "Ash") {
        const std::string json = PublicProfileSnapshot::build("system", name, {}, {}, {}, {})
                                     .toJsonText(clock.nowMicros() + 1'000'000);
        const base::Bytes sealed = sealSnapshot(json, kKey, {});
        return QByteArray(reinterpret_cast<const char*>(sealed.data()), qsizetype(sealed.size()));
    }
    // The task holds the client by reference, so the client has to live until runTask has the
    // result.
    Json fetch() {
        std::unique_ptr<HttpClient> http = buildHttpClient();
        return runTask(fetchPublicSnapshot(target(), *http, clock));
    }

    tambrel::testing::FakeClock clock{1'767'323'045'006};
    FakeOnlineServer server;
};

TEST_F(PublicSnapshotFetchTest, SendsTheTokenAndOpensTheAnswer) {
    server.queueHttpAnswer(FakeHttpAnswer{200, {}, sealedSnapshot()});
    EXPECT_EQ(fetch().at("name"), "Ash");
    ASSERT_EQ(server.httpRequests().size(), 1u);
    const auto& request = server.httpRequests().front();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/projection/p1");
    bool bearer = false;
    // HTTP header names are compared without regard to case, the value exactly, with its "Bearer "
    // prefix.
    for (const auto& [name, value] : request.headers) {
        if (QString::fromStdString(name).compare(QStringLiteral("authorization"),
                                                 Qt::CaseInsensitive) == 0) {
            bearer = value == "Bearer " + kToken;
        }
    }
    EXPECT_TRUE(bearer);
}

TEST_F(PublicSnapshotFetchTest, BadAnswersFailWithTheirKind) {
    QByteArray damaged = sealedSnapshot();
    // One flipped bit leaves the length as it was, so the answer passes the size checks and fails
    // when it is opened.
    damaged[20] = char(damaged[20] ^ 1);
    // 32 * 1024 * 1024 + 1 = 33'554'433 bytes, the smallest answer that is too large.
    QByteArray oversized(int(kPublicSnapshotMaxBytes) + 1, 'x');
    struct Case {
        const char* name;
        FakeHttpAnswer answer;
        const char* reason;
    };
    const std::vector<Case> cases = {
        {"404", FakeHttpAnswer{404, {}, "{}"}, "Bad state: Link unavailable"},
        {"redirect", FakeHttpAnswer{302, {{"Location", "/projection/p2"}}, ""},
         "Bad state: Link unavailable"},
        {"short", FakeHttpAnswer{200, {}, QByteArray(27, 'x')}, "Invalid snapshot"},
        {"wrong tag", FakeHttpAnswer{200, {}, damaged}, "message authentication failed"},
        {"over 32 MiB", FakeHttpAnswer{200, {}, oversized}, "Snapshot too large"},
    };
    // One answer is queued for each fetch, and the server keeps the requests of all rows, which
    // the check after the loop reads.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.queueHttpAnswer(c.answer);
        try {
            (void)fetch();
            ADD_FAILURE() << "opened";
        } catch (const Error& e) {
            // The base class is caught because the rows differ in type: a StateError's reason
            // carries the prefix "Bad state: ", a FormatError's is the bare text.
            EXPECT_EQ(e.reason(), QString::fromUtf8(c.reason));
        }
    }
    // The redirect was not followed.
    for (const auto& request : server.httpRequests()) EXPECT_EQ(request.target, "/projection/p1");
}

}  // namespace
}  // namespace tambrel::sharing
