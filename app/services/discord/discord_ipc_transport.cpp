/*
 * Finds the local Discord client's socket, connects to it and carries raw bytes to and from a
 * listener. Candidate paths are built from the environment and tried one after another, and the
 * first socket that connects is wrapped in a transport. From then on Qt signals drive it: arriving
 * bytes go to the data callback, and a failure or a close ends the transport once, with an
 * optional error callback before the end callback. It knows nothing of frames.
 */
#include "services/discord/discord_ipc_transport.h"

#include <unistd.h>

#include <QtCore/QFileInfo>
#include <QtNetwork/QLocalSocket>

#include "core/async/shared_result.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/text.h"
#include "services/discord/discord_ipc_frame.h"

namespace tambrel::services {

namespace {

// Clients are looked for under the names discord-ipc-0 to discord-ipc-9 in each folder.
constexpr int kCandidateNames = 10;
constexpr int64_t kConnectLimitMs = 2000;

}  // namespace

// Expects a socket that is already connected and takes it over as a raw pointer, because the
// destructor hands it to deleteLater instead of deleting it. The connections are kept so that
// close can cut them before aborting the socket.
LocalSocketTransport::LocalSocketTransport(std::unique_ptr<QLocalSocket> socket)
    : m_socket(socket.release()) {
    // Bounds what Qt holds unread. Once the buffer is full, further bytes wait in the system's
    // socket, which slows the peer down.
    m_socket->setReadBufferSize(kReadChunk);
    m_connections.push_back(
        QObject::connect(m_socket, &QLocalSocket::readyRead, m_socket, [this] { drain(); }));
    m_connections.push_back(QObject::connect(m_socket, &QLocalSocket::disconnected, m_socket,
                                             [this] { failTransport("socket closed", false); }));
    m_connections.push_back(QObject::connect(
        m_socket, &QLocalSocket::errorOccurred, m_socket,
        [this](QLocalSocket::LocalSocketError error) {
            // The peer hanging up is an ordinary end, so the listener gets only its end callback;
            // other errors also reach the error callback.
            if (error == QLocalSocket::PeerClosedError) {
                failTransport("socket closed", false);
            } else {
                failTransport("socket failed: " + toUtf8(m_socket->errorString()), true);
            }
        }));
}

// The listener is dropped first, so destroying the transport does not call end. The socket is
// deleted later because this may run inside one of its own signals.
LocalSocketTransport::~LocalSocketTransport() {
    m_listener = {};
    close();
    m_socket->deleteLater();
}

void LocalSocketTransport::listen(Listener listener) {
    m_listener = std::move(listener);
    // Bytes that arrived before anyone listened are read on the next turn.
    if (!m_closed && m_socket->bytesAvailable() > 0) {
        // Queued so that the listener is not called back from inside listen.
        QMetaObject::invokeMethod(m_socket, [this] { drain(); }, Qt::QueuedConnection);
    }
}

// After this neither error nor end is reported, and bytes that still arrive are read and
// discarded.
void LocalSocketTransport::unlisten() { m_listener = {}; }

void LocalSocketTransport::drain() {
    // The closed flag is checked again on each round because the data callback may close the
    // transport.
    while (!m_closed && m_socket->bytesAvailable() > 0) {
        const QByteArray chunk = m_socket->read(kReadChunk);
        if (chunk.isEmpty()) break;
        if (!m_listener.data) continue;
        // A copy: the listener may let go of this transport's listener while it runs.
        const auto data = m_listener.data;
        data(chunk.toStdString());
    }
}

void LocalSocketTransport::write(const std::string& bytes) {
    if (m_closed || bytes.empty()) return;
    // QLocalSocket buffers writes, so a full count means the bytes were accepted, not that the
    // peer has them. A short count ends the transport, since a partly written frame would put the
    // stream out of step.
    const qint64 written =
        m_socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
    if (written != static_cast<qint64>(bytes.size())) {
        failTransport("socket write failed: " + toUtf8(m_socket->errorString()), true);
    }
}

// The error callback runs before close, so a listener hears error first and end second. Once
// closed, further failures are ignored.
void LocalSocketTransport::failTransport(const std::string& message, bool errorEvent) {
    if (m_closed) return;
    if (errorEvent && m_listener.error) {
        const auto error = m_listener.error;
        error(std::make_exception_ptr(DiscordIpcUnavailable(message)));
    }
    close();
}

void LocalSocketTransport::close() {
    if (m_closed) return;
    // Set before the abort, and the signals are cut as well, because aborting can emit
    // disconnected and lead back here. The listener is emptied before end runs, so end is called
    // at most once.
    m_closed = true;
    for (const auto& c : m_connections) QObject::disconnect(c);
    m_connections.clear();
    m_socket->abort();
    if (m_listener.end) {
        const auto end = m_listener.end;
        m_listener = {};
        end();
    }
}

std::vector<DiscordSocketCandidate> discordSocketCandidates(
    const std::function<std::optional<std::string>(const char*)>& env) {
    const auto folderOf = [&env](const char* name) -> std::optional<std::string> {
        auto folder = env(name);
        if (!folder) return folder;
        while (folder->size() > 1 && folder->back() == '/') folder->pop_back();
        return folder;
    };
    // The order here is the order of trying, and the flag says whether the folder is shared with
    // other users. With XDG_RUNTIME_DIR set there are four folders and 40 candidates; without it
    // only the temporary folder and its 10 remain.
    std::vector<std::pair<std::string, bool>> folders;
    if (const auto runtime = folderOf("XDG_RUNTIME_DIR")) {
        folders.emplace_back(*runtime, false);
        folders.emplace_back(*runtime + "/app/com.discordapp.Discord", false);
        folders.emplace_back(*runtime + "/snap.discord", false);
    }
    folders.emplace_back(folderOf("TMPDIR").value_or("/tmp"), true);
    std::vector<DiscordSocketCandidate> out;
    for (const auto& [folder, shared] : folders) {
        for (int i = 0; i < kCandidateNames; ++i) {
            out.push_back({folder + "/discord-ipc-" + std::to_string(i), shared});
        }
    }
    return out;
}

std::vector<DiscordSocketCandidate> discordSocketCandidates() {
    return discordSocketCandidates([](const char* name) -> std::optional<std::string> {
        const QByteArray value = qgetenv(name);
        // An empty variable counts as unset, so an empty TMPDIR leads to /tmp and not to paths at
        // the root.
        if (value.isEmpty()) return std::nullopt;
        return value.toStdString();
    });
}

// The candidate is taken by value because the coroutine still uses it after suspending. The clock
// is a reference and must outlive the task.
QCoro::Task<std::unique_ptr<DiscordIpcTransport>> openDiscordSocket(DiscordSocketCandidate candidate,
                                                                    Clock& clock) {
    const QString path = toQString(candidate.path);
    const QFileInfo info(path);
    if (!info.exists()) throw DiscordIpcUnavailable(candidate.path + ": no such socket");
    if (candidate.ownerMustBeUs && info.ownerId() != ::getuid()) {
        throw DiscordIpcUnavailable(candidate.path + ": owned by another user");
    }
    auto socket = std::make_unique<QLocalSocket>();
    // Settled by the connection, a socket error or the timer. Each handler holds its own share of
    // it.
    auto outcome = std::make_shared<SharedResult<bool>>();
    const auto connected = QObject::connect(socket.get(), &QLocalSocket::connected, socket.get(),
                                            [outcome] { outcome->resolve(true); });
    QLocalSocket* raw = socket.get();
    const auto failed = QObject::connect(
        raw, &QLocalSocket::errorOccurred, raw,
        [outcome, raw, name = candidate.path](QLocalSocket::LocalSocketError) {
            outcome->fail(
                std::make_exception_ptr(DiscordIpcUnavailable(name + ": " + toUtf8(raw->errorString()))));
        });
    const Clock::TimerId timer = clock.startTimer(kConnectLimitMs, [outcome, name = candidate.path] {
        outcome->fail(std::make_exception_ptr(DiscordIpcUnavailable(name + ": no answer")));
    });
    // Called after the handlers and the timer are in place, since a local connection can succeed
    // or fail during this very call.
    socket->connectToServer(path);
    std::exception_ptr failure;
    try {
        (void)co_await *outcome;
    } catch (...) {
        // The failure is kept instead of leaving at once, so the timer and both handlers are
        // removed on either path before the socket is aborted or handed over.
        failure = std::current_exception();
    }
    clock.cancelTimer(timer);
    QObject::disconnect(connected);
    QObject::disconnect(failed);
    if (failure) {
        socket->abort();
        std::rethrow_exception(failure);
    }
    co_return std::make_unique<LocalSocketTransport>(std::move(socket));
}

QCoro::Task<std::unique_ptr<DiscordIpcTransport>> connectDiscordSocket(
    std::vector<DiscordSocketCandidate> candidates, Clock& clock) {
    // Candidates are tried one at a time, so a socket that never answers costs up to two seconds
    // before the next. The three caught errors mean moving on, while any other ends the search. An
    // empty list goes straight to the final error, with 0 endpoints.
    for (const DiscordSocketCandidate& candidate : candidates) {
        try {
            auto opening = openDiscordSocket(candidate, clock);
            co_return co_await std::move(opening);
        } catch (const DiscordIpcUnavailable&) {
        } catch (const FileSystemError&) {
        } catch (const SocketError&) {
        }
    }
    throw DiscordIpcUnavailable("no Discord client answered on " +
                                std::to_string(candidates.size()) + " candidate endpoints");
}

}  // namespace tambrel::services
