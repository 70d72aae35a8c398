#pragma once

#include <QtCore/QString>
#include <atomic>
#include <memory>
#include <string>

#include "base/bytes.h"
#include "core/preferences/preference_store.h"
#include "testing/memory_file_system.h"
#include "testing/run_task.h"

namespace tambrel::testing {

// The device's preferences as most tests want them: a preference store over a memory file.
// Nothing is open until `open`; a fixture opens it in SetUp and flushes it in TearDown. A save
// still running when it goes (a setting the test's last step changed) ends first: it writes
// into the memory file, which goes with this object.
class MemoryPreferences {
public:
    static inline const QString kPath = QStringLiteral("/support/preferences.json");

    MemoryPreferences() = default;
    MemoryPreferences(const MemoryPreferences&) = delete;
    MemoryPreferences& operator=(const MemoryPreferences&) = delete;
    ~MemoryPreferences() {
        try {
            flush();
        } catch (...) {
            // runTask gives up on a save that never ends, and says so; the file goes anyway.
        }
    }

    // Replaces the file with `json` and opens a store over it.
    void open(const std::string& json = "{}") {
        m_files.set_contents(kPath.toStdString(), base::to_bytes(json));
        m_store = runTask(PreferenceStore::open(kPath, &m_files));
    }
    void flush() {
        if (m_store) static_cast<void>(runTask(m_store->flush()));
    }

    [[nodiscard]] PreferenceStore* get() const { return m_store.get(); }
    PreferenceStore* operator->() const { return m_store.get(); }
    PreferenceStore& operator*() const { return *m_store; }
    explicit operator bool() const { return m_store != nullptr; }
    [[nodiscard]] MemoryFileSystem& files() { return m_files; }
    // From now on every save fails as a full or broken disk would; reads still answer.
    void refuseWrites(bool refuse = true) { m_files.refusing = refuse; }

private:
    // Saves run on a worker thread: the switch is atomic.
    struct Files : MemoryFileSystem {
        std::atomic<bool> refusing = false;
        base::Result<std::unique_ptr<base::WritableFile>> open_writable(
            const std::string& path, base::OpenMode mode) override {
            if (refusing) return base::Error::io_error(path + ": No space left on device");
            return MemoryFileSystem::open_writable(path, mode);
        }
    };
    Files m_files;
    std::unique_ptr<PreferenceStore> m_store;
};

}  // namespace tambrel::testing
