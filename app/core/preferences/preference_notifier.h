#pragma once

#include <qcoro/qcorotask.h>

#include <QtCore/QTimer>
#include <algorithm>
#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/async/next_turn.h"
#include "core/errors.h"
#include "core/preferences/preference_store.h"
#include "core/preferences/setting_enums.h"
#include "core/state/state_container.h"

namespace tambrel {

// The open preferences file. Start-up opens it before it creates the root container and
// overrides this provider with it; a container without the override fails every
// preference-backed provider with this StateError.
inline const state::Provider<PreferenceStore*> preferenceStoreProvider{
    "preferenceStoreProvider", [](state::Ref&) -> PreferenceStore* {
        throw StateError(QStringLiteral(
            "the preferences are not open: start-up overrides preferenceStoreProvider"));
    }};

// The active system's address text key, or none without an active system: the scope of the
// per-system settings. Start-up overrides it at the root with a build that watches the system
// registry's activeAddressProvider; switching the active system then rebuilds every scoped
// setting with its default and loads the new scope's value.
inline const state::Provider<std::optional<std::string>> activeAddressKeyProvider{
    "activeAddressKeyProvider", [](state::Ref&) { return std::optional<std::string>(); }};

namespace detail {

// The coroutines of one owner that wait for the next turn of the event loop. The owner holds it
// as a member: a frame still waiting when the owner goes is destroyed with it. Nothing else would
// ever free such a frame: a call posted to the event loop that never runs (the application quits
// first, or the test ends) is dropped together with the handle it was to resume.
//
// Requires: every coroutine that awaits nextTurn() belongs to the owner alone: its Task is held
// by the owner (declared after this queue, so it lets go of the frame first) or already
// released, and no other coroutine awaits it. UI thread only.
class TurnQueue {
public:
    using List = std::vector<std::coroutine_handle<>>;

    TurnQueue() = default;
    TurnQueue(const TurnQueue&) = delete;
    TurnQueue& operator=(const TurnQueue&) = delete;
    ~TurnQueue() {
        const List frames = std::exchange(*m_waiting, {});
        for (std::coroutine_handle<> h : frames) h.destroy();
    }

    // Lives in the waiting frame, so it holds the list weakly: only the queue owns it.
    struct Awaiter {
        std::weak_ptr<List> waiting;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) const {
            waiting.lock()->push_back(h);
            // Once the owner is gone the posted call finds no list and resumes nothing.
            QTimer::singleShot(0, [weak = waiting, h] {
                const auto list = weak.lock();
                if (!list) return;
                const auto it = std::find(list->begin(), list->end(), h);
                if (it == list->end()) return;
                list->erase(it);
                h.resume();
            });
        }
        void await_resume() const noexcept {}
    };

    // Completes on the next turn of the event loop, unless the owner goes first.
    [[nodiscard]] Awaiter nextTurn() const { return Awaiter{m_waiting}; }
    // How many coroutines are waiting.
    [[nodiscard]] size_t waiting() const { return m_waiting->size(); }

private:
    std::shared_ptr<List> m_waiting = std::make_shared<List>();
};

}  // namespace detail

// How a late load is ordered against a change the user made while it ran. Whatever the guard, a
// load is applied only while the holder is still the live, current one, and never over a value a
// setter gave since the load began: the user's change wins (and is what the file holds).
enum class LoadGuard {
    LiveOnly,       // nothing more
    UnlessTouched,  // … and not once a setter ran since the build (touched flag)
    UnlessChanged,  // … and only when no setter ran since the load began (change counter)
};

// Where a setting lives in the file.
enum class PreferenceScope {
    Global,              // the key itself
    ScopedWithFallback,  // key + "_" + the active system's key; the bare key when that is absent
                         // or no system is active (written to the bare key then)
    ScopedOrLocal,       // key + "_" + the active system's key, or key + "_local"
};

// One setting: key, default, and its stored form.
template <typename T>
struct PreferenceDef {
    using Read = std::function<std::optional<T>(const PreferenceStore&, const std::string& key)>;
    using Write = std::function<QCoro::Task<bool>(PreferenceStore&, std::string key, T value)>;

    PreferenceDef(std::string k, T init, Read r, Write w)
        : key(std::move(k)), initial(std::move(init)), read(std::move(r)), write(std::move(w)) {}

