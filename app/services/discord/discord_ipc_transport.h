#pragma once

// The byte pipe to the local Discord client. On Linux the client listens on a Unix domain socket
// named discord-ipc-0 … discord-ipc-9 (where the Windows client uses named pipes of those
// names); the socket lives in the user's runtime folder, in the runtime folder of a Flatpak or
// Snap install, or in the shared temporary folder, whose sockets are used only when this user
// owns them. Incoming bytes are taken when the socket reports them readable (no polling), and
// every read is bounded, so a peer can never make us allocate more than one read's worth.

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLocalSocket;

namespace tambrel {
class Clock;
}

namespace tambrel::services {

// What DiscordRpc reads and writes. One listener at a time. Write failures and read failures
// reach the listener as an error (a DiscordIpcUnavailable), then the transport closes; closing
// ends the stream for a listener that is still there.
class DiscordIpcTransport {
public:
    struct Listener {
        std::function<void(const std::string& chunk)> data;
        std::function<void(std::exception_ptr)> error;
        std::function<void()> end;
    };

    virtual ~DiscordIpcTransport() = default;
    virtual void listen(Listener listener) = 0;
    virtual void unlisten() = 0;
    // Empty bytes, or a closed transport: nothing happens.
    virtual void write(const std::string& bytes) = 0;
    // May be called any number of times.
    virtual void close() = 0;
    [[nodiscard]] virtual bool isClosed() const = 0;
};

// A connected local socket as a transport. It owns the socket and releases it with
// deleteLater, since it may be closed from inside one of the socket's own signals.
class LocalSocketTransport final : public DiscordIpcTransport {
public:
    // The most one read takes from the socket, and the most Qt buffers for us meanwhile.
    static constexpr qint64 kReadChunk = 64 * 1024;

    // Requires: `socket` is connected.
    explicit LocalSocketTransport(std::unique_ptr<QLocalSocket> socket);
    ~LocalSocketTransport() override;
    LocalSocketTransport(const LocalSocketTransport&) = delete;
    LocalSocketTransport& operator=(const LocalSocketTransport&) = delete;

    void listen(Listener listener) override;
    void unlisten() override;
    void write(const std::string& bytes) override;
    void close() override;
    [[nodiscard]] bool isClosed() const override { return m_closed; }

private:
    void drain();
    void failTransport(const std::string& message, bool errorEvent);

    QLocalSocket* m_socket;
    std::vector<QMetaObject::Connection> m_connections;
    Listener m_listener;
    bool m_closed = false;
};

// One place the Discord client may listen. `ownerMustBeUs`: the socket lies in a folder other
// users can write to, so it is used only when this user owns it.
struct DiscordSocketCandidate {
    std::string path;
    bool ownerMustBeUs = false;
    bool operator==(const DiscordSocketCandidate&) const = default;
};

// The candidates in the order they are tried: discord-ipc-0 … 9 in $XDG_RUNTIME_DIR, then in its
// Flatpak ("app/com.discordapp.Discord") and Snap ("snap.discord") folders, then in the
// temporary folder ($TMPDIR, else /tmp). Without $XDG_RUNTIME_DIR only the temporary folder.
// `env` reads one environment variable (none when unset or empty).
[[nodiscard]] std::vector<DiscordSocketCandidate> discordSocketCandidates(
    const std::function<std::optional<std::string>(const char*)>& env);
// The same over the process environment.
[[nodiscard]] std::vector<DiscordSocketCandidate> discordSocketCandidates();

// Opens one candidate, or throws DiscordIpcUnavailable "<path>: <why>" (no such socket, owned by
// another user, refused, not answering within 2 s on `clock`).
QCoro::Task<std::unique_ptr<DiscordIpcTransport>> openDiscordSocket(DiscordSocketCandidate candidate,
                                                                    Clock& clock);

// The first candidate that opens. A candidate failing with DiscordIpcUnavailable, a file-system
// or socket error moves on; anything else is passed on at once. When every one fails:
// DiscordIpcUnavailable "no Discord client answered on <n> candidate endpoints".
QCoro::Task<std::unique_ptr<DiscordIpcTransport>> connectDiscordSocket(
    std::vector<DiscordSocketCandidate> candidates, Clock& clock);

}  // namespace tambrel::services
