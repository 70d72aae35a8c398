#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/secret_bytes.h"

namespace tambrel {

// The application module's holder of secret bytes: root seeds, key blobs, wrap keys, master
// keys, recovery codes. Move-only; the bytes live in libsodium's guarded memory (through
// base::SecretBytes, which the native crypto wrappers return) and are wiped when the buffer is
// released, reassigned or moved from.
//
// There is deliberately no conversion to QByteArray, QString or std::string and no stream or
// QDebug operator. Values cross into text only at the secure-storage edge (toBase64 /
// fromBase64), and the caller wipes that text with wipeString() once it has been handed over.
//
// Thread-safety: none; one owner at a time (a buffer may be moved to a worker and back).
class SecretBuffer {
public:
    SecretBuffer() = default;
    explicit SecretBuffer(size_t size) : m_bytes(size) {}
    SecretBuffer(const uint8_t* data, size_t size) : m_bytes(data, size) {}
    explicit SecretBuffer(std::span<const uint8_t> data) : m_bytes(data) {}
    explicit SecretBuffer(base::SecretBytes bytes) : m_bytes(std::move(bytes)) {}

    SecretBuffer(SecretBuffer&&) noexcept = default;
    SecretBuffer& operator=(SecretBuffer&&) noexcept = default;
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;

    [[nodiscard]] uint8_t* data() { return m_bytes.data(); }
    [[nodiscard]] const uint8_t* data() const { return m_bytes.data(); }
    [[nodiscard]] size_t size() const { return m_bytes.size(); }
    [[nodiscard]] bool empty() const { return m_bytes.empty(); }
    [[nodiscard]] std::span<const uint8_t> view() const { return m_bytes.view(); }
    // Bytes [offset, offset + count). Requires: offset + count <= size().
    [[nodiscard]] std::span<const uint8_t> view(size_t offset, size_t count) const {
        return m_bytes.view().subspan(offset, count);
    }

    // An explicit copy, for the rare holder that must keep its own (a cache handing out copies).
    [[nodiscard]] SecretBuffer clone() const { return SecretBuffer(m_bytes.clone()); }
    // A buffer holding bytes [offset, offset + count) of this one.
    [[nodiscard]] SecretBuffer slice(size_t offset, size_t count) const {
        return SecretBuffer(view(offset, count));
    }

    // Constant-time comparison (the lengths are compared first; they are not secret).
    [[nodiscard]] bool equals(std::span<const uint8_t> other) const {
        return m_bytes.equals(other);
    }
    [[nodiscard]] bool equals(const SecretBuffer& other) const { return equals(other.view()); }

    void wipe() { m_bytes.wipe(); }

    // Standard base64 with padding, the form secret values take in secure storage. The text is
    // a copy of the secret: hand it over and wipeString() it.
    [[nodiscard]] std::string toBase64() const;
    // Decodes standard base64 with padding straight into guarded memory; none for text that is
    // not exactly that (no white space, no missing padding, no URL alphabet).
    [[nodiscard]] static std::optional<SecretBuffer> fromBase64(std::string_view text);

    // The native wrappers' type, for passing to and taking from them.
    [[nodiscard]] const base::SecretBytes& bytes() const { return m_bytes; }
    [[nodiscard]] base::SecretBytes release() && { return std::move(m_bytes); }

private:
    base::SecretBytes m_bytes;
};

// Overwrites a string's characters with zeros (in a way the compiler may not drop) and empties
// it. For texts that held a secret: base64 of a key, a typed password.
void wipeString(std::string& text);

}  // namespace tambrel
