/*
 * Checks the publisher from the bytes it signs up to a document that a reader can open. Two plain
 * tests compare signed messages and request bodies with values written out by hand. The fixture's
 * tests run a publisher against a fake HTTP sharing server and, where a session is passed in, the
 * local LAN server. A grant returns a capability whose read token the fake has also recorded and
 * whose content key opens what is later published at the granted path. Publishers built by the
 * fixture share its keystore, address and clock, so separate ones must arrive at the same path.
 */
#include "sharing/projection_publisher.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/net/http_client.h"
#include "core/testing/fake_sharing_server.h"
#include "graph/member.h"
#include "graph/willow_keystore_interface.h"
#include "keys/envelope_cloud_vault.h"
#include "sharing/projection_document.h"
#include "sharing/projection_test_support.h"
#include "sharing/sharing_test_support.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::sharing {
namespace {

using tambrel::testing::FakeHttpAnswer;
using tambrel::testing::FakeSharingServer;
using tambrel::testing::runTask;

base::Bytes bytes(std::string_view text) { return base::Bytes(text.begin(), text.end()); }

// ---- The exact bytes a grant and a revoke sign -------------------------------------------------

TEST(ProjectionSignedBytesTest, GoldenBytes) {
    // Different fill bytes for the two ids make a swapped namespace and subspace show up in the
    // expected bytes.
    willow::WillowAddress address{};
    address.namespaceId.fill(0x11);
    address.subspaceId.fill(0x22);
    const willow::WillowPath path = willow::WillowPath::create({"P1", "q"}).value();
    // Eight distinct bytes, so the comparison also fixes the byte order: the most significant
    // byte, 0x01, comes first.
    const int64_t time = 0x0102030405060708;
    // Length prefix of a part: four bytes, most significant first, so 13 becomes 00 00 00 0d.
    auto be32 = [](uint32_t n) {
        return base::Bytes{uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
    };
    auto join = [](std::initializer_list<base::Bytes> pieces) {
        base::Bytes out;
        for (const base::Bytes& p : pieces) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const base::Bytes timeBytes{1, 2, 3, 4, 5, 6, 7, 8};
    const base::Bytes ns(32, 0x11);
    const base::Bytes ss(32, 0x22);
    // The parts both kinds of grant share. Each is preceded by its own length, and the path adds
    // one part per component without a count, here "P1" as 00 00 00 02 50 31.
    const base::Bytes common = join({be32(32), ns, be32(32), ss, be32(3), bytes("sys"), be32(2),
                                     bytes("P1"), be32(1), bytes("q")});
    struct Case {
        const char* name;
        std::string label;
        std::vector<base::Bytes> parts;
        base::Bytes expected;
    };
    // A message is the label, a zero byte, the length-prefixed parts and then the bare eight-byte
    // time. The expiry travels as decimal text, 13 digits here, after the path. Because path
    // components aren't counted, the separate label is what tells an expiring grant from a plain
    // one whose path has a third component "1700000000123". A revoke signs the projection id and
    // the time, without the address.
    const std::vector<Case> cases = {
        {"grant", std::string(kProjectionGrantLabel),
         projectionGrantParts(address, "sys", path, std::nullopt),
         join({bytes("tambrel/projection/grant/v1"), {0}, common, timeBytes})},
        {"expiring grant", std::string(kProjectionGrantExpiringLabel),
         projectionGrantParts(address, "sys", path, int64_t{1700000000123}),
         join({bytes("tambrel/projection/grant-expiring/v1"),
               {0},
               common,
               be32(13),
               bytes("1700000000123"),
               timeBytes})},
        {"revoke",
         std::string(kProjectionRevokeLabel),
         {bytes("proj-9")},
         join({bytes("tambrel/projection/revoke/v1"), {0}, be32(6), bytes("proj-9"), timeBytes})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keys::encodeDomainMessage(c.label, c.parts, time), c.expected);
        // The fake server's own reading of the contract agrees.
        EXPECT_EQ(FakeSharingServer::signedBytes(c.label, c.parts, time), c.expected);
    }
}

// Comparing the dumped text pins the key order and spelling. Without an expiry the key is left out
// rather than sent as null; with one it stands before the issue time. The revoke body names the
// namespace but not the subspace.
TEST(ProjectionSignedBytesTest, RequestBodiesKeepTheirKeyOrder) {
    willow::WillowAddress address{};
    address.namespaceId.fill(0xab);
    address.subspaceId.fill(0x01);
    const willow::WillowPath path = willow::WillowPath::create({"x", "y"}).value();
    const std::string nsHex(64, 'a');
    std::string nsHexReal;
    // 32 bytes give 64 lowercase hex digits; the 0x01 bytes below also show that a leading zero is
    // kept.
    for (int i = 0; i < 32; ++i) nsHexReal += "ab";
    std::string ssHex;
    for (int i = 0; i < 32; ++i) ssHex += "01";
    EXPECT_EQ(projectionGrantBody(address, "sys", path, std::nullopt, 5, "sig").dump(),
              R"({"system_id":"sys","namespace_hex":")" + nsHexReal + R"(","subspace_hex":")" +
                  ssHex + R"(","path_components":["x","y"],"issued_at_ms":5,"signature":"sig"})");
    EXPECT_EQ(projectionGrantBody(address, "sys", path, int64_t{9}, 5, "sig").dump(),
              R"({"system_id":"sys","namespace_hex":")" + nsHexReal + R"(","subspace_hex":")" +
                  ssHex +
                  R"(","path_components":["x","y"],"expires_at_ms":9,"issued_at_ms":5,)"
                  R"("signature":"sig"})");
    EXPECT_EQ(projectionRevokeBody(address, "proj-1", 5, "sig").dump(),
              R"({"projection_id":"proj-1","namespace_hex":")" + nsHexReal +
                  R"(","issued_at_ms":5,"signature":"sig"})");
}

