/*
 * Drives the view through a real cache whose HTTP client and clock are scripted, so requests are
 * counted and reload times are reached without waiting. Each test sets `answer`, builds a shown
 * view with view(), and runs the event loop in waitFor() until the view's state changes. The
 * answer may be changed between loads, since the client reads it afresh on each send.
 */
#include "images/ui/remote_image_view.h"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QLabel>
#include <memory>

#include "testing/fake_clock.h"
#include "testing/run_task.h"

namespace tambrel::images::ui {
namespace {

using tambrel::testing::FakeClock;
using tambrel::testing::runTask;

// PNG is lossless, so the tests can compare exact channel values after storing and decoding.
std::string png(QRgb color) {
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(color);
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return out.toStdString();
}

void waitFor(const std::function<bool()>& done) {
    // Gives up after 10 s without failing by itself; the expectations after the call report it.
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
}

// Answers every GET with what the test sets; counts them.
class ScriptedClient final : public HttpClient {
public:
    explicit ScriptedClient(std::shared_ptr<HttpResponse> answer) : m_answer(std::move(answer)) {}
    QCoro::Task<HttpResponse> send(HttpRequest) override {
        ++*sends;
        co_return *m_answer;
    }
    // Shared, as the client moves into the cache and the fixture still has to read the count.
    std::shared_ptr<int> sends = std::make_shared<int>(0);

private:
    std::shared_ptr<HttpResponse> m_answer;
};

class RemoteImageViewTest : public ::testing::Test {
protected:
    RemoteImageViewTest() {
        auto client = std::make_unique<ScriptedClient>(answer);
        sends = client->sends;
        cache = std::make_shared<RemoteImageCache>(dir.path(), clock, std::move(client));
    }
    std::unique_ptr<RemoteImageView> view(const std::string& url) {
        auto v = std::make_unique<RemoteImageView>(cache, url, HeaderList{});
        v->setErrorView([](QWidget* parent) {
            auto* label = new QLabel(QStringLiteral("broken"), parent);
            label->setObjectName(QStringLiteral("errorView"));
            return label;
        });
        v->resize(40, 40);
        v->show();
        return v;
    }

    QTemporaryDir dir;
    FakeClock clock;
    std::shared_ptr<HttpResponse> answer = std::make_shared<HttpResponse>();
    std::shared_ptr<int> sends;
    // Declared last, so it is destroyed before the clock and the folder it was built with.
    std::shared_ptr<RemoteImageCache> cache;
};

TEST_F(RemoteImageViewTest, ACopyDueInTenSecondsIsReloadedAfterAMinute) {
    const std::string url = "https://pictures.test/a.png";
    Json meta = Json::object();
    // Due in 10 s, under the one-minute floor: the view's reload delay must come out as 60 000 ms,
    // not 10 000.
    meta["nextCheck"] = nextCheckText(clock.nowMs() + 10'000);
    runTask(cache->store().write(url, png(qRgb(0, 200, 0)), meta));
    *answer = HttpResponse{304, {}, {}};

    auto v = view(url);
    waitFor([&] { return !v->picture().isNull() && v->reloadDelay().has_value(); });
    EXPECT_EQ(qGreen(v->picture().pixel(0, 0)), 200);
    EXPECT_EQ(v->reloadDelay(), RemoteImageView::kMinReloadDelayMs);
    // The saved copy is not due yet, so it is shown without a request.
    EXPECT_EQ(*sends, 0);

    clock.advance(RemoteImageView::kMinReloadDelayMs - 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(*sends, 0);
    // 59 999 ms have passed with no request; this last one reaches 60 000 and fires the timer.
    clock.advance(1);
    waitFor([&] { return *sends == 1 && v->reloadDelay().has_value(); });
    EXPECT_EQ(*sends, 1);
    // Revalidated without cache-control: an hour until the next look.
    EXPECT_EQ(v->reloadDelay(), kMaxNextCheckMs);
}

TEST_F(RemoteImageViewTest, AFailedViewWaitsForTheRetryOrLoadsWhenTheGenerationMoves) {
    const std::string url = "https://pictures.test/b.png";
    *answer = HttpResponse{503, {}, "busy"};
    auto v = view(url);
    // The view sets the delay after the error, so waiting for it covers both.
    waitFor([&] { return v->reloadDelay().has_value(); });
    ASSERT_TRUE(v->error().has_value());
    EXPECT_TRUE(v->findChild<QLabel*>("errorView")->isVisible());
    EXPECT_EQ(v->reloadDelay(), kRetryDelayMs);

    *answer = HttpResponse{200, {}, png(qRgb(0, 0, 210))};
    // The clock stands still here, so the second load can only come from the moved retry
    // generation.
    cache->clearRetries([&](const std::string& u) { return u == url; });
    waitFor([&] { return !v->picture().isNull(); });
    EXPECT_EQ(qBlue(v->picture().pixel(0, 0)), 210);
    EXPECT_FALSE(v->error().has_value());
    EXPECT_FALSE(v->findChild<QLabel*>("errorView")->isVisible());
    EXPECT_EQ(*sends, 2);
}

TEST_F(RemoteImageViewTest, ANewUrlDropsTheOldPictureAndLoadsAgain) {
    *answer = HttpResponse{200, {}, png(qRgb(220, 0, 0))};
    auto v = view("https://pictures.test/one.png");
    waitFor([&] { return !v->picture().isNull(); });
    *answer = HttpResponse{404, {}, {}};
    v->setUrl("https://pictures.test/two.png");
    // setUrl() clears both at once, before the event loop runs again.
    EXPECT_TRUE(v->picture().isNull());
    EXPECT_FALSE(v->loadedFile().has_value());
    waitFor([&] { return v->error().has_value(); });
    EXPECT_TRUE(v->picture().isNull());
    EXPECT_EQ(*sends, 2);
}

}  // namespace
}  // namespace tambrel::images::ui