    std::string key;
    T initial;
    // The parsed stored value under `key`; none keeps the default. May throw (a value of
    // another type): the failure is swallowed and the default stays.
    Read read;
    // Writes `value` in its stored form; answers whether it was stored.
    Write write;
    LoadGuard guard = LoadGuard::LiveOnly;
    PreferenceScope scope = PreferenceScope::Global;
    // Applied to a value before a setter sets and stores it (clamps).
    std::function<T(T)> normalize;
};

// A preference-backed holder: answers its default at once, loads the stored value on the next
// turn of the event loop and applies it only while this build is still the live one (and, per
// its guard, when the user has not changed it meanwhile). set() changes the state first and
// then writes the stored form.
//
// Scoped settings watch activeAddressKeyProvider, so a switch of the active system rebuilds the
// holder: its default again, and the new scope's value loaded.
template <typename T>
class PreferenceNotifier : public state::Notifier<T> {
public:
    explicit PreferenceNotifier(PreferenceDef<T> definition) : m_def(std::move(definition)) {}
    ~PreferenceNotifier() override { releaseWaiters(); }

    // Sets the state, then stores it; answers whether the file took it. Not awaited by most
    // callers: a refused write is logged by the store.
    QCoro::Task<bool> set(T value) {
        if (m_def.normalize) value = m_def.normalize(std::move(value));
        if (m_def.guard == LoadGuard::UnlessTouched) m_touched = true;
        ++m_changes;
        this->setState(value);
        auto write = m_def.write;
        PreferenceStore* store = m_store;
        std::string key = writeKey();
        QCoro::Task<bool> task = write(*store, std::move(key), std::move(value));
        // `this` may be gone once the write completes: only the answer is passed on.
        co_return co_await std::move(task);
    }

    // Whether the load of the current build has ended (applied or not).
    [[nodiscard]] bool isLoaded() const { return m_loaded; }
    // Completes once the load of the current build has ended. Start-up waits on it for the
    // settings it needs before the first frame.
    QCoro::Task<void> waitLoaded() {
        if (m_loaded) co_return;
        state::detail::Suspend suspend{
            [this](std::coroutine_handle<> h) { m_waiters.push_back(h); }};
        co_await suspend;
    }

    [[nodiscard]] const std::string& key() const { return m_def.key; }

protected:
    T build(state::Ref& ref) override {
        m_store = ref.read(preferenceStoreProvider);
        m_scopeKey = m_def.scope == PreferenceScope::Global ? std::nullopt
                                                            : ref.watch(activeAddressKeyProvider);
        m_touched = false;
        m_loaded = false;
        m_running = runLoad(this->liveness(), m_changes);
        return m_def.initial;
    }

    // The value the load applies; the default read through the definition. Runs on the next turn
    // after the build. An override may await (a migration that writes first) but must not
    // touch the notifier after its first co_await.
    virtual QCoro::Task<std::optional<T>> loadValue(PreferenceStore& store) {
        co_return readNow(store);
    }

    // The stored value as its PreferenceDef reads it, with the scope's fall-back; failures
    // swallowed.
    std::optional<T> readNow(const PreferenceStore& store) const {
        try {
            switch (m_def.scope) {
                case PreferenceScope::Global:
                    return m_def.read(store, m_def.key);
                case PreferenceScope::ScopedWithFallback:
                    if (m_scopeKey) {
                        const std::string scoped = m_def.key + "_" + *m_scopeKey;
                        if (store.contains(scoped)) return m_def.read(store, scoped);
                    }
                    return m_def.read(store, m_def.key);
                case PreferenceScope::ScopedOrLocal:
                    return m_def.read(store, writeKey());
            }
        } catch (...) {
            // A value of another type, or one that does not parse: the default stays.
        }
        return std::nullopt;
    }

    // The key setters write.
    [[nodiscard]] std::string writeKey() const {
        switch (m_def.scope) {
            case PreferenceScope::Global:
                return m_def.key;
            case PreferenceScope::ScopedWithFallback:
                return m_scopeKey ? m_def.key + "_" + *m_scopeKey : m_def.key;
            case PreferenceScope::ScopedOrLocal:
                return m_def.key + "_" + m_scopeKey.value_or("local");
        }
        return m_def.key;
    }

