#pragma once

#include <concepts>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/errors.h"

namespace tambrel::state {

// The value of an asynchronous provider: loading, data or error. While a rebuild loads, and
// after it failed, the last data stays available as previous() so screens can keep showing it.
// The data is immutable and shared: copies of a value (every read and watch hands one out) and
// the loading and error states that keep it share one instance.
template <typename T>
class AsyncValue {
public:
    enum class Kind { Loading, Data, Error };

    static AsyncValue loading(std::optional<T> previous = std::nullopt) {
        return AsyncValue(Kind::Loading, shared(std::move(previous)), nullptr);
    }
    static AsyncValue data(T value) {
        return AsyncValue(Kind::Data, shared(std::optional<T>(std::move(value))), nullptr);
    }
    static AsyncValue error(std::exception_ptr error, std::optional<T> previous = std::nullopt) {
        return AsyncValue(Kind::Error, shared(std::move(previous)), std::move(error));
    }

    // Loading again, or failed, keeping this value's data (its own, not a copy) as previous().
    [[nodiscard]] AsyncValue loadingAgain() const {
        return AsyncValue(Kind::Loading, m_value, nullptr);
    }
    [[nodiscard]] AsyncValue failedWith(std::exception_ptr error) const {
        return AsyncValue(Kind::Error, m_value, std::move(error));
    }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] bool isLoading() const { return m_kind == Kind::Loading; }
    [[nodiscard]] bool hasData() const { return m_kind == Kind::Data; }
    [[nodiscard]] bool hasError() const { return m_kind == Kind::Error; }

    // The data, or the last data while loading or after an error.
    [[nodiscard]] const std::optional<T>& previous() const { return m_value ? *m_value : none(); }

    // The data; rethrows the error, and throws StateError while loading.
    [[nodiscard]] const T& value() const {
        if (m_kind == Kind::Error) std::rethrow_exception(m_error);
        if (m_kind == Kind::Loading) throw StateError("the value is still loading");
        return **m_value;
    }

    // The data itself, shared: it lives as long as the pointer, and two reads of one build give
    // the same pointer. Throws as value() does.
    [[nodiscard]] std::shared_ptr<const T> sharedValue() const {
        const T& data = value();
        return std::shared_ptr<const T>(m_value, &data);
    }

    [[nodiscard]] std::exception_ptr error() const { return m_error; }

    // This value with its data held through what `hold` makes of the shared pointer to it: every
    // copy made afterwards shares that pointer (one whose last copy frees the data elsewhere, for
    // example).
    template <typename Hold>
    [[nodiscard]] AsyncValue heldThrough(Hold&& hold) const {
        return AsyncValue(m_kind, m_value ? hold(m_value) : nullptr, m_error);
    }

    // The error's text (what()), empty unless this is an error.
    [[nodiscard]] std::string errorText() const {
        if (!m_error) return {};
        try {
            std::rethrow_exception(m_error);
        } catch (const std::exception& e) {
            return e.what();
        } catch (...) {
            return "unknown error";
        }
    }

    // Loading equals loading with the same previous data, data equals equal data; two errors
    // never compare equal, so every failure reaches the listeners.
    friend bool operator==(const AsyncValue& a,
                           const AsyncValue& b) requires std::equality_comparable<T> {
        if (a.m_kind != b.m_kind || a.m_kind == Kind::Error) return false;
        if (a.m_value == b.m_value) return true;
        return a.previous() == b.previous();
    }

private:
    using Shared = std::shared_ptr<const std::optional<T>>;

    static Shared shared(std::optional<T> value) {
        if (!value) return nullptr;
        return std::make_shared<const std::optional<T>>(std::move(value));
    }
    static const std::optional<T>& none() {
        static const std::optional<T> empty;
        return empty;
    }

    AsyncValue(Kind kind, Shared value, std::exception_ptr error)
        : m_kind(kind), m_value(std::move(value)), m_error(std::move(error)) {}

    Kind m_kind;
    // Null when there is no data; otherwise an engaged optional.
    Shared m_value;
    std::exception_ptr m_error;
};

}  // namespace tambrel::state
