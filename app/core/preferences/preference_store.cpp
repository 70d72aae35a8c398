/*
 * Keeps the preferences as one JSON object in memory and saves it as a whole to a file. open reads
 * that file on a worker thread; getters then answer from memory, and setters change memory first
 * and wait in persist for a save that includes their change. Saves run one at a time, and
 * generation numbers tell which changes the file holds. An unreadable file is renamed and the
 * store starts empty. If the rename fails too, the store stays read-only, so the file left in
 * place is not overwritten.
 */
#include "core/preferences/preference_store.h"

#include <qcoro/qcorofuture.h>

#include <QtConcurrent/QtConcurrent>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <algorithm>
#include <cmath>
#include <coroutine>

#include "base/file_system.h"
#include "core/atomic_file.h"
#include "core/log.h"

namespace tambrel {

namespace {

constexpr const char* kLogScope = "preferences";

// What the worker hands back. When the file is missing or was read well, neither setAside nor
// readOnly is set; otherwise exactly one of them is, and values stays empty.
struct Opened {
    Json values = Json::object();
    std::optional<std::string> setAside;
    bool readOnly = false;
    std::string problem;  // why the file was set aside or left alone
};

// Runs on a worker: reads and parses the file, and moves it aside when it is unreadable.
Opened readOnWorker(const std::string& path, base::FileSystem& fs) {
    Opened out;
    // A missing file is an ordinary first start: an empty store that can be written.
    if (!fs.exists(path)) return out;
    base::Result<base::Bytes> bytes = fs.read_file(path);
    if (bytes.ok()) {
        // Capped in depth: a file nested deep enough to exhaust the stack when the values are
        // copied or saved is refused like any other text that is not JSON.
        try {
            const base::Bytes& raw = bytes.value();
            Json parsed =
                parseJson(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
            // Valid JSON is not enough: a list such as [1,2] parses but cannot hold keys, so it is
            // treated as unreadable.
            if (parsed.is_object()) {
                out.values = std::move(parsed);
                return out;
            }
            out.problem = "not a JSON object";
        } catch (const FormatError&) {
            out.problem = "not JSON";
        }
    } else if (bytes.error().code == base::ErrorCode::NotFound) {
        // The file disappeared between the exists check and the read, which counts as missing.
        return out;
    } else {
        out.problem = bytes.error().text;
    }

    for (int n = 0; n < 100; ++n) {
        // The names tried are path.unreadable, then path.unreadable.1 up to path.unreadable.99.
        // Names already taken are skipped, so files set aside earlier are kept.
        std::string target = path + ".unreadable" + (n == 0 ? "" : "." + std::to_string(n));
        if (fs.exists(target)) continue;
        if (fs.rename_file(path, target).ok()) {
            out.setAside = std::move(target);
            return out;
        }
        // Only a taken name leads to another attempt; a refused rename ends the search.
        break;
    }
    // Reached after a refused rename, or when all hundred names are taken.
    out.readOnly = true;
    return out;
}

// dump throws on text that is not valid UTF-8. Trying it on the new value alone matters because
// one such text in the object would make each later save of the whole object fail.
bool isStorable(const Json& value) {
    try {
        (void)value.dump();
        return true;
    } catch (const Json::exception&) {
        return false;
    }
}

// Suspends a write until the running save has ended (resumed by Impl::wakeWaiters).
struct WaitForSave {
    std::vector<std::coroutine_handle<>>* waiters;
    // Suspends unconditionally, so the caller has to check that a save is running. Otherwise
    // nothing would be there to resume it.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const { waiters->push_back(h); }
    void await_resume() const noexcept {}
};

QString typeMessage(const std::string& key, const char* wanted) {
    return QString::fromStdString("the preference " + key + " is not " + wanted);
}

}  // namespace

QString PreferenceStore::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/preferences.json");
}

struct PreferenceStore::Impl {
    QString path;
    base::FileSystem* fs = nullptr;
    Json values = Json::object();
    std::optional<QString> setAside;
    bool readOnly = false;
    std::optional<std::string> lastSaveFailure;

    // Saving: the generation counts changes, `saved` is the newest generation the file holds.
    uint64_t generation = 0;
    uint64_t saved = 0;
    bool saving = false;
    std::vector<std::coroutine_handle<>> waiters;  // writes waiting for the running save

