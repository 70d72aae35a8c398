#include "core/atomic_file.h"

#include <QtConcurrent/QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <optional>

#include "base/file_system.h"
#include "core/errors.h"
#include "core/log.h"

namespace tambrel {

namespace {

struct WriteOutcome {
    base::Status status;
    std::optional<std::string> retryText;
};

WriteOutcome writeOnWorker(const std::string& path, base::ByteView bytes, base::FileSystem* fs) {
    WriteOutcome outcome;
    outcome.status = base::writeFileAtomically(
        fs ? *fs : base::defaultFileSystem(), path, bytes,
        [&](const std::string& text) { outcome.retryText = text; });
    return outcome;
}

void finish(const QString& path, const WriteOutcome& outcome) {
    if (outcome.retryText) {
        logError("atomic_write",
                 "rename failed (" + *outcome.retryText + "); recreating dir + retrying");
    }
    if (!outcome.status.ok()) {
        const auto& e = outcome.status.error();
        throw FileSystemError(QString::fromStdString(e.text), path,
                              e.code == base::ErrorCode::NotFound);
    }
}

}  // namespace

QCoro::Task<void> writeBytesAtomically(QString path, std::string bytes, base::FileSystem* fs) {
    const std::string target = path.toStdString();
    // The future is a named local: g++ 12 mishandles some temporaries inside co_await.
    QFuture<WriteOutcome> future = QtConcurrent::run(
        [target, data = std::move(bytes), fs] {
            return writeOnWorker(target, base::asBytes(data), fs);
        });
    const WriteOutcome outcome = co_await future;
    finish(path, outcome);
}

QCoro::Task<void> writeBytesAtomically(QString path, base::Bytes bytes, base::FileSystem* fs) {
    const std::string target = path.toStdString();
    // The bytes are written and let go on the worker: a large file is neither copied nor freed
    // on the calling thread.
    QFuture<WriteOutcome> future =
        QtConcurrent::run([target, data = std::move(bytes), fs]() mutable {
            WriteOutcome outcome = writeOnWorker(target, data, fs);
            base::Bytes().swap(data);
            return outcome;
        });
    const WriteOutcome outcome = co_await future;
    finish(path, outcome);
}

QCoro::Task<void> writeFileAtomically(QString path, QString text, base::FileSystem* fs) {
    co_await writeBytesAtomically(std::move(path), text.toStdString(), fs);
}

void writeBytesAtomicallyBlocking(const QString& path, const std::string& bytes,
                                  base::FileSystem* fs) {
    finish(path, writeOnWorker(path.toStdString(), base::asBytes(bytes), fs));
}

void ensureDirectory(const QString& file, base::FileSystem* fs) {
    base::FileSystem& target = fs ? *fs : base::defaultFileSystem();
    const std::string dir = base::parentDirectory(file.toStdString());
    base::Status s = target.createDirectories(dir);
    if (!s.ok()) throw FileSystemError(QString::fromStdString(s.error().text), file);
}

}  // namespace tambrel
