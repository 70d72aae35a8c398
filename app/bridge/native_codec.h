#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "bridge/native_library.h"

namespace tambrel::bridge {

// Writes the arguments of one native call straight into a buffer the library allocated (and
// grows), so the buffer can be handed over without a copy. Values use the bridge encoding:
// little-endian integers, byte strings and texts as a signed 32-bit length and the bytes, lists
// as a signed 32-bit count and the items, optionals as a presence byte and the value.
//
// When a write would reach or pass the end of the buffer, the buffer first grows to the larger
// of the needed size and twice its current size. A byte string of kLargeItem bytes or more
// grows it once with kInitialSize to spare, so that the few values written after a payload do
// not double a buffer of the payload's size (copying and wiping all of it). Until release() the writer owns the buffer and
// frees it when it goes. Throws ArgumentError when the arguments would pass 2^31 - 1 bytes, and
// NativePanicException when the library cannot allocate. UI thread only.
class NativeArgumentWriter {
public:
    static constexpr int32_t kInitialSize = 64;
    static constexpr size_t kLargeItem = 65536;

    // `exports` must outlive the writer.
    explicit NativeArgumentWriter(const NativeLibrary::Exports& exports);
    ~NativeArgumentWriter();
    NativeArgumentWriter(NativeArgumentWriter&& other) noexcept;
    NativeArgumentWriter& operator=(NativeArgumentWriter&&) = delete;
    NativeArgumentWriter(const NativeArgumentWriter&) = delete;
    NativeArgumentWriter& operator=(const NativeArgumentWriter&) = delete;

    NativeArgumentWriter& u8(uint8_t v);
    NativeArgumentWriter& boolean(bool v) { return u8(v ? 1 : 0); }
    NativeArgumentWriter& u16(uint16_t v);
    NativeArgumentWriter& i32(int32_t v);
    NativeArgumentWriter& u32(uint32_t v);
    NativeArgumentWriter& u64(uint64_t v);
    NativeArgumentWriter& bytes(base::ByteView v);
    // One byte string made of `pieces` one after another, each copied straight from where it
    // lies (as bytes() of the joined pieces, without joining them first).
    NativeArgumentWriter& joinedBytes(std::span<const base::ByteView> pieces);
    NativeArgumentWriter& text(std::string_view v) { return bytes(base::as_bytes(v)); }
    NativeArgumentWriter& bytesList(const std::vector<base::Bytes>& v);
    NativeArgumentWriter& u32List(const std::vector<uint32_t>& v);

    [[nodiscard]] int32_t size() const { return m_size; }
    [[nodiscard]] int32_t used() const { return m_used; }
    [[nodiscard]] const uint8_t* data() const { return m_data; }

    // Hands the buffer over (the dispatcher frees it); the writer is spent.
    struct Buffer {
        uint8_t* data;
        int32_t size;
        int32_t used;
    };
    [[nodiscard]] Buffer release();

private:
    // Grows the buffer so that `n` more bytes fit (by the rule above).
    void reserve(size_t n);
    void put(const void* bytes, size_t n);
    NativeArgumentWriter& count(size_t n);

    const NativeLibrary::Exports* m_exports;
    uint8_t* m_data = nullptr;
    int32_t m_size = 0;
    int32_t m_used = 0;
};

// Reads one result message: an action byte (0 success, 1 error, 2 stream closed, 3 panic) and
// then values in the bridge encoding. Texts are read as strict UTF-8. Every failure to decode
// throws FormatError. Borrows the bytes.
class NativeResultReader {
public:
    explicit NativeResultReader(base::ByteView message) : m_data(message) {}

    [[nodiscard]] uint8_t u8();
    [[nodiscard]] bool boolean() { return u8() != 0; }
    [[nodiscard]] uint16_t u16();
    [[nodiscard]] uint32_t u32();
    [[nodiscard]] uint64_t u64();
    [[nodiscard]] base::Bytes bytes();
    [[nodiscard]] std::string text();
    [[nodiscard]] std::vector<base::Bytes> bytesList();
    [[nodiscard]] std::vector<std::string> textList();
    [[nodiscard]] std::vector<bool> boolList();

    [[nodiscard]] bool atEnd() const { return m_pos == m_data.size(); }
    // Throws FormatError when bytes are left over.
    void expectEnd() const;

private:
    [[nodiscard]] const uint8_t* take(size_t n);
    [[nodiscard]] size_t count();

    base::ByteView m_data;
    size_t m_pos = 0;
};

// Whether `bytes` are well-formed UTF-8.
[[nodiscard]] bool isStrictUtf8(base::ByteView bytes);

}  // namespace tambrel::bridge
