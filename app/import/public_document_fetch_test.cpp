#include "import/public_document_fetch.h"

#include <gtest/gtest.h>

#include <QtNetwork/QTcpServer>

#include "core/errors.h"
#include "core/net/http_client.h"
#include "core/testing/fake_document_host.h"
#include "testing/run_task.h"

namespace tambrel::importing {
namespace {

using tambrel::testing::runTask;

constexpr const char* kDocument =
    R"({"ferrywick_version":"0.1","producer":{"app_id":"tambrel","app":"Tambrel"},)"
    R"("systems":[{"id":"s1","name":"Lantern Choir"}],"members":[{"id":"m1","system_id":"s1","name":"Ash"}]})";

// A document text padded with blanks to exactly `size` bytes.
QByteArray paddedDocument(size_t size) {
    QByteArray text(kDocument);
    text.append(QByteArray(qsizetype(size) - text.size(), ' '));
    return text;
}

class PublicDocumentFetchTest : public ::testing::Test {
protected:
    PublicDocumentFetchTest() { client.setSslConfiguration(host.clientConfiguration()); }

    // The fetch's failure sentence; empty when it worked.
    std::string failureOf(const std::string& url, PublicDocumentHostCheck allowed = loopbackToo) {
        try {
            documents = runTask(fetchPublicDocument(client, url, std::move(allowed)),
                                std::chrono::seconds(60));
        } catch (const Error& error) {
            return error.reason().toStdString();
        }
        return {};
    }
    static bool loopbackToo(std::string_view) { return true; }

    tambrel::testing::FakeDocumentHost host;
    PlatformHttpClient client;
    std::vector<exporting::PortableDocumentReader> documents;
};

TEST_F(PublicDocumentFetchTest, OnlyHttpsUrlsWithoutCredentialsAreFetched) {
    host.serve("/doc.json", kDocument);
    const std::string refused = kPublicDocumentUrlRefused;
    const std::string port = host.url("").substr(std::string("https://127.0.0.1").size());
    struct Case {
        std::string url;
        std::string failure;
    };
    const Case cases[] = {
        {"", refused},
        {"not a url", refused},
        {"http://127.0.0.1" + port + "/doc.json", refused},
        {"https://user@127.0.0.1" + port + "/doc.json", refused},
        {"https://user:secret@127.0.0.1" + port + "/doc.json", refused},
        {"https:///doc.json", refused},
        {"ftp://example.org/doc.json", refused},
    };
    for (const Case& c : cases) EXPECT_EQ(failureOf(c.url), c.failure) << c.url;
    EXPECT_TRUE(host.requests().empty());

    // By default this device and private networks are not fetched either.
    EXPECT_EQ(failureOf(host.url("/doc.json"), defaultPublicDocumentHostCheck()),
              kPublicDocumentHostRefused);
    EXPECT_TRUE(host.requests().empty());

    EXPECT_EQ(failureOf(host.url("/doc.json")), "");
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0].displayName(), "Lantern Choir");
    ASSERT_EQ(host.requests().size(), 1u);
    EXPECT_EQ(host.requests()[0].method, "GET");
    EXPECT_TRUE(host.requests()[0].body.isEmpty());
}

TEST_F(PublicDocumentFetchTest, StatusesOtherThan200AndRedirectsFail) {
    host.serve("/moved", QByteArray(), 301, {{"Location", "/doc.json"}});
    host.serve("/doc.json", kDocument);
    host.serve("/gone", "gone", 410);
    EXPECT_EQ(failureOf(host.url("/moved")), kPublicDocumentNotServed);
    EXPECT_EQ(failureOf(host.url("/gone")), kPublicDocumentNotServed);
    EXPECT_EQ(failureOf(host.url("/missing")), kPublicDocumentNotServed);
    // The redirect was not followed.
    for (const auto& request : host.requests()) EXPECT_NE(request.target, "/doc.json");
}

TEST_F(PublicDocumentFetchTest, TheSizeCapAndWhatTheBodyHolds) {
    host.serve("/exact.json", paddedDocument(size_t(kMaxPublicDocumentBytes)));
    host.serve("/over.json", paddedDocument(size_t(kMaxPublicDocumentBytes) + 1));
    host.serve("/list.json", "[1, 2]");
    host.serve("/text.txt", "plain words");
    EXPECT_EQ(failureOf(host.url("/exact.json")), "");
    EXPECT_EQ(documents.size(), 1u);
    EXPECT_EQ(failureOf(host.url("/over.json")), kPublicDocumentTooLarge);
    EXPECT_EQ(failureOf(host.url("/list.json")), "Expected a JSON object.");
    EXPECT_FALSE(failureOf(host.url("/text.txt")).empty());
}

TEST_F(PublicDocumentFetchTest, AnUnreachableHostFails) {
    // A port that was just free: nobody listens there.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const std::string url = "https://127.0.0.1:" + std::to_string(probe.serverPort()) + "/doc.json";
    probe.close();
    try {
        (void)runTask(fetchPublicDocument(client, url, loopbackToo), std::chrono::seconds(60));
        ADD_FAILURE() << "fetched from nowhere";
    } catch (const SocketError&) {
    }
}

}  // namespace
}  // namespace tambrel::importing
