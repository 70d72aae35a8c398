#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace tambrel::base {
class FileSystem;
}

namespace tambrel {

// Replace a file's whole content so that readers see either the old or the new bytes: the data is
// written to a uniquely named temporary beside the target, flushed to disk and renamed into
// place. The folder is created when missing; when it vanishes during the write the step is logged
// under "atomic_write", the folder is made again and the write retried once.
//
// The disk work runs on a worker thread; the task completes on the calling (UI) thread and throws
// FileSystemError when the write failed, in which case the old content is unchanged.
// `fs` defaults to the real file system and must outlive the task.
QCoro::Task<void> writeBytesAtomically(QString path, std::string bytes,
                                       base::FileSystem* fs = nullptr);
// The same for bytes the caller hands over: they are written and freed on the worker.
QCoro::Task<void> writeBytesAtomically(QString path, base::Bytes bytes,
                                       base::FileSystem* fs = nullptr);
// The same for bytes that stay shared with their maker (never copied); the last reference the
// write holds is let go on the worker.
QCoro::Task<void> writeBytesAtomically(QString path, std::shared_ptr<const base::Bytes> bytes,
                                       base::FileSystem* fs = nullptr);
// The same for text, written as UTF-8.
QCoro::Task<void> writeFileAtomically(QString path, QString text, base::FileSystem* fs = nullptr);

// The blocking form, for code that already runs on a worker. Logs the retry itself, so call it
// only where logging is allowed (it is on any thread the caller serialises with the UI thread).
void writeBytesAtomicallyBlocking(const QString& path, const std::string& bytes,
                                  base::FileSystem* fs = nullptr);

// The whole content of the file at `path`, or none when there is no file there. Throws
// FileSystemError when the file is there but cannot be opened or read to its end (a folder in its
// place, no permission, an I/O error), so that a file that exists is never taken for a missing
// one. Blocking; meant for the small files the stores keep.
[[nodiscard]] std::optional<QByteArray> readFileIfPresent(const QString& path);

// Creates the folder of `file` with every missing parent.
void ensureDirectory(const QString& file, base::FileSystem* fs = nullptr);

// The process id in `name` (a file name, not a path) when it is one these writes give a
// temporary of the file named `target`: target + "." + microseconds + "." + process id + "-" +
// counter + ".tmp"; none when it is not.
[[nodiscard]] std::optional<uint64_t> writerOfTemporary(std::string_view name,
                                                        std::string_view target);

// Removes from `folder` the temporaries of the files named in `targets` that a process killed
// mid-write left behind (the rename never came, so nothing else ever removes them): files of
// this folder, not below it and not symbolic links, named as writerOfTemporary says, with
// another process id than this one's and last modified before this process started. Anything
// else stays, whatever it looks like. A removal that fails is logged under "atomic_write" and
// the file left. Answers how many went.
//
// Only the real file system tells modification times: with any other `fs` nothing is removed.
// Cheap (one listing of the folder), so it runs on the thread that opens the folder.
int removeStaleTemporaries(const QString& folder, const std::vector<std::string>& targets,
                           base::FileSystem* fs = nullptr);

}  // namespace tambrel
