/*
 * Accepts connections on a local socket, cuts each one's byte stream into length-prefixed frames
 * and answers or records them. Bytes go from accept() through onBytes(), which buffers per
 * connection, to onFrame(), which replies on the same socket. The recorded payloads and the
 * connection count outlive stop() and start(), so a test can compare them across a restart.
 */
#include "core/testing/fake_discord_client.h"

#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

namespace tambrel::testing {

namespace {

// Reads four bytes, lowest first; the caller makes sure they exist. Going through unsigned char
// keeps bytes above 0x7F from sign-extending into the higher ones. Bytes 2C 01 00 00 give 44 + 256
// = 300.
uint32_t le32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) {
        v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return v;
}

}  // namespace

FakeDiscordClient::FakeDiscordClient(std::string path) : m_path(std::move(path)) {}

FakeDiscordClient::~FakeDiscordClient() { stop(); }

std::string FakeDiscordClient::frame(uint32_t opcode, const Json& payload) {
    const std::string body = payload.dump();
    std::string out;
    for (uint32_t v : {opcode, static_cast<uint32_t>(body.size())}) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    return out + body;
}

bool FakeDiscordClient::start() {
    stop();
    // A socket file left at the path would make listen() fail, so it is removed first.
    QLocalServer::removeServer(QString::fromStdString(m_path));
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server.get(), &QLocalServer::newConnection, this, [this] { accept(); });
    return m_server->listen(QString::fromStdString(m_path));
}

void FakeDiscordClient::stop() {
    dropConnections();
    if (m_server) {
        m_server->close();
        m_server.reset();
    }
    QLocalServer::removeServer(QString::fromStdString(m_path));
}

void FakeDiscordClient::dropConnections() {
    for (auto& c : m_connections) {
        // The readyRead handlers hold raw pointers to the connections freed below, so they are
        // detached before anything else.
        QObject::disconnect(c->socket, nullptr, this, nullptr);
        c->socket->abort();
        c->socket->deleteLater();
    }
    m_connections.clear();
}

void FakeDiscordClient::queueErrors(int count, int64_t code, std::string message) {
    // Replaces whatever was left of an earlier queue rather than adding to it.
    m_errorsQueued = count;
    m_errorCode = code;
    m_errorMessage = std::move(message);
}

void FakeDiscordClient::accept() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        // Takes the socket from the server, which would otherwise delete it as its child;
        // dropConnections() is what frees it.
        socket->setParent(nullptr);
        auto connection = std::make_unique<Connection>(Connection{++m_connectionCount, socket, {}});
        Connection* raw = connection.get();
        connect(socket, &QLocalSocket::readyRead, this, [this, raw] { onBytes(*raw); });
        m_connections.push_back(std::move(connection));
        // Bytes that came before the handler was connected may raise no further readyRead, so they
        // are read here.
        if (socket->bytesAvailable() > 0) onBytes(*raw);
    }
}

void FakeDiscordClient::onBytes(Connection& connection) {
    connection.buffer += connection.socket->readAll().toStdString();
    while (connection.buffer.size() >= 8) {
        const uint32_t opcode = le32(connection.buffer, 0);
        const uint32_t length = le32(connection.buffer, 4);
        // An incomplete frame stays buffered: with length 20 and 15 bytes held, nothing happens
        // until 28 have come. On 64-bit builds the size_t cast keeps a huge length from wrapping
        // the sum.
        if (connection.buffer.size() < 8 + static_cast<size_t>(length)) return;
        const std::string body = connection.buffer.substr(8, length);
        connection.buffer.erase(0, 8 + static_cast<size_t>(length));
        Json payload = body.empty() ? Json::object() : Json::parse(body, nullptr, false);
        onFrame(connection, opcode, payload);
    }
}

void FakeDiscordClient::onFrame(Connection& connection, uint32_t opcode, const Json& payload) {
    switch (opcode) {
        case 0:
            m_handshakes.push_back(payload);
            if (m_answerHandshake) {
                connection.socket->write(QByteArray::fromStdString(frame(
                    1, Json{{"cmd", "DISPATCH"},
                            {"evt", "READY"},
                            {"data", Json{{"v", 1}, {"user", Json{{"id", "1"}, {"username", "tester"}}}}}})));
            }
            return;
        case 1: {
            m_commands.push_back({connection.number, payload});
            if (!m_reply) return;
            Json reply = Json::object();
            reply["cmd"] = payload.value("cmd", "");
            reply["nonce"] = payload.value("nonce", Json(nullptr));
            // With replies off the method has already returned, so queued errors are used up only
            // by commands that get an answer.
            if (m_errorsQueued > 0) {
                --m_errorsQueued;
                reply["evt"] = "ERROR";
                reply["data"] = Json{{"code", m_errorCode}, {"message", m_errorMessage}};
            } else {
                reply["evt"] = nullptr;
                reply["data"] = Json::object();
            }
            connection.socket->write(QByteArray::fromStdString(frame(1, reply)));
            return;
        }
        case 4:
            m_pongs.push_back(payload);
            return;
        default:
            return;
    }
}

void FakeDiscordClient::sendPing(const Json& payload) { sendRaw(frame(3, payload)); }

void FakeDiscordClient::sendClose(const Json& payload) { sendRaw(frame(2, payload)); }

void FakeDiscordClient::sendRaw(const std::string& bytes) {
    // Without a connection the bytes are discarded, not kept for the next one.
    if (m_connections.empty()) return;
    m_connections.back()->socket->write(QByteArray::fromStdString(bytes));
    m_connections.back()->socket->flush();
}

}  // namespace tambrel::testing