// ---- Against the fake sharing server and our LAN server --------------------------------------

class ProjectionPublisherTest : public testing::ProjectionServerTest {
protected:
    // Builds a new publisher on the fixture's keystore, fake server address and clock. Without a
    // session it can grant and revoke over HTTP; writing documents needs one. The clock is passed
    // as a pointer and has to outlive the publisher, which holds here because it is a fixture
    // member.
    ProjectionPublisher publisher(std::shared_ptr<sync::wtp::WtpSession> session = nullptr) {
        ProjectionPublisher::Parts parts;
        parts.keystore = m_keystore;
        parts.http = std::shared_ptr<HttpClient>(buildHttpClient());
        parts.baseUrl = sharing.projectionBaseUrl();
        parts.session = std::move(session);
        parts.clock = &clock;
        return ProjectionPublisher(std::move(parts));
    }

    static Json bodyOf(const tambrel::testing::FakeHttpRequest& request) {
        return Json::parse(request.body.toStdString());
    }

    tambrel::testing::FakeClock clock{1'767'323'045'006};
    FakeSharingServer sharing;
};

// Compares what the capability says with what the fake server recorded, once without and once with
// an expiry. The grant's path must also match a separate call of encryptedPath, which works only
// because that path is stable.
TEST_F(ProjectionPublisherTest, GrantSignsWhatTheServerChecks) {
    struct Case {
        const char* name;
        std::optional<int64_t> expiry;
    };
    for (const Case& c :
         {Case{"plain", std::nullopt}, Case{"expiring", int64_t{1'800'000'000'000}}}) {
        SCOPED_TRACE(c.name);
        ProjectionPublisher p = publisher();
        const online::ProjectionCapability capability =
            runTask(p.grant(m_address, m_address.key(), std::nullopt, c.expiry));
        const FakeSharingServer::Grant* grant = sharing.grant(capability.projectionId);
        // Stops the test here, since the lines below dereference the grant.
        ASSERT_NE(grant, nullptr);
        EXPECT_EQ(capability.readToken, grant->readToken);
        EXPECT_EQ(capability.contentKey.size(), 32u);
        EXPECT_EQ(grant->systemId, m_address.key());
        EXPECT_EQ(grant->expiresAtMs, c.expiry);
        // An exact match is possible because the issue time comes from the fake clock.
        EXPECT_EQ(grant->issuedAtMs, clock.nowMs());
        EXPECT_EQ(grant->pathComponents, runTask(p.encryptedPath(m_address)).components());
        const Json body = bodyOf(sharing.requests().back());
        EXPECT_EQ(body.contains("expires_at_ms"), c.expiry.has_value());
        EXPECT_EQ(sharing.requests().back().target, "/projection/grant");
        // The signature is sent as text without base64 padding.
        EXPECT_EQ(body.at("signature").get<std::string>().find('='), std::string::npos);
    }
}

