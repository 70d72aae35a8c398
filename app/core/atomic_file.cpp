/*
 * Replaces files through a temporary and a rename, reads small files, and clears temporaries that
 * dead processes left. The asynchronous writers share one path: writeOnWorker() does the disk work
 * on a pool thread and returns a WriteOutcome, and finish() logs or throws from it after the
 * co_await. Cleaning up depends on the temporary's name, which carries the writer's process id,
 * and on its modification time compared with this process's start.
 */
#include "core/atomic_file.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrent>
#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <charconv>
#include <optional>

#include "base/file_system.h"
#include "core/errors.h"
#include "core/log.h"

namespace tambrel {

namespace {

// Carries the result from the worker back to the waiting coroutine, so that neither logging nor
// throwing happens in the pool. retryText is set only when the write had to be retried.
struct WriteOutcome {
    base::Status status;
    std::optional<std::string> retryText;
};

// A null fs selects the default file system. The bytes are only viewed, so the caller must keep
// them alive until this returns.
WriteOutcome writeOnWorker(const std::string& path, base::ByteView bytes, base::FileSystem* fs) {
    WriteOutcome outcome;
    outcome.status =
        base::write_file_atomically(fs ? *fs : base::default_file_system(), path, bytes,
                                    [&](const std::string& text) { outcome.retryText = text; });
    return outcome;
}

// The retry is logged even when the second attempt succeeded, and before the throw, which would
// otherwise skip it. The last argument of the error tells a missing file or folder from other
// failures.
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

// When this process started, near enough: static initialisation runs before main, so before
// any write of this process could have made a temporary. Set once, never changed.
const qint64 kProcessStartMs = QDateTime::currentMSecsSinceEpoch();

// Takes a non-empty run of decimal digits off the front of `text`.
std::optional<uint64_t> takeNumber(std::string_view& text) {
    uint64_t value = 0;
    // For an unsigned type from_chars accepts neither a sign nor leading spaces, and a number too
    // large for 64 bits gives an error instead of wrapping. On failure `text` is left as it was.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data()) return std::nullopt;
    text.remove_prefix(static_cast<size_t>(end - text.data()));
    return value;
}

// Removes `prefix` only on a match, so calls can be chained with || and stop at the first part
// that does not fit.
bool takeText(std::string_view& text, std::string_view prefix) {
    if (!text.starts_with(prefix)) return false;
    text.remove_prefix(prefix.size());
    return true;
}

}  // namespace

// Consumes the name from left to right. With target "a.json", the name "a.json.1700.42-3.tmp"
// loses "a.json", ".", 1700 and ".", then yields 42 as the process id, then loses "-" and 3, which
// leaves ".tmp".
std::optional<uint64_t> writerOfTemporary(std::string_view name, std::string_view target) {
    if (!takeText(name, target) || !takeText(name, ".") || !takeNumber(name) ||
        !takeText(name, ".")) {
        return std::nullopt;
    }
    const std::optional<uint64_t> pid = takeNumber(name);
    // The remainder must equal ".tmp" exactly, so a longer ending such as ".tmp.bak" is refused.
    if (!pid || !takeText(name, "-") || !takeNumber(name) || name != ".tmp") return std::nullopt;
    return pid;
}

int removeStaleTemporaries(const QString& folder, const std::vector<std::string>& targets,
                           base::FileSystem* fs) {
    base::FileSystem& files = fs ? *fs : base::default_file_system();
    // Compares addresses, so passing the default file system explicitly works the same as passing
    // null.
    if (&files != &base::default_file_system()) return 0;
    const auto ownPid = static_cast<uint64_t>(QCoreApplication::applicationPid());
    int removed = 0;
    // Hidden is needed because the temporary of a target whose name starts with a dot is hidden
    // too. The pattern is only a first filter; the full name is checked below.
    const QFileInfoList entries = QDir(folder).entryInfoList(
        {QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        const std::string name = entry.fileName().toStdString();
        bool ours = false;
        for (const std::string& target : targets) {
            const std::optional<uint64_t> writer = writerOfTemporary(name, target);
            // A temporary of this process may be a write in progress, whatever its time says.
            ours = ours || (writer && *writer != ownPid);
        }
        // A file modified in the very millisecond of the start is kept: only strictly older ones
        // go.
        if (!ours || entry.lastModified().toMSecsSinceEpoch() >= kProcessStartMs) continue;
        const base::Status status = files.remove_file(entry.filePath().toStdString());
        // One failed removal does not end the sweep, and only successes are counted.
        if (status.ok()) {
            ++removed;
        } else {
            logError("atomic_write",
                     "could not remove stale temporary " + name + ": " + status.error().text);
        }
    }
    if (removed > 0) {
        log("atomic_write", "removed " + std::to_string(removed) + " stale temporaries from " +
                                folder.toStdString());
    }
    return removed;
}

QCoro::Task<void> writeBytesAtomically(QString path, std::string bytes, base::FileSystem* fs) {
    const std::string target = path.toStdString();
    // The future is a named local: g++ 12 mishandles some temporaries inside co_await.
    QFuture<WriteOutcome> future = QtConcurrent::run([target, data = std::move(bytes), fs] {
        // The view points into the closure's own `data`, which lives as long as the write does.
        return writeOnWorker(target, base::as_bytes(data), fs);
    });
    // The worker's lambda has its own copy of the path as a std::string; `path` stays in this
    // frame for the error message.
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
            // Swapping with a temporary releases the memory at the end of this statement, so the
            // release does not depend on where the closure is destroyed.
            base::Bytes().swap(data);
            return outcome;
        });
    const WriteOutcome outcome = co_await future;
    finish(path, outcome);
}

