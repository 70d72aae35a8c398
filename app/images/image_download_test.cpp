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
#include "testing/canned_http_server.h"
#include "testing/run_task.h"

namespace tambrel::images {
namespace {

using tambrel::testing::runTask;

using CannedServer = tambrel::testing::CannedHttpServer;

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
        EXPECT_EQ(server.requests.size(), 1u);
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