// The path in a grant is fixed when it is made, while each publish works it out again. If two
// calls gave different paths, later documents would land where the capability's holder doesn't
// look.
TEST_F(ProjectionPublisherTest, EncryptedPathIsStableAndHidesThePlainComponents) {
    ProjectionPublisher p = publisher();
    const willow::WillowPath first = runTask(p.encryptedPath(m_address));
    EXPECT_EQ(first, runTask(p.encryptedPath(m_address)));
    ASSERT_EQ(first.size(), 4u);
    for (std::string_view component : first.components()) {
        EXPECT_NE(component, "projection");
        EXPECT_NE(component, "discord");
    }
}

// A content key passed in comes back unchanged. Without one, two grants for the same address get
// different keys, so a document has to be sealed with the key of the capability meant to read it.
TEST_F(ProjectionPublisherTest, GivenContentKeyIsKeptAndFreshKeysDiffer) {
    ProjectionPublisher p = publisher();
    const base::Bytes key(32, 0x5a);
    EXPECT_EQ(runTask(p.grant(m_address, "public-share", key)).contentKey, key);
    const auto a = runTask(p.grant(m_address, m_address.key()));
    const auto b = runTask(p.grant(m_address, m_address.key()));
    EXPECT_NE(a.contentKey, b.contentKey);
}

