#include "images/image_download.h"

#include <gtest/gtest.h>

#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>
#include <memory>
#include <string>

#include "core/errors.h"
#include "core/net/http_client.h"
#include "graph/graph_node.h"
#include "testing/run_task.h"

namespace tambrel::images {
namespace {

using tambrel::testing::runTask;

// A loopback server that answers every request with one canned reply, or never when the reply
// is empty, and counts the requests.
class CannedServer {
public:
    explicit CannedServer(std::string reply) : m_reply(std::move(reply)) {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                auto buffer = std::make_shared<std::string>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll().toStdString();
                    if (buffer->find("\r\n\r\n") == std::string::npos) return;
                    ++requests;
                    if (m_reply.empty()) return;
                    socket->write(m_reply.data(), qint64(m_reply.size()));
                    socket->disconnectFromHost();
                });
            }
        });
    }
    [[nodiscard]] std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_server.serverPort()) + path;
    }
    int requests = 0;

private:
    QTcpServer m_server;
    std::string m_reply;
};

std::string reply(int status, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) +
           " X\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// Counts what it is asked to send; every send fails the test.
class RefusingClient final : public HttpClient {
public:
    int sends = 0;
    QCoro::Task<HttpResponse> send(HttpRequest) override {
        ++sends;
        co_return HttpResponse{};
    }
};

constexpr int64_t kFiveMiB = 5 * 1024 * 1024;

TEST(DownloadImageBytes, OnlyWebAddressesAreRequested) {
    RefusingClient client;
    for (const char* reference : {"", "ftp://example.com/a.png", "data:image/png;base64,AAAA",
                                  "file:///etc/passwd", "not a url", "https://"}) {
        EXPECT_EQ(runTask(downloadImageBytes(client, std::string(reference))), std::nullopt)
            << reference;
    }
    EXPECT_EQ(runTask(downloadImageBytes(client, std::nullopt)), std::nullopt);
    EXPECT_EQ(client.sends, 0);
}

TEST(DownloadImageBytes, AcceptsABodyOfExactlyTheLimitAndNothingMore) {
    struct Case {
        int status;
        int64_t size;
        bool kept;
    } cases[] = {
        {200, kFiveMiB, true}, {200, kFiveMiB + 1, false}, {404, 10, false}, {200, 0, true}};
    for (const Case& c : cases) {
        CannedServer server(reply(c.status, std::string(size_t(c.size), 'x')));
        const auto bytes = runTask(downloadImageBytes(server.url("/a.png")));
        EXPECT_EQ(bytes.has_value(), c.kept) << c.status << " " << c.size;
        if (bytes) {
            EXPECT_EQ(int64_t(bytes->size()), c.size);
        }
        EXPECT_EQ(server.requests, 1);
    }
}

TEST(DownloadImageBytes, ASilentServerTimesOut) {
    CannedServer server("");
    EXPECT_THROW(runTask(downloadImageBytes(server.url("/slow"), {.timeoutMs = 200})),
                 TimeoutError);
}

TEST(BrowserImageHeaders, AreTheThreeInOrder) {
    const auto& headers = browserImageHeaders();
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers[0].first, "User-Agent");
    EXPECT_EQ(headers[1], (std::pair<std::string, std::string>{
                              "Accept", "image/avif,image/webp,image/apng,image/*,*/*;q=0.8"}));
    EXPECT_EQ(headers[2].second, "en-US,en;q=0.9");
}

TEST(ApplyImportedAvatarUrl, TheImportedUrlStandsInForTheNodesOwn) {
    const graph::GraphNode node("member_1", graph::NodeType::Member,
                                parseJson(R"({"name":"Ash","avatarUrl":"https://old/a.png"})"));
    EXPECT_EQ(applyImportedAvatarUrl(node, {{"member_1", "https://new/b.png"}}).avatarUrl,
              "https://new/b.png");
    EXPECT_EQ(applyImportedAvatarUrl(node, {{"member_2", "https://new/b.png"}}).avatarUrl,
              "https://old/a.png");
}

}  // namespace
}  // namespace tambrel::images
