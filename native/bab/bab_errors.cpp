#include "bab/bab_errors.h"

namespace tambrel::bab {

std::string StorageError::toText() const {
    if (kind == Kind::StorageDeleted) return "StorageDeleted";
    return "Internal { err: " + err + ", is_fatal: " + (is_fatal ? "true" : "false") + " }";
}

std::string StreamProduceError::toText() const {
    return "StorageBackendError(" + storage_error.toText() + ")";
}

std::string StreamVerifyError::toText() const {
    const std::string node = "next_node: " + std::to_string(next_node);
    switch (kind) {
        case Kind::VerificationError:
            return "VerificationError { " + node + " }";
        case Kind::UnexpectedEndOfStream:
            return "UnexpectedEndOfStream { " + node + " }";
        case Kind::StorageBackendError:
            return "StorageBackendError { " + node + ", storage_error: " +
                   (storage_error ? storage_error->toText() : std::string("StorageDeleted")) + " }";
    }
    return node;
}

}  // namespace tambrel::bab
