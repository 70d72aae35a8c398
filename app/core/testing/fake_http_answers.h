#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/testing/fake_online_server.h"

namespace tambrel::testing {

// A scripted answer: the status, the body and the headers.
inline FakeHttpAnswer cannedAnswer(int status, std::string body = {},
                                   std::vector<std::pair<std::string, std::string>> headers = {}) {
    FakeHttpAnswer out;
    out.status = status;
    out.body = QByteArray::fromStdString(body);
    out.headers = std::move(headers);
    return out;
}

// The connection closed without an answer.
inline FakeHttpAnswer droppedConnection() {
    FakeHttpAnswer out;
    out.dropConnection = true;
    return out;
}

}  // namespace tambrel::testing