TEST_F(ProjectionPublisherTest, BadGrantAnswersFailWithTheirSentence) {
    struct Case {
        const char* name;
        int status;
        std::string body;
        std::string message;
    };
    // The cases go from text that can't be parsed, through a wrong top-level type, to a missing or
    // wrongly typed field. The last one shows that the status decides first: its body is valid
    // JSON, yet the message speaks of the 503 and not of missing keys.
    const std::vector<Case> cases = {
        {"not JSON", 200, "<html>", std::string(kUnreadableGrantAnswer)},
        {"not an object", 200, "[1]", std::string(kGrantNotObject)},
        {"no read token", 200, R"({"projectionId":"p"})", std::string(kGrantMissingKeys)},
        {"id not a text", 200, R"({"projectionId":7,"readToken":"t"})",
         std::string(kGrantMissingKeys)},
        {"refused", 503, R"({"error":"busy"})",
         "The sharing server didn't accept the request (503). Try again in a moment."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::LogLines log;
        sharing.queueAnswer(FakeHttpAnswer{c.status, {}, QByteArray::fromStdString(c.body)});
        ProjectionPublisher p = publisher();
        try {
            (void)runTask(p.grant(m_address, m_address.key()));
            // Without this a grant that throws nothing would pass the case unnoticed.
            ADD_FAILURE() << "the grant succeeded";
        } catch (const ProjectionPublisherException& e) {
            EXPECT_EQ(e.message(), c.message);
        }
        // The server's own body goes to the log; the sentence in the exception carries the status
        // but not "busy".
        EXPECT_EQ(log.has("[ProjectionPublisher] grant -> 503 {\"error\":\"busy\"}"),
                  c.status == 503);
    }
}

TEST_F(ProjectionPublisherTest, RevokeAcceptsOnlySuccess) {
    ProjectionPublisher p = publisher();
    const auto capability = runTask(p.grant(m_address, m_address.key()));
    runTask(p.revoke(capability.projectionId, m_address));  // the fake answers 204
    EXPECT_TRUE(sharing.grant(capability.projectionId)->revoked);
    // Nothing was granted as "proj-x", so this revoke rests on the queued 200 alone. Together with
    // the 204 above it shows that both statuses count as success.
    sharing.queueAnswer(FakeHttpAnswer{200, {}, "{}"});
    EXPECT_NO_THROW(runTask(p.revoke("proj-x", m_address)));
    testing::LogLines log;
    try {
        runTask(p.revoke(capability.projectionId, m_address));  // already revoked: 404
        ADD_FAILURE() << "the revoke succeeded";
    } catch (const ProjectionPublisherException& e) {
        EXPECT_EQ(e.message(),
                  "The sharing server didn't confirm the revoke (404). Try again in a moment.");
    }
    EXPECT_TRUE(log.has("[ProjectionPublisher] revoke -> 404 "));
}

// The two writing calls throw, each with its own sentence, when the publisher has no session. The
// grant at the end shows that the same publisher stays usable after both refusals.
TEST_F(ProjectionPublisherTest, WithoutASessionOnlyGrantAndRevokeWork) {
    ProjectionPublisher p = publisher();
    ProjectionDocument document;
    document.revision = "1";
    try {
        (void)runTask(p.publishDocument(m_address, base::Bytes(32, 1), document));
        ADD_FAILURE();
    } catch (const ProjectionPublisherException& e) {
        EXPECT_EQ(e.message(), kNeedsSessionForDocument);
    }
    try {
        (void)runTask(p.put(m_address, base::Bytes{1, 2, 3}));
        ADD_FAILURE();
    } catch (const ProjectionPublisherException& e) {
        EXPECT_EQ(e.message(), kNeedsSessionForPut);
    }
    EXPECT_NO_THROW((void)runTask(p.grant(m_address, m_address.key())));
}

// The parts are left as constructed, and the constructor itself must throw. The exception is the
// keystore's type, not the publisher's.
TEST_F(ProjectionPublisherTest, NeedsAnInstalledKeystore) {
    ProjectionPublisher::Parts parts;
    try {
        ProjectionPublisher p(std::move(parts));
        ADD_FAILURE();
    } catch (const graph::WillowKeystoreException& e) {
        EXPECT_EQ(e.message(), graph::kKeystoreNotInstalledMessage);
    }
}

// Follows a document the whole way: grant over HTTP, publish through a session, then read back
// with the capability's content key. The path comes from the fake server's record, so the test
// fails if the publishing side computes another one.
TEST_F(ProjectionPublisherTest, PublishedDocumentOpensWithTheCapability) {
    ProjectionPublisher granting = publisher();
    const online::ProjectionCapability capability =
        runTask(granting.grant(m_address, m_address.key()));
    const std::vector<std::string> path = sharing.grant(capability.projectionId)->pathComponents;

    graph::Member ash;
    ash.id = "m1";
    ash.name = "Ash";
    ProjectionDocument document = buildProjectionDocument(
        clock.nowMicros(), {ash}, ProjectionSystem{m_address.key(), "4242", "Grove"});
    for (const std::string revision : {"100", "101"}) {
        SCOPED_TRACE(revision);
        document.revision = revision;
        // Moves time on before each publish, so the two writes to the same path don't carry the
        // same time.
        clock.advance(1);
        auto session = openSession();
        ProjectionPublisher p = publisher(session);
        EXPECT_TRUE(runTask(p.publishDocument(m_address, capability.contentKey, document)));
        // The publishing session is closed before the read, and readProjection opens its own, so
        // the text has to come from the server.
        runTask(session->close());
        // Every revision lands on the granted path; the reader sees the newest.
        EXPECT_EQ(readProjection(path, capability), document.toJsonText());
    }
}

// The session exists but is already closed. Such a failed write is logged and answered with false,
// whereas a publisher that has no session throws.
TEST_F(ProjectionPublisherTest, PutFailureIsLoggedAndAnsweredFalse) {
    auto session = openSession();
    runTask(session->close());
    ProjectionPublisher p = publisher(session);
    testing::LogLines log;
    EXPECT_FALSE(runTask(p.put(m_address, base::Bytes{1, 2, 3})));
    EXPECT_TRUE(log.has("[ProjectionPublisher] PUT failed: "));
}

}  // namespace
}  // namespace tambrel::sharing
