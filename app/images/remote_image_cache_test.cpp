/*
 * Drives the image cache end to end against a temporary folder and a clock that tests move by
 * hand. Requests go either through the platform HTTP client to a local fake server, or through a
 * forwarding wrapper to a client owned by the fixture, which records the calls and answers at once
 * or when told to. Simple tests run a load to its end and compare the emitted files with the
 * record and blobs on disk. Concurrency tests keep the task instead, pump the event loop until the
 * requests are in flight, then settle them in a chosen order.
 */
#include "images/remote_image_cache.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <memory>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/testing/fake_online_server.h"
#include "images/png_writer.h"
#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::images {
namespace {

using tambrel::testing::FakeClock;
using tambrel::testing::FakeHttpAnswer;
using tambrel::testing::FakeHttpRequest;
using tambrel::testing::FakeOnlineServer;
using tambrel::testing::runTask;

// A real encoded 4x4 picture, because the cache refuses bytes that are not a picture.
std::string pngBytes() { return encodePng(RgbaImage::blank(4, 4)); }

// Names are compared without regard to case, as HTTP header names are. The first match wins, and
// an absent header gives an empty string, so it looks the same as an empty one.
std::string header(const FakeHttpRequest& request, const std::string& name) {
    for (const auto& [key, value] : request.headers) {
        if (QString::fromStdString(key).compare(QString::fromStdString(name),
                                                Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

// Gives up silently after ten seconds, so callers check the condition again afterwards to tell
// success from time-out.
void pumpUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
}

// A client whose answers the test gives: by the handler at once, or, without one, when the test
// settles the call.
class GatedClient final : public HttpClient {
public:
    // `answer` is null for a call the handler served, so a test that wants to settle calls itself
    // must leave `handler` empty.
    struct Call {
        HttpRequest request;
        std::shared_ptr<SharedResult<HttpResponse>> answer;
    };
    std::function<HttpResponse(const HttpRequest&)> handler;
    std::vector<Call> calls;

    // The call is recorded before the handler runs, so a handler that throws still counts as one
    // request and its exception comes out of the awaited task.
    QCoro::Task<HttpResponse> send(HttpRequest request) override {
        if (handler) {
            calls.push_back({request, nullptr});
            co_return handler(request);
        }
        // Shared between the waiting coroutine and `calls`. The coroutine's own reference keeps
        // the result alive when `calls` grows or is cleared during the wait.
        auto answer = std::make_shared<SharedResult<HttpResponse>>();
        calls.push_back({request, answer});
        HttpResponse response = co_await *answer;
        co_return response;
    }
};

// The cache takes ownership of its client, so it gets this thin wrapper while the real one stays
// in the fixture. That keeps the recorded calls usable after the cache is destroyed. The inner
// client must outlive the wrapper.
class ForwardingClient final : public HttpClient {
public:
    explicit ForwardingClient(HttpClient& inner) : m_inner(inner) {}
    QCoro::Task<HttpResponse> send(HttpRequest request) override {
        // A QCoro task starts running when it is called, so the inner client has recorded the
        // request before the await. After the await only locals are used, since the cache and this
        // wrapper may be gone by then.
        auto sending = m_inner.send(std::move(request));
        HttpResponse response = co_await std::move(sending);
        co_return response;
    }

private:
    HttpClient& m_inner;
};

// Tests hold their caches as locals, so those are destroyed before the folder, clock and client
// they refer to.
class RemoteImageCacheTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // Caches made in one test share the folder, so a second one finds the files of the first.
    std::unique_ptr<RemoteImageCache> platformCache() {
        return std::make_unique<RemoteImageCache>(
            m_dir.path(), m_clock, std::make_unique<PlatformHttpClient>(kMaxRemoteImageBytes));
    }
    // Requests end up in `m_client`, where tests can count them, inspect them and settle them.
    std::unique_ptr<RemoteImageCache> gatedCache() {
        return std::make_unique<RemoteImageCache>(m_dir.path(), m_clock,
                                                  std::make_unique<ForwardingClient>(m_client));
    }

    // The files the stream emitted, or the stream's error text after "!".
    std::vector<RemoteImageFile> stream(RemoteImageCache& cache, const std::string& url,
                                        std::string* error = nullptr) {
        // Files emitted before a failure are still returned. The error text is written only on
        // failure, so a caller that reuses the string must clear it first, and without a string
        // the failure is dropped.
        std::vector<RemoteImageFile> files;
        try {
            runTask(cache.getFileStream(url, {{"User-Agent", "test"}},
                                        [&files](const RemoteImageFile& f) {
                                            files.push_back(f);
                                            return true;
                                        }));
        } catch (const std::exception& e) {
            if (error) *error = e.what();
        }
        return files;
    }

    // Reads the record from disk rather than asking the cache, so tests see what was really
    // written. A missing record gives a null Json.
    Json record(RemoteImageCache& cache, const std::string& url) {
        QFile file(cache.store().recordPath(url));
        if (!file.open(QIODevice::ReadOnly)) return Json();
        return parseJson(file.readAll().toStdString());
    }

    // Counts names with at least four hyphens, the shape of the 36-character blob names. Files
    // with fewer hyphens are left out.
    int blobCount() const {
        return int(QDir(m_dir.path() + "/remote_images_v1")
                       .entryList(QStringList() << "*-*-*-*-*", QDir::Files)
                       .size());
    }

    QTemporaryDir m_dir;
    FakeClock m_clock;
    GatedClient m_client;
    const std::string m_picture = pngBytes();
};

TEST_F(RemoteImageCacheTest, FirstLoadStoresThenServesAndRevalidatesWithTheETag) {
    FakeOnlineServer server;
    server.setHttpHandler([this](const FakeHttpRequest& request) {
        if (header(request, "If-None-Match") == "\"v1\"") {
            // This answer has neither a body nor an ETag, so the checks at the end show that the
            // saved blob and tag are kept and not overwritten with nothing.
            return FakeHttpAnswer{304, {{"Cache-Control", "max-age=600"}}, {}};
        }
        return FakeHttpAnswer{200, {{"ETag", "\"v1\""}}, QByteArray::fromStdString(m_picture)};
    });
    auto cache = platformCache();
    const std::string url = server.httpUrl("/a.png");
    // Time moves only through `advance`, so the due time can be compared exactly, without a
    // tolerance.
    const int64_t start = m_clock.nowMs();

    const std::vector<RemoteImageFile> first = stream(*cache, url);
    ASSERT_EQ(first.size(), 1u);
    Json saved = record(*cache, url);
    EXPECT_EQ(saved["etag"], "\"v1\"");
    EXPECT_FALSE(saved.contains("previousBlob"));
    EXPECT_EQ(saved["blob"].get<std::string>().size(), 36u);
    // Without cache-control an answer is fresh for 7 days, which the clamp cuts to an hour.
    EXPECT_EQ(first[0].nextCheckMs, start + kMaxNextCheckMs);
    QFile blob(first[0].path);
    ASSERT_TRUE(blob.open(QIODevice::ReadOnly));
    EXPECT_EQ(blob.readAll().toStdString(), m_picture);
    EXPECT_EQ(header(server.httpRequests()[0], "User-Agent"), "test");

    // Not due: the saved copy alone, no request.
    EXPECT_EQ(stream(*cache, url).size(), 1u);
    EXPECT_EQ(server.httpRequests().size(), 1u);

    // Moves the clock exactly onto the due time, which already counts as due. The load then emits
    // twice: the saved copy first, then the same file again with its new due time.
    m_clock.advance(kMaxNextCheckMs);
    const std::vector<RemoteImageFile> revalidated = stream(*cache, url);
    ASSERT_EQ(revalidated.size(), 2u);
    EXPECT_EQ(revalidated[0].path, first[0].path);
    EXPECT_EQ(revalidated[1].path, first[0].path);
    // 600 seconds lie between the one-minute and one-hour bounds, so the server's value is used
    // unchanged.
    EXPECT_EQ(revalidated[1].nextCheckMs, m_clock.nowMs() + 600 * 1000);
    ASSERT_EQ(server.httpRequests().size(), 2u);
    EXPECT_EQ(header(server.httpRequests()[1], "If-None-Match"), "\"v1\"");
    Json after = record(*cache, url);
    EXPECT_EQ(after["blob"], saved["blob"]);
    EXPECT_EQ(after["etag"], saved["etag"]);
    EXPECT_NE(after["nextCheck"], saved["nextCheck"]);
}

// Every answer here carries the same bytes, yet each refresh writes a blob under a new name. Three
// loads make A, B and C: the record ends with C as current and B as previous, and A is deleted
// from disk.
TEST_F(RemoteImageCacheTest, EachURLKeepsItsCurrentAndPreviousBlobOnly) {
    m_client.handler = [this](const HttpRequest&) {
        return HttpResponse{200, {{"Cache-Control", "no-cache"}}, m_picture};
    };
    auto cache = gatedCache();
    const std::string url = "https://pictures.test/a.png";
    const std::string firstBlob = QFileInfo(stream(*cache, url).at(0).path).fileName().toStdString();
    for (int i = 0; i < 2; ++i) {
        // `no-cache` puts the next check at the lower bound, so this step makes each further load
        // due.
        m_clock.advance(kMinNextCheckMs);
        EXPECT_EQ(stream(*cache, url).size(), 2u);
    }
    Json saved = record(*cache, url);
    // An answer without an ETag is stored as an explicit null, not as a missing key.
    EXPECT_TRUE(saved["etag"].is_null());
    EXPECT_NE(saved["previousBlob"], firstBlob);
    EXPECT_NE(saved["blob"], firstBlob);
    EXPECT_FALSE(QFile::exists(m_dir.path() + "/remote_images_v1/" + QString::fromStdString(firstBlob)));
    EXPECT_EQ(blobCount(), 2);
}

TEST_F(RemoteImageCacheTest, AFailedRefreshKeepsTheSavedCopyAndWaitsFiveMinutes) {
    struct Case {
        const char* name;
        HttpResponse answer;
        bool timesOut = false;
    } cases[] = {
        {"server error", {500, {}, "down"}},
        {"not a picture", {200, {}, "<html>"}},
        {"time-out", {}, true},
    };
    for (const Case& c : cases) {
        // Each case needs its own folder, or the copy saved by the previous case would be served
        // and the first load would not start from nothing.
        QTemporaryDir dir;
        RemoteImageCache cache(dir.path(), m_clock, std::make_unique<ForwardingClient>(m_client));
        const std::string url = "https://pictures.test/a.png";
        m_client.handler = [this](const HttpRequest&) { return HttpResponse{200, {}, m_picture}; };
        const std::string kept = stream(cache, url).at(0).path.toStdString();
        const Json before = record(cache, url);

        // Makes the saved copy due, so the next load really asks the client and meets the failure.
        m_clock.advance(kMaxNextCheckMs);
        m_client.handler = [&c](const HttpRequest&) {
            if (c.timesOut) throw TimeoutError("GET timed out");
            return c.answer;
        };
        std::string error;
        const std::vector<RemoteImageFile> files = stream(cache, url, &error);
        // One file means that the saved copy was emitted and the failed refresh added nothing. The
        // failure does not reach the caller either, because there was a picture to show.
        ASSERT_EQ(files.size(), 1u) << c.name;
        EXPECT_EQ(files[0].path.toStdString(), kept) << c.name;
        EXPECT_EQ(error, "") << c.name;
        const Json after = record(cache, url);
        EXPECT_EQ(after["blob"], before["blob"]) << c.name;
        // With a saved copy the retry time goes into the record as its next check, so it is kept
        // on disk. The blob name must not change along with it.
        EXPECT_EQ(parseNextCheck(after["nextCheck"]), m_clock.nowMs() + kRetryDelayMs) << c.name;
        QFile blob(QString::fromStdString(kept));
        ASSERT_TRUE(blob.open(QIODevice::ReadOnly));
        EXPECT_EQ(blob.readAll().toStdString(), m_picture) << c.name;
    }
}

// Without a saved copy there is nothing to show, so the failure does reach the caller. The wait is
// then kept by the cache itself, where `retryAt` reads it.
TEST_F(RemoteImageCacheTest, ANeverLoadedURLFailsThenWaitsBeforeTheNextRequest) {
    m_client.handler = [](const HttpRequest&) { return HttpResponse{404, {}, "gone"}; };
    auto cache = gatedCache();
    const std::string url = "https://pictures.test/missing.png";
    std::string error;
    EXPECT_TRUE(stream(*cache, url, &error).empty());
    EXPECT_NE(error.find("Image refresh failed"), std::string::npos) << error;
    EXPECT_EQ(m_client.calls.size(), 1u);

    // One millisecond before the delay ends the load still fails, with a different message and
    // without a second request. The next millisecond lets it through.
    m_clock.advance(kRetryDelayMs - 1);
    error.clear();
    EXPECT_TRUE(stream(*cache, url, &error).empty());
    EXPECT_EQ(error, "Image refresh is waiting to retry");
    EXPECT_EQ(m_client.calls.size(), 1u);

    m_clock.advance(1);
    m_client.handler = [this](const HttpRequest&) { return HttpResponse{200, {}, m_picture}; };
    EXPECT_EQ(stream(*cache, url).size(), 1u);
    // A successful load removes the retry entry, so a later failure starts a new wait.
    EXPECT_EQ(cache->retryAt(url), std::nullopt);
}

TEST_F(RemoteImageCacheTest, TheRetryTableDropsItsOldestEntryWhenFull) {
    m_client.handler = [](const HttpRequest&) { return HttpResponse{500, {}, {}}; };
    auto cache = gatedCache();
    // The bound is inclusive, so this makes one failure more than the table holds. The last one
    // pushes out URL 0 and leaves URL 1 as the oldest.
    for (int i = 0; i <= kMaxRetryEntries; ++i) {
        (void)stream(*cache, "https://pictures.test/" + std::to_string(i));
    }
    EXPECT_EQ(cache->retryEntries(), size_t(kMaxRetryEntries));
    EXPECT_EQ(cache->retryAt("https://pictures.test/0"), std::nullopt);
    EXPECT_TRUE(cache->retryAt("https://pictures.test/1").has_value());
}

// Besides the bounds, the rows fix how directives combine: the later one decides. `no-cache,
// max-age=900` gives 15 minutes, while the reverse order gives one minute. Names match in any case
// and with spaces around them, and a number too large for 64 bits ends at the upper bound.
TEST(NextCheckFor, ClampsTheServersFreshnessToOneMinuteAndOneHour) {
    const int64_t now = 1'700'000'000'000;
    struct Case {
        std::optional<std::string> cacheControl;
        int64_t expected;
    } cases[] = {
        {std::nullopt, now + kMaxNextCheckMs},
        {"max-age=86400", now + kMaxNextCheckMs},
        {"max-age=600", now + 600'000},
        {"public, max-age=10", now + kMinNextCheckMs},
        {"no-cache", now + kMinNextCheckMs},
        {"max-age=0", now + kMaxNextCheckMs},
        {"no-cache, max-age=900", now + 900'000},
        {" MAX-AGE=900 , no-cache", now + kMinNextCheckMs},
        {"max-age=99999999999999999999", now + kMaxNextCheckMs},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(nextCheckFor(c.cacheControl, now, now), c.expected) << c.cacheControl.value_or("-");
    }
}

TEST_F(RemoteImageCacheTest, BodiesOverThirtyTwoMiBAreNeverStored) {
    // A PNG padded after its end still decodes, so only the size decides.
    std::string exact = m_picture;
    // Exactly at the limit, which is still accepted. `over` is one byte longer and is refused.
    exact.resize(size_t(kMaxRemoteImageBytes), '\0');
    std::string over = exact + '\0';
    for (const std::string* body : {&exact, &over}) {
        FakeOnlineServer server;
        server.queueHttpAnswer({200, {}, QByteArray::fromStdString(*body)});
        // Both rounds use the fixture's folder, which is why one blob is still there when the
        // second body is refused.
        auto cache = platformCache();
        std::string error;
        const std::vector<RemoteImageFile> files = stream(*cache, server.httpUrl("/big"), &error);
        if (body == &exact) {
            EXPECT_EQ(files.size(), 1u) << error;
        } else {
            EXPECT_TRUE(files.empty());
            EXPECT_EQ(error, "Remote image exceeds 32 MiB");
            EXPECT_EQ(blobCount(), 1);  // only the accepted body of the first round
        }
    }
}

// The handler would answer any request with a valid picture, so only the check of the address can
// make these loads fail. The last entry has no scheme at all.
TEST_F(RemoteImageCacheTest, OnlyWebAddressesAreFetched) {
    m_client.handler = [this](const HttpRequest&) { return HttpResponse{200, {}, m_picture}; };
    auto cache = gatedCache();
    for (const char* url : {"file:///etc/passwd", "ftp://pictures.test/a.png", "data:,x", "a.png"}) {
        std::string error;
        EXPECT_TRUE(stream(*cache, url, &error).empty()) << url;
        EXPECT_FALSE(error.empty()) << url;
    }
    EXPECT_TRUE(m_client.calls.empty());
}

TEST_F(RemoteImageCacheTest, AtMostFourRefreshesRunAndOneURLIsFetchedOnce) {
    // Six loads for five URLs: four take the refresh slots, the fifth waits for one, and the sixth
    // shares the refresh of the first.
    auto cache = gatedCache();
    std::vector<QCoro::Task<void>> streams;
    std::vector<int> emitted(6, 0);
    for (int i = 0; i < 6; ++i) {
        // The sixth asks for the first URL again and joins its refresh.
        const std::string url = "https://pictures.test/" + std::to_string(i == 5 ? 0 : i);
        streams.push_back(cache->getFileStream(url, {}, [&emitted, i](const RemoteImageFile&) {
            ++emitted[i];
            return true;
        }));
    }
    pumpUntil([&] { return m_client.calls.size() >= 4; });
    // One more round of events gives a wrongly started fifth request the chance to show up before
    // the count is checked.
    QCoreApplication::processEvents();
    ASSERT_EQ(m_client.calls.size(), 4u);
    EXPECT_EQ(cache->activeRefreshes(), 4);
    // Finishing one refresh frees its slot, and the request that follows must be for URL 4. A
    // second one for URL 0 would mean that the sixth load had not joined.
    m_client.calls[0].answer->resolve(HttpResponse{200, {}, m_picture});
    pumpUntil([&] { return m_client.calls.size() >= 5; });
    ASSERT_EQ(m_client.calls.size(), 5u);
    EXPECT_EQ(m_client.calls[4].request.url, "https://pictures.test/4");
    for (size_t i = 1; i < 5; ++i) m_client.calls[i].answer->resolve(HttpResponse{200, {}, m_picture});
    for (auto& s : streams) runTask(std::move(s));
    // The sixth listener is also called once, with the result of the refresh it joined.
    EXPECT_EQ(emitted, (std::vector<int>{1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(m_client.calls.size(), 5u);
    EXPECT_EQ(cache->activeRefreshes(), 0);
}

TEST_F(RemoteImageCacheTest, AnAnswerArrivingAfterTheCacheClosedTouchesNothing) {
    auto cache = gatedCache();
    int emitted = 0;
    QCoro::Task<void> streaming = cache->getFileStream(
        "https://pictures.test/late", {}, [&emitted](const RemoteImageFile&) {
            ++emitted;
            return true;
        });
    // The request must be in flight before the cache goes, or there would be no late answer to
    // test.
    pumpUntil([&] { return !m_client.calls.empty(); });
    ASSERT_EQ(m_client.calls.size(), 1u);
    // The window closes while the download runs; then its answer comes.
    cache.reset();
    m_client.calls[0].answer->resolve(HttpResponse{200, {}, m_picture});
    bool ended = false;
    // Ending normally and ending with an exception are both accepted. What counts is that the
    // waiting coroutine finishes, emits nothing and writes no blob.
    try {
        runTask(std::move(streaming));
        ended = true;
    } catch (const std::exception&) {
        ended = true;
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(emitted, 0);
    EXPECT_EQ(blobCount(), 0);
}

TEST_F(RemoteImageCacheTest, AClosedCacheStillHeldByADownloadTouchesNothing) {
    // A download holds the cache after its container let it go (and with it the clock).
    auto cache = gatedCache();
    int emitted = 0;
    QCoro::Task<void> streaming = cache->getFileStream(
        "https://pictures.test/held", {}, [&emitted](const RemoteImageFile&) {
            ++emitted;
            return true;
        });
    pumpUntil([&] { return !m_client.calls.empty(); });
    ASSERT_EQ(m_client.calls.size(), 1u);
    // Unlike destroying it, closing leaves the object usable, so its state can still be asked for
    // below.
    cache->close();
    m_client.calls[0].answer->resolve(HttpResponse{200, {}, m_picture});
    try {
        runTask(std::move(streaming));
    } catch (const std::exception&) {
    }
    EXPECT_EQ(emitted, 0);
    EXPECT_EQ(blobCount(), 0);
    // A download cut off by closing is not counted as a failed refresh, so it leaves no wait
    // behind.
    EXPECT_FALSE(cache->retryAt("https://pictures.test/held").has_value());
    // Asked again once closed, it refuses.
    std::string error;
    EXPECT_TRUE(stream(*cache, "https://pictures.test/held", &error).empty());
    EXPECT_EQ(error, "Bad state: the image cache was closed");
}

// Loads still waiting when the cache's owner lets it go (closes it, or drops it) end, whatever
// they wait for: a refresh slot, or the refresh of another load of the same URL.
TEST_F(RemoteImageCacheTest, LoadsStillWaitingEndWhenTheCacheIsLetGo) {
    for (const bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "dropped" : "closed");
        // The client is shared by both rounds, so the counts below must start from zero.
        m_client.calls.clear();
        auto cache = gatedCache();
        // Every listener holds it, so every stream's coroutine holds it until it is freed.
        auto held = std::make_shared<int>(0);
        // The returned tasks are dropped on purpose: the coroutines run on by themselves, and
        // their frames are then what keeps the listeners alive.
        for (int i = 0; i < 6; ++i) {
            // Four take the slots, the fifth waits for one, the sixth joins the fifth's refresh.
            const std::string url = "https://pictures.test/" + std::to_string(i == 5 ? 4 : i);
            (void)cache->getFileStream(url, {}, [held](const RemoteImageFile&) {
                ++*held;
                return true;
            });
        }
        pumpUntil([&] { return m_client.calls.size() >= 4; });
        QCoreApplication::processEvents();
        ASSERT_EQ(m_client.calls.size(), 4u);
        if (dropped) {
            cache.reset();
        } else {
            cache->close();
        }
        // The requests in flight fail afterwards, as their client's do once it goes.
        for (auto& call : m_client.calls) {
            // Settles the four calls in flight, so that their coroutines can resume and end too.
            call.answer->fail(std::make_exception_ptr(SocketError("connection closed")));
        }
        // A count of one means that only the local pointer is left, so every listener, and with it
        // every coroutine frame, has been freed. A load stuck in a queue would keep the count
        // higher.
        pumpUntil([&] { return held.use_count() == 1; });
        EXPECT_EQ(held.use_count(), 1);
        EXPECT_EQ(*held, 0);
        // The slots given up by the failed requests must not start the load that was waiting for
        // one.
        EXPECT_EQ(m_client.calls.size(), 4u);
        if (cache) {
            EXPECT_EQ(cache->activeRefreshes(), 0);
        }
    }
}

TEST_F(RemoteImageCacheTest, ForgetWaitsForThePendingRefreshThenRemovesEverything) {
    m_client.handler = [this](const HttpRequest&) {
        return HttpResponse{200, {{"Cache-Control", "no-cache"}}, m_picture};
    };
    auto cache = gatedCache();
    const std::string url = "https://pictures.test/a.png";
    (void)stream(*cache, url);
    m_clock.advance(kMinNextCheckMs);
    (void)stream(*cache, url);
    ASSERT_EQ(blobCount(), 2);

    m_clock.advance(kMinNextCheckMs);
    // Without a handler the third request stays open, which keeps a refresh pending while `forget`
    // is called.
    m_client.handler = nullptr;
    QCoro::Task<void> refreshing = cache->getFileStream(url, {}, [](const RemoteImageFile&) {
        return true;
    });
    pumpUntil([&] { return m_client.calls.size() == 3; });
    QCoro::Task<void> forgetting = cache->forget(url);
    // Gives `forget` the chance to run too early. The record must still be there, because the
    // refresh has not ended.
    QCoreApplication::processEvents();
    EXPECT_TRUE(QFile::exists(cache->store().recordPath(url)));
    m_client.calls[2].answer->resolve(HttpResponse{200, {}, m_picture});
    runTask(std::move(forgetting));
    runTask(std::move(refreshing));
    EXPECT_FALSE(QFile::exists(cache->store().recordPath(url)));
    // Covers the current and previous blobs as well as the one from the refresh that has just
    // ended. Had `forget` not waited, that refresh could have written its files after the removal.
    EXPECT_EQ(blobCount(), 0);
    EXPECT_EQ(cache->savedFile(url), std::nullopt);
}

TEST_F(RemoteImageCacheTest, AnUnreadableRecordIsLoggedByKindAndFetchedAgain) {
    std::vector<std::string> lines;
    ConsoleSink previous = setConsoleSink([&lines](const std::string& l) { lines.push_back(l); });
    m_client.handler = [this](const HttpRequest&) { return HttpResponse{200, {}, m_picture}; };
    auto cache = gatedCache();
    const std::string url = "https://pictures.test/a.png";
    // The cache has stored nothing yet, so the folder has to be made before a record can be
    // planted in it.
    QDir().mkpath(cache->store().folder());
    QFile damaged(cache->store().recordPath(url));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    // JSON cut off after the key, so parsing fails although the file opens and reads normally.
    damaged.write("{\"blob\": ");
    damaged.close();
    EXPECT_EQ(stream(*cache, url).size(), 1u);
    // The sink writes into a local vector, so it is put back before the ASSERT below can return
    // from the test.
    setConsoleSink(std::move(previous));
    ASSERT_FALSE(lines.empty());
    // The line names only the kind of error. Neither the URL nor the content of the record appears
    // in it.
    EXPECT_EQ(lines[0], "[remote images] Cannot read saved image: FormatError");
    EXPECT_EQ(m_client.calls.size(), 1u);
}

// Here the bytes come from the caller, not from a request. Bytes that are no picture are refused
// before anything is saved. Good ones are stored like an answer without headers: the latest
// allowed next check and a null ETag.
TEST_F(RemoteImageCacheTest, StoredBytesForAnArchiveAreCheckedFirst) {
    auto cache = gatedCache();
    std::string error = testing::errorOf(cache->storeFresh("https://a.test/x", "not a picture"));
    EXPECT_NE(error, "<no error>");
    EXPECT_EQ(cache->savedFile("https://a.test/x"), std::nullopt);
    const RemoteImageFile file = runTask(cache->storeFresh("https://a.test/x", m_picture));
    EXPECT_EQ(file.nextCheckMs, m_clock.nowMs() + kMaxNextCheckMs);
    EXPECT_EQ(cache->savedFile("https://a.test/x"), file.path);
    EXPECT_TRUE(record(*cache, "https://a.test/x")["etag"].is_null());
}

}  // namespace
}  // namespace tambrel::images
