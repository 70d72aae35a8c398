/*
 * Saves and restores the undo and redo lists as a gzip-compressed JSON document in the
 * application's support directory. Writing trims the lists, serialises them on a worker thread,
 * compresses them through the native client and replaces the file atomically. Reading runs the
 * same path backwards. The two directions treat failure differently: a read reports it as a single
 * exception type, while a write logs it and completes normally.
 */
#include "history/history_archive.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrentRun>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>
#include <algorithm>
#include <exception>
#include <optional>

#include "bridge/native_client.h"
#include "core/atomic_file.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/log.h"

namespace tambrel::history {

namespace {

constexpr std::string_view kTag = "history";
// A missing or null key gives an empty list, while a value of another type rejects the whole
// document. Elements that aren't objects, or that parse to null, are skipped without an error.
std::vector<HistoryEntryPtr> parseEntryList(const Json& document, std::string_view key,
                                            int64_t nowMicros) {
    std::vector<HistoryEntryPtr> entries;
    auto it = document.find(key);
    if (it == document.end() || it->is_null()) return entries;
    if (!it->is_array())
        throw FormatError("history archive \"" + std::string(key) + "\" is not a list");
    for (const auto& element : *it) {
        if (!element.is_object()) continue;
        if (auto entry = parseHistoryEntry(element, nowMicros)) entries.push_back(std::move(entry));
    }
    return entries;
}

// What crosses back from a worker: the value, or the failure's text (plain C++ exceptions do
// not cross QtConcurrent as themselves).
struct DecodeOutcome {
    // Meaningful only when error is empty; the awaiting coroutine checks error first and rethrows
    // it as a FormatError.
    ArchivedHistory history;
    std::optional<std::string> error;
};
struct EncodeOutcome {
    base::Bytes bytes;
    std::optional<std::string> error;
};

}  // namespace

// The clock is held by plain pointer, so it must outlive this object; the native client is shared.
// An empty directory selects the default one.
HistoryArchive::HistoryArchive(QString supportDirectory, const Clock& clock,
                               std::shared_ptr<bridge::NativeClient> native)
    : m_file((supportDirectory.isEmpty() ? defaultSupportDirectory() : supportDirectory) +
             QStringLiteral("/") + QString::fromLatin1(kHistoryArchiveFileName)),
      m_clock(&clock),
      m_native(std::move(native)) {}

QString HistoryArchive::defaultSupportDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

// Undo runs oldest to newest, and the result is always an unbroken run ending at the newest entry,
// or empty. Three limits apply in turn: entry count, size of a single entry, then total size.
std::vector<HistoryEntryPtr> HistoryArchive::selectArchivedUndo(
    const std::vector<HistoryEntryPtr>& undo) {
    // The comparison comes first because the subtraction is unsigned and would wrap for a short
    // list.
    size_t start = undo.size() > kArchiveMaxEntries ? undo.size() - kArchiveMaxEntries : 0;
    // Nothing older than an entry too large to write is written either: the list read back must
    // be a run of steps with none missing.
    for (size_t i = undo.size(); i-- > start;) {
        if (undo[i]->estimatedBytes() > kArchiveMaxEntryBytes) {
            // The scan goes from newest to oldest, so this finds the newest oversized entry. With
            // five entries and index 2 too large, start becomes 3 and entries 3 and 4 remain; if
            // the newest itself is too large, nothing remains.
            start = i + 1;
            break;
        }
    }
    if (start == undo.size()) return {};
    int64_t sum = 0;
    for (size_t i = start; i < undo.size(); ++i) sum += undo[i]->estimatedBytes();
    // Drops the oldest entries until the total fits, but keeps the newest even if it alone exceeds
    // the total. With sizes 50, 40, 30 and a limit of 60, the sum goes 120, 70, 30 and one entry
    // is left.
    while (sum > kArchiveMaxEstimatedBytes && start + 1 < undo.size()) {
        sum -= undo[start]->estimatedBytes();
        ++start;
    }
    return std::vector<HistoryEntryPtr>(undo.begin() + static_cast<std::ptrdiff_t>(start),
                                        undo.end());
}

Json HistoryArchive::buildArchiveDocument(const std::vector<HistoryEntryPtr>& redo,
                                          const std::vector<HistoryEntryPtr>& undo) {
    const auto kept = selectArchivedUndo(undo);
    Json document = Json::object();
    Json undoList = Json::array();
    for (const auto& entry : kept) undoList.push_back(entry->toJson());
    document["undo"] = std::move(undoList);
    Json redoList = Json::array();
    // Redo entries only make sense on top of every undo entry; a trimmed undo list voids them.
    const bool redoFits = std::none_of(redo.begin(), redo.end(), [](const HistoryEntryPtr& e) {
        return e->estimatedBytes() > kArchiveMaxEntryBytes;
    });
    // Redo is written whole or not at all: a single oversized entry leaves the list empty. An
    // empty undo list counts as untrimmed, so redo is still written then.
    if (kept.size() == undo.size() && redoFits) {
        for (const auto& entry : redo) redoList.push_back(entry->toJson());
    }
    document["redo"] = std::move(redoList);
    return document;
}

std::string HistoryArchive::encodeText(const std::vector<HistoryEntryPtr>& redo,
                                       const std::vector<HistoryEntryPtr>& undo) {
    return buildArchiveDocument(redo, undo).dump();
}

ArchivedHistory HistoryArchive::decodeText(const base::Bytes& text, int64_t nowMicros) {
    Json document;
    try {
        // The parser rejects malformed UTF-8 as well as malformed JSON.
        document = parseJson(
            std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    } catch (const std::exception& e) {
        throw FormatError(std::string("history archive is not JSON: ") + e.what());
    }
    if (!document.is_object()) throw FormatError("history archive is not a JSON object");
    ArchivedHistory history;
    history.undo = parseEntryList(document, "undo", nowMicros);
    history.redo = parseEntryList(document, "redo", nowMicros);
    return history;
}

// A missing file is not a failure and gives an empty history. Any other problem, from opening to
// decoding, is logged and surfaces as HistoryArchiveUnreadable.
QCoro::Task<ArchivedHistory> HistoryArchive::read() const {
    // Members are copied into locals before the first suspension, so the resumed coroutine doesn't
    // depend on this object still existing. The time is also taken here, which keeps the worker
    // away from the clock.
    const QString path = m_file;
    const int64_t now = m_clock->nowMicros();
    const std::shared_ptr<bridge::NativeClient> native = m_native;
    std::optional<std::string> failure;
    ArchivedHistory history;
    try {
        if (!QFile::exists(path)) co_return history;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            throw FileSystemError(QStringLiteral("cannot open: ") + file.errorString(), path);
        }
        const QByteArray raw = file.readAll();
        if (file.error() != QFileDevice::NoError) {
            throw FileSystemError(QStringLiteral("cannot read: ") + file.errorString(), path);
        }
        // Decompression runs in the native library, on its workers; the JSON on ours.
        auto ready = native->ensureNativeReady();
        co_await std::move(ready);
        auto gunzip = native->runNativeCryptoOp(bridge::CryptoOp::Gunzip,
                                                base::Bytes(raw.begin(), raw.end()));
        base::Bytes text = co_await std::move(gunzip);
        auto future = QtConcurrent::run([text = std::move(text), now]() -> DecodeOutcome {
            DecodeOutcome outcome;
            try {
                outcome.history = decodeText(text, now);
            } catch (...) {
                outcome.error = errorMessage(std::current_exception());
            }
            return outcome;
        });
        DecodeOutcome outcome = co_await std::move(future);
        if (outcome.error) throw FormatError(*outcome.error);
        history = std::move(outcome.history);
    } catch (...) {
        failure = errorMessage(std::current_exception());
    }
    if (failure) {
        log(kTag, "archive unreadable: " + *failure);
        throw HistoryArchiveUnreadable(*failure);
    }
    co_return history;
}

// The lists are taken by value so the coroutine owns them across suspensions. The entries they
// point to are serialised on a worker thread and must not change meanwhile.
QCoro::Task<void> HistoryArchive::write(std::vector<HistoryEntryPtr> redo,
                                        std::vector<HistoryEntryPtr> undo) const {
    const QString path = m_file;
    const std::shared_ptr<bridge::NativeClient> native = m_native;
    try {
        auto future =
            QtConcurrent::run([redo = std::move(redo), undo = std::move(undo)]() -> EncodeOutcome {
                EncodeOutcome outcome;
                try {
                    const std::string text = encodeText(redo, undo);
                    outcome.bytes.assign(text.begin(), text.end());
                } catch (...) {
                    outcome.error = errorMessage(std::current_exception());
                }
                return outcome;
            });
        EncodeOutcome outcome = co_await std::move(future);
        if (outcome.error) throw FormatError(*outcome.error);
        auto ready = native->ensureNativeReady();
        co_await std::move(ready);
        auto gzip = native->runNativeCryptoOp(bridge::CryptoOp::Gzip, std::move(outcome.bytes));
        const base::Bytes compressed = co_await std::move(gzip);
        auto writing =
            writeBytesAtomically(path, std::string(compressed.begin(), compressed.end()));
        co_await std::move(writing);
    } catch (...) {
        // The exception stops here, so awaiting this task tells the caller nothing about whether
        // the archive was stored.
        log(kTag, "archive write failed: " + errorMessage(std::current_exception()));
    }
}

}  // namespace tambrel::history
