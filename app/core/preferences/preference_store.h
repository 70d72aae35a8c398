#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/json.h"

namespace tambrel::base {
class FileSystem;
}

namespace tambrel {

// A stored preference holds a value of another type than the one asked for.
class PreferenceTypeError : public Error {
    TAMBREL_ERROR_CLASS(PreferenceTypeError)
public:
    using Error::Error;
};

// The preferences file: one JSON object of every setting, kept in memory once opened.
//
// Stored forms are the JSON types themselves: bool, integer (64-bit), real, text, and the list
// of texts; JSON texts and enumeration member names are stored as text. Reads answer at once
// from memory: none when the key is absent, PreferenceTypeError when it holds another type.
// Writes change memory at once and then replace the whole file atomically (temporary file,
// flush, rename); they answer true once the file holds the change and false when it could not
// be written (the failure is logged). Writes issued while one is saving are written together by
// the next save, so the file always ends with the last value set.
//
// A file that cannot be read or is not a JSON object is never overwritten: open() renames it to
// "<name>.unreadable" (".unreadable.1", … when taken), logs it and starts empty. If it cannot
// even be moved, the store opens empty and read-only: every write answers false.
//
// One store per process, made by start-up. A write still saving when the store is destroyed
// completes on its own; the file system must outlive it. UI thread only.
class PreferenceStore {
public:
    // The preferences file under the application support folder.
    static QString defaultPath();

    // Reads the file on a worker thread. `fs` (the real file system when null) must outlive the
    // store.
    static QCoro::Task<std::unique_ptr<PreferenceStore>> open(QString path,
                                                              base::FileSystem* fs = nullptr);

    PreferenceStore(const PreferenceStore&) = delete;
    PreferenceStore& operator=(const PreferenceStore&) = delete;

    [[nodiscard]] bool contains(const std::string& key) const;
    [[nodiscard]] bool isEmpty() const;
    [[nodiscard]] std::vector<std::string> keys() const;

    [[nodiscard]] std::optional<bool> getBool(const std::string& key) const;
    [[nodiscard]] std::optional<int64_t> getInt(const std::string& key) const;
    [[nodiscard]] std::optional<double> getDouble(const std::string& key) const;
    [[nodiscard]] std::optional<std::string> getString(const std::string& key) const;
    [[nodiscard]] std::optional<std::vector<std::string>> getStringList(
        const std::string& key) const;

    QCoro::Task<bool> setBool(std::string key, bool value);
    QCoro::Task<bool> setInt(std::string key, int64_t value);
    // A value that is not finite cannot be stored in JSON: refused (false), nothing changes.
    QCoro::Task<bool> setDouble(std::string key, double value);
    // Text that is not UTF-8 is refused (false), nothing changes.
    QCoro::Task<bool> setString(std::string key, std::string value);
    QCoro::Task<bool> setStringList(std::string key, std::vector<std::string> value);
    QCoro::Task<bool> remove(std::string key);

    // Completes when every change made so far is in the file (true) or a save failed (false).
    QCoro::Task<bool> flush();

    [[nodiscard]] const QString& path() const;
    // Why the newest save failed, in the words the log has (for a file-system failure, the path
    // and the system's error text); none once a save succeeded again, or while none failed.
    [[nodiscard]] const std::optional<std::string>& lastSaveFailure() const;
    // Where open() moved an unreadable file, if it did.
    [[nodiscard]] const std::optional<QString>& setAsidePath() const;
    [[nodiscard]] bool isReadOnly() const;
    ~PreferenceStore();

private:
    struct Impl;
    explicit PreferenceStore(std::shared_ptr<Impl> impl);

    const Json* find(const std::string& key) const;
    QCoro::Task<bool> put(std::string key, Json value);
    // Saves until the file holds every change made so far; the frame keeps `impl` alive.
    static QCoro::Task<bool> persist(std::shared_ptr<Impl> impl);

    std::shared_ptr<Impl> m_impl;
};

}  // namespace tambrel