    [[nodiscard]] PreferenceStore& store() const { return *m_store; }
    [[nodiscard]] const PreferenceDef<T>& definition() const { return m_def; }
    void markChanged() { ++m_changes; }
    // Whether a setter ran since the current build (kept only by the UnlessTouched guard).
    [[nodiscard]] bool touched() const { return m_touched; }

private:
    QCoro::Task<void> runLoad(state::Liveness alive, uint64_t changesAtStart) {
        co_await m_turns.nextTurn();
        if (!alive) co_return;  // rebuilt or disposed: this notifier's load is stale
        std::optional<T> value;
        try {
            QCoro::Task<std::optional<T>> load = loadValue(*m_store);
            value = co_await std::move(load);
        } catch (...) {
            value.reset();
        }
        if (!alive) co_return;
        // A setter that ran meanwhile has stored its value already; the load read may predate it.
        const bool userWins =
            m_changes != changesAtStart || (m_def.guard == LoadGuard::UnlessTouched && m_touched);
        if (value && !userWins) this->setState(std::move(*value));
        m_loaded = true;
        releaseWaiters();
    }

    void releaseWaiters() {
        auto waiters = std::move(m_waiters);
        m_waiters.clear();
        for (auto h : waiters) QTimer::singleShot(0, [h] { h.resume(); });
    }

    PreferenceDef<T> m_def;
    PreferenceStore* m_store = nullptr;
    std::optional<std::string> m_scopeKey;
    bool m_touched = false;
    uint64_t m_changes = 0;
    bool m_loaded = false;
    // Loads waiting for their first turn; a load that never had it goes with the notifier.
    // Declared before m_running, so the task lets go of the current load's frame first.
    detail::TurnQueue m_turns;
    std::optional<QCoro::Task<void>> m_running;
    std::vector<std::coroutine_handle<>> m_waiters;
};

// ---- Stored forms ---------------------------------------------------------------------------

namespace prefs {

inline PreferenceDef<bool> boolDef(std::string key, bool initial) {
    return {std::move(key), initial,
            [](const PreferenceStore& s, const std::string& k) { return s.getBool(k); },
            [](PreferenceStore& s, std::string k, bool v) { return s.setBool(std::move(k), v); }};
}

inline PreferenceDef<int64_t> intDef(std::string key, int64_t initial, int64_t min, int64_t max) {
    return {std::move(key), initial,
            [min, max](const PreferenceStore& s, const std::string& k) -> std::optional<int64_t> {
                auto v = s.getInt(k);
                if (!v) return std::nullopt;
                return std::clamp(*v, min, max);
            },
            [](PreferenceStore& s, std::string k, int64_t v) { return s.setInt(std::move(k), v); }};
}

inline PreferenceDef<double> doubleDef(std::string key, double initial) {
    return {
        std::move(key), initial,
        [](const PreferenceStore& s, const std::string& k) { return s.getDouble(k); },
        [](PreferenceStore& s, std::string k, double v) { return s.setDouble(std::move(k), v); }};
}

template <typename E>
PreferenceDef<E> enumDef(std::string key, E initial) {
    return {std::move(key), initial,
            [](const PreferenceStore& s, const std::string& k) -> std::optional<E> {
                auto text = s.getString(k);
                if (!text) return std::nullopt;
                return enumFromName<E>(*text);
            },
            [](PreferenceStore& s, std::string k, E v) {
                return s.setString(std::move(k), std::string(enumName(v)));
            }};
}

// A text or none; none is written by removing the key.
inline PreferenceDef<std::optional<std::string>> optionalTextDef(std::string key) {
    return {std::move(key), std::nullopt,
            [](const PreferenceStore& s,
               const std::string& k) -> std::optional<std::optional<std::string>> {
                auto text = s.getString(k);
                if (!text) return std::nullopt;
                return std::optional<std::string>(std::move(*text));
            },
            [](PreferenceStore& s, std::string k, std::optional<std::string> v) {
                return v ? s.setString(std::move(k), std::move(*v)) : s.remove(std::move(k));
            }};
}

// A value stored as JSON text; `parse` answers none for a value of the wrong shape.
template <typename T>
PreferenceDef<T> jsonDef(std::string key, T initial,
                         std::function<std::optional<T>(const Json&)> parse,
                         std::function<Json(const T&)> encode) {
    return {std::move(key), std::move(initial),
            [parse](const PreferenceStore& s, const std::string& k) -> std::optional<T> {
                auto text = s.getString(k);
                if (!text) return std::nullopt;
                Json json = Json::parse(*text, nullptr, false);
                if (json.is_discarded()) return std::nullopt;
                return parse(json);
            },
            [encode](PreferenceStore& s, std::string k, T v) {
                return s.setString(std::move(k), toJsonText(encode(v)));
            }};
}

}  // namespace prefs

}  // namespace tambrel