    void wakeWaiters() {
        // The list is taken out before anything is resumed, since a resumed write may find another
        // save running and queue itself again. Resuming through a timer runs the waiters from the
        // event loop and not inside the save that just ended.
        auto list = std::move(waiters);
        waiters.clear();
        for (auto h : list) QTimer::singleShot(0, [h] { h.resume(); });
    }
};

PreferenceStore::PreferenceStore(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}
PreferenceStore::~PreferenceStore() = default;

const QString& PreferenceStore::path() const { return m_impl->path; }
const std::optional<QString>& PreferenceStore::setAsidePath() const { return m_impl->setAside; }
const std::optional<std::string>& PreferenceStore::lastSaveFailure() const {
    return m_impl->lastSaveFailure;
}
bool PreferenceStore::isReadOnly() const { return m_impl->readOnly; }
bool PreferenceStore::isEmpty() const { return m_impl->values.empty(); }

QCoro::Task<std::unique_ptr<PreferenceStore>> PreferenceStore::open(QString path,
                                                                    base::FileSystem* fs) {
    const std::string target = path.toStdString();
    base::FileSystem* files = fs ? fs : &base::default_file_system();
    // The worker gets its own copy of the path but only a pointer to the file system, which must
    // therefore exist until the read is done.
    auto work = [target, files] { return readOnWorker(target, *files); };
    QFuture<Opened> future = QtConcurrent::run(std::move(work));
    Opened opened = co_await future;

    auto impl = std::make_shared<Impl>();
    impl->path = std::move(path);
    impl->fs = fs;
    impl->values = std::move(opened.values);
    std::unique_ptr<PreferenceStore> store(new PreferenceStore(impl));
    if (opened.setAside) {
        impl->setAside = QString::fromStdString(*opened.setAside);
        logError(kLogScope, "unreadable preferences file (" + opened.problem + ") set aside as " +
                                *opened.setAside);
    } else if (opened.readOnly) {
        impl->readOnly = true;
        logError(kLogScope, "unreadable preferences file (" + opened.problem +
                                ") could not be set aside; settings will not be saved");
    }
    co_return store;
}

// The pointer leads into the object itself, so use it before that key is changed or removed. A
// stored null is found as well: contains reports it, and the typed getters throw for it.
const Json* PreferenceStore::find(const std::string& key) const {
    auto it = m_impl->values.find(key);
    return it == m_impl->values.end() ? nullptr : &*it;
}

bool PreferenceStore::contains(const std::string& key) const { return find(key) != nullptr; }

std::vector<std::string> PreferenceStore::keys() const {
    std::vector<std::string> out;
    for (auto it = m_impl->values.begin(); it != m_impl->values.end(); ++it) {
        out.push_back(it.key());
    }
    return out;
}

std::optional<bool> PreferenceStore::getBool(const std::string& key) const {
    const Json* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) throw PreferenceTypeError(typeMessage(key, "a truth value"));
    return v->get<bool>();
}

std::optional<int64_t> PreferenceStore::getInt(const std::string& key) const {
    const Json* v = find(key);
    if (!v) return std::nullopt;
    // The parser keeps non-negative integers as unsigned, hence two branches. 9223372036854775807
    // still fits, one more throws, and so does 3.0, which is a real number.
    if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<int64_t>();
    if (v->is_number_unsigned() && v->get<uint64_t>() <= uint64_t(INT64_MAX)) {
        return static_cast<int64_t>(v->get<uint64_t>());
    }
    throw PreferenceTypeError(typeMessage(key, "a 64-bit integer"));
}

std::optional<double> PreferenceStore::getDouble(const std::string& key) const {
    const Json* v = find(key);
    if (!v) return std::nullopt;
    // An integer is refused too. Values from setDouble are unaffected, because 1.0 is written as
    // 1.0 and not as 1.
    if (!v->is_number_float()) throw PreferenceTypeError(typeMessage(key, "a real number"));
    return v->get<double>();
}

std::optional<std::string> PreferenceStore::getString(const std::string& key) const {
    const Json* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_string()) throw PreferenceTypeError(typeMessage(key, "a text"));
    return v->get<std::string>();
}

