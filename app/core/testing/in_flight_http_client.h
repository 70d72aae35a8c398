#pragma once

// The platform HTTP client, counting the sends still under way. A send that a time limit on an
// injected clock gave up on runs on by itself until its server answers or goes; a test that
// abandons one closes the server and waits until the count is back to zero, so the request
// never outlives the test's event loop.

#include <qcoro/qcorotask.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <chrono>
#include <memory>
#include <utility>

#include "core/net/http_client.h"

namespace tambrel::testing {

class InFlightHttpClient final : public HttpClient {
public:
    explicit InFlightHttpClient(std::shared_ptr<int> inFlight) : m_inFlight(std::move(inFlight)) {}

    QCoro::Task<HttpResponse> send(HttpRequest request) override {
        const std::shared_ptr<int> inFlight = m_inFlight;
        ++*inFlight;
        struct Done {
            std::shared_ptr<int> count;
            ~Done() { --*count; }
        } done{inFlight};
        auto sending = m_inner.send(std::move(request));
        HttpResponse response = co_await std::move(sending);
        co_return response;
    }

private:
    PlatformHttpClient m_inner;
    std::shared_ptr<int> m_inFlight;
};

// Runs the event loop until no send is under way, for at most `limit`; true when none is.
inline bool waitUntilNoneInFlight(const std::shared_ptr<int>& inFlight,
                                  std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    QDeadlineTimer deadline(limit);
    while (*inFlight > 0 && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return *inFlight == 0;
}

}  // namespace tambrel::testing
