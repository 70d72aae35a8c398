#pragma once

#include <gtest/gtest.h>

#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <memory>
#include <string>
#include <vector>

namespace tambrel::testing {

// A loopback HTTP server that answers every request with one canned reply (or never, when the
// reply is empty) and keeps the raw request heads it received. UI thread; the test's event loop
// serves it.
class CannedHttpServer {
public:
    explicit CannedHttpServer(std::string reply) : m_reply(std::move(reply)) {
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                auto buffer = std::make_shared<std::string>();
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll().toStdString();
                    if (buffer->find("\r\n\r\n") == std::string::npos) return;
                    requests.push_back(*buffer);
                    if (m_reply.empty()) return;
                    socket->write(m_reply.data(), static_cast<qint64>(m_reply.size()));
                    socket->disconnectFromHost();
                });
            }
        });
    }
    [[nodiscard]] std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_server.serverPort()) + path;
    }
    std::vector<std::string> requests;

private:
    QTcpServer m_server;
    std::string m_reply;
};

}  // namespace tambrel::testing
