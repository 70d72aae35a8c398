#pragma once

#include <atomic>
#include <cstddef>
#include <optional>

namespace tambrel::lan_server {

// A counting limiter without waiting: a permit is taken by an atomic try-acquire and given back
// when its holder releases or drops it. The WebSocket route holds one permit per session.
//
// Thread-safe. The limiter must outlive every permit it handed out.
class SessionLimiter {
public:
    class Permit {
    public:
        Permit() = default;
        Permit(Permit&& other) noexcept : m_limiter(other.m_limiter) { other.m_limiter = nullptr; }
        Permit& operator=(Permit&& other) noexcept {
            if (this != &other) {
                release();
                m_limiter = other.m_limiter;
                other.m_limiter = nullptr;
            }
            return *this;
        }
        Permit(const Permit&) = delete;
        Permit& operator=(const Permit&) = delete;
        ~Permit() { release(); }

        [[nodiscard]] bool held() const { return m_limiter != nullptr; }
        void release() {
            if (m_limiter != nullptr) m_limiter->m_available.fetch_add(1);
            m_limiter = nullptr;
        }

    private:
        friend class SessionLimiter;
        explicit Permit(SessionLimiter* limiter) : m_limiter(limiter) {}
        SessionLimiter* m_limiter = nullptr;
    };

    explicit SessionLimiter(size_t permits) : m_available(permits) {}
    SessionLimiter(const SessionLimiter&) = delete;
    SessionLimiter& operator=(const SessionLimiter&) = delete;

    // A permit, or none when all are taken.
    [[nodiscard]] std::optional<Permit> try_acquire() {
        size_t n = m_available.load();
        while (n > 0) {
            if (m_available.compare_exchange_weak(n, n - 1)) return Permit(this);
        }
        return std::nullopt;
    }

    [[nodiscard]] size_t available() const { return m_available.load(); }

private:
    std::atomic<size_t> m_available;
};

}  // namespace tambrel::lan_server