std::optional<std::vector<std::string>> PreferenceStore::getStringList(
    const std::string& key) const {
    const Json* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_array()) throw PreferenceTypeError(typeMessage(key, "a list of texts"));
    std::vector<std::string> out;
    for (const auto& item : *v) {
        // One item that is not a text rejects the whole list; no shortened list is returned.
        if (!item.is_string()) throw PreferenceTypeError(typeMessage(key, "a list of texts"));
        out.push_back(item.get<std::string>());
    }
    return out;
}

QCoro::Task<bool> PreferenceStore::setBool(std::string key, bool value) {
    return put(std::move(key), Json(value));
}
QCoro::Task<bool> PreferenceStore::setInt(std::string key, int64_t value) {
    return put(std::move(key), Json(value));
}
QCoro::Task<bool> PreferenceStore::setDouble(std::string key, double value) {
    // JSON has no form for NaN or infinity; dump would write null, which getDouble could not read
    // back.
    if (!std::isfinite(value)) {
        logError(kLogScope, "refused to store a value that is not a finite number under " + key);
        // This function is not a coroutine itself, so it needs a small one to return a finished
        // false.
        return []() -> QCoro::Task<bool> { co_return false; }();
    }
    return put(std::move(key), Json(value));
}
QCoro::Task<bool> PreferenceStore::setString(std::string key, std::string value) {
    return put(std::move(key), Json(std::move(value)));
}
QCoro::Task<bool> PreferenceStore::setStringList(std::string key, std::vector<std::string> value) {
    return put(std::move(key), Json(std::move(value)));
}

QCoro::Task<bool> PreferenceStore::put(std::string key, Json value) {
    if (!isStorable(Json(key)) || !isStorable(value)) {
        logError(kLogScope, "refused to store text that is not UTF-8");
        co_return false;
    }
    // Memory changes before the first wait, so getters see the value at once. It also stays when
    // the save fails, and the next successful save carries it.
    m_impl->values[key] = std::move(value);
    ++m_impl->generation;
    // The save shares ownership of the state, so it can finish even if the store is destroyed
    // meanwhile.
    QCoro::Task<bool> save = persist(m_impl);
    co_return co_await std::move(save);
}

QCoro::Task<bool> PreferenceStore::remove(std::string key) {
    // Removing a missing key changes nothing, so it succeeds without a save, even on a read-only
    // store.
    if (m_impl->values.erase(key) == 0) co_return true;
    ++m_impl->generation;
    QCoro::Task<bool> save = persist(m_impl);
    co_return co_await std::move(save);
}

QCoro::Task<bool> PreferenceStore::flush() { return persist(m_impl); }

QCoro::Task<bool> PreferenceStore::persist(std::shared_ptr<Impl> impl) {
    if (impl->readOnly) co_return false;
    // The caller's change is covered once `saved` reaches this number. Say 5 is being written
    // while 6 and 7 arrive and wait: the first to wake writes snapshot 7, and the other finds its
    // change saved and ends without writing.
    const uint64_t mine = impl->generation;
    while (impl->saved < mine) {
        if (impl->saving) {
            // One save at a time; the next one after it carries this change too.
            co_await WaitForSave{&impl->waiters};
            continue;
        }
        impl->saving = true;
        // Taken together with the bytes, with no wait in between, so the number describes exactly
        // what is written. Changes made during the write get higher numbers and stay unsaved.
        const uint64_t snapshot = impl->generation;
        std::string bytes = impl->values.dump();
        bool ok = true;
        try {
            QCoro::Task<void> write = writeBytesAtomically(impl->path, std::move(bytes), impl->fs);
            co_await std::move(write);
            impl->saved = std::max(impl->saved, snapshot);
            impl->lastSaveFailure.reset();
        } catch (const std::exception& e) {
            logError(kLogScope, std::string("could not save the preferences: ") + e.what());
            impl->lastSaveFailure = e.what();
            // Only noted here, because the flag must be cleared and the waiters woken before
            // leaving. Returning at once would leave `saving` set and block later saves for good.
            ok = false;
        }
        impl->saving = false;
        impl->wakeWaiters();
        // Only this caller gives up. `saved` has not moved, so each woken write makes its own
        // attempt, and a later flush tries again.
        if (!ok) co_return false;
    }
    co_return true;
}

}  // namespace tambrel
