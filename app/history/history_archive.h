#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QString>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "core/errors.h"
#include "core/json.h"
#include "history/history_entry.h"

namespace tambrel {
class Clock;
}

namespace tambrel::bridge {
class NativeClient;
}

namespace tambrel::history {

inline constexpr const char* kHistoryArchiveFileName = "history.json.gz";
// The archive keeps at most the newest 100 undo entries and about 4 MiB of estimated content.
inline constexpr size_t kArchiveMaxEntries = 100;
inline constexpr int64_t kArchiveMaxEstimatedBytes = 4194304;
// An entry whose content is estimated above this is never written (nor any older one, nor the
// redo list when it holds one). The undo list now keeps switches on systems whose every snapshot
// is hundreds of megabytes, since they share their records with the store; written out, one
// would cost the file that much on every change. The figure is the undo list's own limit, so
// every entry the list could hold before it counted shared records is written as before.
inline constexpr int64_t kArchiveMaxEntryBytes = 16777216;

// The archive file exists but cannot be read. The file is left as it is.
class HistoryArchiveUnreadable : public Error {
    TAMBREL_ERROR_CLASS(HistoryArchiveUnreadable)
public:
    explicit HistoryArchiveUnreadable(const std::string& cause)
        : Error("HistoryArchiveUnreadable: " + cause) {}
};

// The undo and redo lists as the archive stores them.
struct ArchivedHistory {
    std::vector<HistoryEntryPtr> redo;
    std::vector<HistoryEntryPtr> undo;
};

// The device's undo/redo archive, history.json.gz in the application support folder: a gzip
// stream of one JSON object {"undo": [...], "redo": [...]}. It holds no state. The JSON work runs
// on a background worker and the compression in the native library (its gzip operations, on its
// own workers, made ready first); the results come back on the calling thread.
class HistoryArchive {
public:
    // The file in the given folder; an empty folder means the application support folder.
    // `native` does the compression (the archive keeps it alive).
    HistoryArchive(QString supportDirectory, const Clock& clock,
                   std::shared_ptr<bridge::NativeClient> native);

    [[nodiscard]] static QString defaultSupportDirectory();
    [[nodiscard]] const QString& file() const { return m_file; }

    // Both lists empty when the file does not exist. Any failure of reading or decoding logs
    // "[history] archive unreadable: …" and throws HistoryArchiveUnreadable; malformed entries
    // in a readable file are skipped one by one.
    [[nodiscard]] QCoro::Task<ArchivedHistory> read() const;
    // Encodes and replaces the file (temporary file, then rename). Never throws: a failure is
    // logged "[history] archive write failed: …" and dropped.
    [[nodiscard]] QCoro::Task<void> write(std::vector<HistoryEntryPtr> redo,
                                          std::vector<HistoryEntryPtr> undo) const;

    // The newest 100 undo entries after the newest one over kArchiveMaxEntryBytes, less the
    // oldest of them while their estimate is above 4 MiB; the newest entry is always kept unless
    // it is itself over kArchiveMaxEntryBytes.
    [[nodiscard]] static std::vector<HistoryEntryPtr> selectArchivedUndo(
        const std::vector<HistoryEntryPtr>& undo);
    // {"undo": kept, "redo": every redo entry when kept holds all undo entries, else []}.
    [[nodiscard]] static Json buildArchiveDocument(const std::vector<HistoryEntryPtr>& redo,
                                                   const std::vector<HistoryEntryPtr>& undo);
    // The document's JSON text (UTF-8), before compression.
    [[nodiscard]] static std::string encodeText(const std::vector<HistoryEntryPtr>& redo,
                                                const std::vector<HistoryEntryPtr>& undo);
    // The lists of the decompressed text; throws FormatError for text that is not UTF-8 JSON,
    // whose top level is not an object, or whose "undo" or "redo" is not a list.
    [[nodiscard]] static ArchivedHistory decodeText(const base::Bytes& text, int64_t nowMicros);

private:
    QString m_file;
    const Clock* m_clock;
    std::shared_ptr<bridge::NativeClient> m_native;
};

}  // namespace tambrel::history
