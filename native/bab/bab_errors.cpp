/*
 * Renders Bab layer errors as text. The produce and verify errors embed the text of the storage
 * error they carry, so a change to StorageError's form shows up in theirs too.
 */
#include "bab/bab_errors.h"

namespace tambrel::bab {

std::string StorageError::to_text() const {
    if (kind == Kind::StorageDeleted) return "StorageDeleted";
    return "Internal { err: " + err + ", is_fatal: " + (is_fatal ? "true" : "false") + " }";
}

std::string StreamProduceError::to_text() const {
    return "StorageBackendError(" + storage_error.to_text() + ")";
}

std::string StreamVerifyError::to_text() const {
    const std::string node = "next_node: " + std::to_string(next_node);
    switch (kind) {
        case Kind::VerificationError:
            return "VerificationError { " + node + " }";
        case Kind::UnexpectedEndOfStream:
            return "UnexpectedEndOfStream { " + node + " }";
        case Kind::StorageBackendError:
            // An unset storage_error prints as StorageDeleted, so this text keeps its shape even
            // without one.
            return "StorageBackendError { " + node + ", storage_error: " +
                   (storage_error ? storage_error->to_text() : std::string("StorageDeleted")) +
                   " }";
    }
    // Reached only when kind holds none of the enumerators.
    return node;
}

}  // namespace tambrel::bab
