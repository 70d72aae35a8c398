#include "crypto_core/receiver_table.h"

namespace tambrel::crypto_core {

// TODO(bab): build the verifier on the Bab library's in-memory slice store and verifiable-stream
// decoder once that library exists; it owns the stream parameters a resuming receiver uses, so
// the app's client and these receivers run the same code. Until then a receiver cannot be
// opened, and says so.
base::Result<std::unique_ptr<PayloadStreamVerifier>> makeBabPayloadVerifier(const PayloadDigest&,
                                                                            uint64_t) {
    return base::Error::notSupported("verified payload streams are not available in this build");
}

}  // namespace tambrel::crypto_core
