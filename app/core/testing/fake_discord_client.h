#pragma once

#include <QtCore/QObject>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

class QLocalServer;
class QLocalSocket;

namespace tambrel::testing {

// A local stand-in for the Discord desktop client: a Unix socket server at `path` that speaks
// the IPC frames (8-byte little-endian header of opcode and length, then a JSON object):
//  - a handshake (opcode 0) is answered with the READY dispatch {"cmd": "DISPATCH",
//    "evt": "READY", "data": {"v": 1, "user": {...}}}, unless the test turned READY off;
//  - a command (opcode 1) is recorded and answered by its nonce: {"cmd", "nonce", "evt": null,
//    "data": {}}; or with an ERROR reply ({"evt": "ERROR", "data": {"code", "message"}}) while
//    failures are queued; or not at all while replies are off;
//  - pongs (opcode 4) are recorded.
// On request it sends a ping, a close frame or raw bytes to the newest connection, or drops every
// connection. Stopping removes the socket file, as a Discord client that quits.
//
// UI thread; the test's event loop serves it.
class FakeDiscordClient : public QObject {
    Q_OBJECT
public:
    struct Command {
        int connection;  // 1 for the first connection
        Json payload;
    };

    explicit FakeDiscordClient(std::string path);
    ~FakeDiscordClient() override;

    [[nodiscard]] const std::string& path() const { return m_path; }
    // Listens (again) at the path; answers whether it could.
    bool start();
    // Stops listening and closes every connection.
    void stop();

    void setAnswerHandshake(bool answer) { m_answerHandshake = answer; }
    void setReply(bool reply) { m_reply = reply; }
    // The next `count` commands get an ERROR reply with this code and message.
    void queueErrors(int count, int64_t code, std::string message);

    void sendPing(const Json& payload);
    void sendClose(const Json& payload);
    void sendRaw(const std::string& bytes);
    void dropConnections();

    [[nodiscard]] int connections() const { return m_connectionCount; }
    [[nodiscard]] int handshakes() const { return static_cast<int>(m_handshakes.size()); }
    [[nodiscard]] const std::vector<Json>& handshakePayloads() const { return m_handshakes; }
    [[nodiscard]] const std::vector<Command>& commands() const { return m_commands; }
    [[nodiscard]] const std::vector<Json>& pongs() const { return m_pongs; }

    // The frame bytes of `payload` under `opcode`, as the real client writes them.
    [[nodiscard]] static std::string frame(uint32_t opcode, const Json& payload);

private:
    struct Connection {
        int number;
        QLocalSocket* socket;
        std::string buffer;
    };
    void accept();
    void onBytes(Connection& connection);
    void onFrame(Connection& connection, uint32_t opcode, const Json& payload);

    std::string m_path;
    std::unique_ptr<QLocalServer> m_server;
    std::vector<std::unique_ptr<Connection>> m_connections;
    bool m_answerHandshake = true;
    bool m_reply = true;
    int m_errorsQueued = 0;
    int64_t m_errorCode = 0;
    std::string m_errorMessage;
    int m_connectionCount = 0;
    std::vector<Json> m_handshakes;
    std::vector<Command> m_commands;
    std::vector<Json> m_pongs;
};

}  // namespace tambrel::testing