// Requires a non-null pointer, as the worker dereferences it unchecked. The bytes must not change
// while the write runs, since it reads them without a copy.
QCoro::Task<void> writeBytesAtomically(QString path, std::shared_ptr<const base::Bytes> bytes,
                                       base::FileSystem* fs) {
    const std::string target = path.toStdString();
    QFuture<WriteOutcome> future =
        QtConcurrent::run([target, data = std::move(bytes), fs]() mutable {
            WriteOutcome outcome = writeOnWorker(target, *data, fs);
            // Let go before the outcome is returned, so by the time the caller resumes this write
            // no longer holds a reference.
            data.reset();
            return outcome;
        });
    const WriteOutcome outcome = co_await future;
    finish(path, outcome);
}

QCoro::Task<void> writeFileAtomically(QString path, QString text, base::FileSystem* fs) {
    // toStdString() gives UTF-8 and selects the std::string overload.
    co_await writeBytesAtomically(std::move(path), text.toStdString(), fs);
}

void writeBytesAtomicallyBlocking(const QString& path, const std::string& bytes,
                                  base::FileSystem* fs) {
    // Everything happens on the calling thread, including the log line and the throw.
    finish(path, writeOnWorker(path.toStdString(), base::as_bytes(bytes), fs));
}

// An empty file gives an empty QByteArray, which is different from none.
std::optional<QByteArray> readFileIfPresent(const QString& path) {
    QFile file(path);
    if (!file.exists()) return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        // It may have gone since it was seen: the error then says it was not found.
        throw FileSystemError(file.errorString(), path, !file.exists());
    }
    QByteArray raw = file.readAll();
    // readAll() has no error result of its own and may return only part of the content, so the
    // device's error state is checked before the bytes are handed out.
    if (file.error() != QFileDevice::NoError) throw FileSystemError(file.errorString(), path);
    return raw;
}

// Takes the path of the file, not of the folder: for "/a/b/c.json" it creates "/a/b". A failure is
// reported with the file's path.
void ensureDirectory(const QString& file, base::FileSystem* fs) {
    base::FileSystem& target = fs ? *fs : base::default_file_system();
    const std::string dir = base::parent_directory(file.toStdString());
    base::Status s = target.create_directories(dir);
    if (!s.ok()) throw FileSystemError(QString::fromStdString(s.error().text), file);
}

}  // namespace tambrel
