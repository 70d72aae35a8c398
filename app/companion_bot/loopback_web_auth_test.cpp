/*
 * Sends real HTTP requests over loopback to the listener, with a network access manager in the
 * browser's place. One case follows the redirect to its end, the other asks for a foreign path and
 * checks that the port stays open.
 */
#include "companion_bot/loopback_web_auth.h"

#include <gtest/gtest.h>

#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>
#include <QtTest/QSignalSpy>

#include "testing/run_task.h"

namespace tambrel::companion_bot {
namespace {

// The browser lands on the redirect: it gets the page that closes itself, and the wait ends with
// the full redirect URL.
TEST(LoopbackRedirectListenerTest, TheRedirectGetsTheClosingPageAndEndsTheWait) {
    LoopbackRedirectListener listener("/callback");
    QNetworkAccessManager network;
    // The request is only queued here; it proceeds once runTask lets events run, so the wait is in
    // place before the redirect is handled.
    QNetworkReply* reply = network.get(
        QNetworkRequest(QUrl(QString::fromStdString(listener.redirectUri() + "?code=abc"))));
    const std::string landed = testing::runTask(listener.waitForRedirect());
    EXPECT_EQ(landed, listener.callbackBase() + "/callback?code=abc");

    // The reply may have finished while the wait ran. A spy created now would miss that signal,
    // hence the check before waiting for it.
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!reply->isFinished()) {
        ASSERT_TRUE(finished.wait());
    }
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    const QString page = QString::fromUtf8(reply->readAll());
    EXPECT_TRUE(page.contains(QStringLiteral("<title>Access Granted</title>")))
        << page.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("This page should automatically close.")));
    EXPECT_TRUE(page.contains(QStringLiteral("You may also close this page manually now.")));
    EXPECT_TRUE(page.contains(QStringLiteral("setTimeout(function () { window.close(); }, 1)")));
    reply->deleteLater();
}

// Anything but the redirect path is not the sign-in answer.
TEST(LoopbackRedirectListenerTest, AnotherPathIsNotFoundAndLeavesTheWaitOpen) {
    LoopbackRedirectListener listener("/callback");
    QNetworkAccessManager network;
    QNetworkReply* reply = network.get(
        QNetworkRequest(QUrl(QString::fromStdString(listener.callbackBase() + "/favicon.ico"))));
    // No events have run since the request was made, so the spy cannot have missed the signal.
    QSignalSpy finished(reply, &QNetworkReply::finished);
    ASSERT_TRUE(finished.wait());
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
    // Only the matching redirect closes the server.
    EXPECT_TRUE(listener.listening());
    reply->deleteLater();
}

}  // namespace
}  // namespace tambrel::companion_bot
