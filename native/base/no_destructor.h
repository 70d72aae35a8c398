#pragma once

#include <new>
#include <type_traits>
#include <utility>

namespace tambrel::base {

// Holds a T that is built in place and never destroyed, for the rare object that must outlive
// every static destructor because threads of the library may still use it while the process
// exits. Each use says in its comment why the object is one per process.
template <typename T>
class NoDestructor {
public:
    template <typename... Args>
    explicit NoDestructor(Args&&... args) {
        ::new (static_cast<void*>(m_storage)) T(std::forward<Args>(args)...);
    }
    ~NoDestructor() = default;
    NoDestructor(const NoDestructor&) = delete;
    NoDestructor& operator=(const NoDestructor&) = delete;

    [[nodiscard]] T& get() { return *std::launder(reinterpret_cast<T*>(m_storage)); }

private:
    alignas(T) unsigned char m_storage[sizeof(T)];
};

}  // namespace tambrel::base
