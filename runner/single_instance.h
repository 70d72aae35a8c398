#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <functional>
#include <memory>
#include <optional>

class QLocalServer;
class QLockFile;

namespace tambrel::runner {

// What a later start hands to the running instance: its link and the file it names for import
// (an absolute path), each possibly empty.
struct HandOver {
    QString link;
    QString file;

    // Two lines: the link, then the file as a "file:" URL (so that no character of a path can
    // end its line), each empty when absent.
    [[nodiscard]] QByteArray encode() const;
    // None for anything but two such lines.
    [[nodiscard]] static std::optional<HandOver> decode(const QByteArray& message);
    bool operator==(const HandOver&) const = default;
};

// How a hand-over went.
enum class HandOverResult {
    // Nobody listens: this start becomes the running instance.
    NoInstance,
    // The running instance took everything handed over.
    Taken,
    // An instance answered that it did not take the file, or did not answer at all.
    Refused,
};

// One running instance per user. The first start listens on a local socket in the user's
// runtime folder; a later start connects, hands over its link and file and exits. The socket is
// made readable by the user only. The running instance answers one byte: "1" when it took what
// was handed over, "0" when it did not take the file.
//
// Thread-safety: UI thread only.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The longest hand-over accepted from another start.
    static constexpr qint64 kMaxLinkBytes = 64 * 1024;

    // Told of a file a later start hands over; answers whether it was taken.
    using FileReceiver = std::function<bool(const QString& path)>;

    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // $XDG_RUNTIME_DIR/tambrel/instance.sock, or a per-user folder under the temporary folder.
    static QString defaultSocketPath();

    // Hands the link and file to a running instance and waits up to `timeoutMs` for each step.
    [[nodiscard]] HandOverResult handOver(const HandOver& handOver, int timeoutMs = 5000);
    // Hands `link` (possibly empty) to a running instance. True when one took it.
    [[nodiscard]] bool forwardToRunning(const QString& link, int timeoutMs = 2000);

    // Becomes the running instance. False when the socket could not be opened.
    [[nodiscard]] bool listen();

    // Who takes the files later starts hand over; without one, every file is refused.
    void setFileReceiver(FileReceiver receiver) { m_fileReceiver = std::move(receiver); }

    [[nodiscard]] const QString& socketPath() const { return m_path; }

signals:
    // A later start reached this instance; `link` is empty when it carried none. Emitted after
    // the file it carried, if any, went to the file receiver.
    void linkReceived(const QString& link);

private:
    void acceptConnections();

    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
    FileReceiver m_fileReceiver;
};

}  // namespace tambrel::runner
