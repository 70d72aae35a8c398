#include <optional>

#include "bab/verifiable_stream.h"
#include "crypto_core/receiver_table.h"

namespace tambrel::crypto_core {

namespace {

// A receiver over the Bab library's verified download: the same decoder and resume parameters
// the application's own client uses, so both verify a payload alike.
class BabPayloadVerifier final : public PayloadStreamVerifier {
public:
    explicit BabPayloadVerifier(bab::BabPayloadReceiver receiver)
        : m_receiver(std::move(receiver)) {}

    base::Status feed(base::ByteView stream) override {
        if (m_receiver.is_complete()) return base::ok_status();
        auto outcome = m_receiver.feed(stream);
        if (!outcome.ok()) return base::Error::corruption(outcome.error().to_text());
        // Once every chunk has verified, the receiver's buffer (the frame room, then the
        // payload) is looked up once; every take reads it where it lies, and nothing writes to
        // it any more (a feed after completion reads nothing).
        if (m_receiver.is_complete()) m_framed = m_receiver.framed_payload();
        return base::ok_status();
    }
    uint64_t committed_frontier() const override { return m_receiver.committed_frontier(); }
    bool is_complete() const override { return m_receiver.is_complete(); }
    base::Result<base::ByteView> payload() const override {
        if (!m_framed) return base::Error::invalid_argument("payload is incomplete");
        if (!m_framed->ok()) return m_framed->error();
        return base::ByteView(**m_framed).subspan(kTakeFrameRoom);
    }
    base::Result<std::span<uint8_t>> framed_payload() override {
        if (!m_framed) return base::Error::invalid_argument("payload is incomplete");
        return *m_framed;
    }

private:
    bab::BabPayloadReceiver m_receiver;
    std::optional<base::Result<std::span<uint8_t>>> m_framed;  // set at completion
};

}  // namespace

base::Result<std::unique_ptr<PayloadStreamVerifier>> make_bab_payload_verifier(
    const PayloadDigest& digest, uint64_t length) {
    auto receiver = bab::BabPayloadReceiver::create(digest, length, kTakeFrameRoom);
    if (!receiver.ok()) return std::move(receiver).error();
    return std::unique_ptr<PayloadStreamVerifier>(
        std::make_unique<BabPayloadVerifier>(std::move(*receiver)));
}

}  // namespace tambrel::crypto_core
