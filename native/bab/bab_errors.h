#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/result.h"

// The storage and streaming errors of the Bab layer, with the text forms in which they reach
// the application: a variant without fields is its name ("StorageDeleted"); one with named
// fields is "Name { field: value, field: value }"; one with a single unnamed field is
// "Name(inner)".

namespace tambrel::bab {

// A failure of a storage backend.
struct StorageError {
    enum class Kind { StorageDeleted, Internal };
    Kind kind = Kind::StorageDeleted;
    std::string err;        // Internal: the backend's own error
    bool is_fatal = false;  // Internal: the store can no longer be used

    [[nodiscard]] std::string to_text() const;
    friend bool operator==(const StorageError&, const StorageError&) = default;
};

// A failure while producing a stream from a store: always a storage failure.
struct StreamProduceError {
    StorageError storage_error;

    // "StorageBackendError(" + storage error + ")".
    [[nodiscard]] std::string to_text() const;
    friend bool operator==(const StreamProduceError&, const StreamProduceError&) = default;
};

// A failure while checking a stream into a store. next_node is where verification stopped and
// would resume.
struct StreamVerifyError {
    enum class Kind { VerificationError, UnexpectedEndOfStream, StorageBackendError };
    Kind kind = Kind::VerificationError;
    uint64_t next_node = 0;
    std::optional<StorageError> storage_error;  // StorageBackendError only

    // "VerificationError { next_node: 5 }",
    // "StorageBackendError { next_node: 5, storage_error: StorageDeleted }".
    [[nodiscard]] std::string to_text() const;
    friend bool operator==(const StreamVerifyError&, const StreamVerifyError&) = default;
};

// Success or an error E.
template <typename E>
using BabStatus = base::Expected<void, E>;

// A value or an error E.
template <typename T, typename E>
using BabResult = base::Expected<T, E>;

using StorageStatus = BabStatus<StorageError>;

}  // namespace tambrel::bab
