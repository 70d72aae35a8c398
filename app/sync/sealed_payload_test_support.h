#pragma once

// Test support of the sync room (header only, used by *_test.cpp files).

#include <qcoro/qcorotask.h>

#include <string>
#include <utility>

#include "base/bytes.h"
#include "bridge/native_errors.h"
#include "core/secret_buffer.h"
#include "crypto_core/crypto_operation.h"
#include "sync/sealed_payload.h"

namespace tambrel::sync::testing {

// The native path without a running library: the library's own operation dispatch, called in
// process, with the bridge's error for a failed operation. It counts the operations it ran, so
// a test sees which path a call took.
class LinkedNativeCrypto final : public NativeCrypto {
public:
    explicit LinkedNativeCrypto(bool ready = true) : m_ready(ready) {}
    [[nodiscard]] bool ready() const override { return m_ready; }
    QCoro::Task<base::Bytes> run(CryptoOp op, base::Bytes data, base::Bytes key, uint64_t number,
                                 bool flag) override {
        ++calls;
        if (failNext) {
            failNext = false;
            throw bridge::NativeCallException("injected failure");
        }
        auto result = crypto_core::run_crypto_operation(op, data, key, number, flag, {});
        if (!result.ok()) throw bridge::NativeCallException(result.error().text);
        co_return std::move(*result);
    }

    int calls = 0;
    bool failNext = false;

private:
    bool m_ready;
};

inline SecretBuffer keyOf(uint8_t first, bool counting = true, size_t size = 32) {
    base::Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(counting ? first + i : first);
    return SecretBuffer(bytes);
}

inline base::Bytes bytesOf(std::string_view text) { return base::Bytes(text.begin(), text.end()); }

}  // namespace tambrel::sync::testing
