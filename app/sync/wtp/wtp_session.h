#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "base/bytes.h"
#include "crypto/ed25519.h"
#include "sync/wtp/wtp_messages.h"
#include "sync/wtp/wtp_transport.h"
#include "willow/willow_address.h"

namespace tambrel {
class Clock;
template <typename T>
class SharedResult;
}  // namespace tambrel

namespace tambrel::sync::wtp {

// Signs the server's challenge as the address's subspace (WillowKeystore::signAsSubspace).
using SubspaceSigner = std::function<QCoro::Task<crypto::Ed25519Signature>(
    willow::WillowAddress address, base::Bytes message)>;

inline constexpr int64_t kWtpRequestTimeoutMs = 180000;
inline constexpr int64_t kWtpPutChunkBytes = 131072;
// Request ids are kept modulo 2^53: peers that hold them as doubles still see them exactly.
inline constexpr uint64_t kWtpRequestIdModulus = uint64_t{1} << 53;

// The id after `id`: 0, 1, 2, ..., 2^53 - 1, 0.
[[nodiscard]] constexpr uint64_t followingRequestId(uint64_t id) {
    return (id + 1) % kWtpRequestIdModulus;
}

// What one session moved, for the pass's closing log line and the support history. Only grows.
struct WtpTransportCounters {
    int64_t requests = 0;
    int64_t failures = 0;
    int64_t sentBytes = 0;
    int64_t receivedBytes = 0;
    int64_t requestMicroseconds = 0;
    int64_t verifiedPayloads = 0;
    int64_t verificationFailures = 0;
    int64_t continuationRequests = 0;
    int64_t verifiedBytes = 0;
    int64_t legacyPayloads = 0;
    int64_t nativeVerifiedPayloads = 0;
    int64_t putChunkBytes = kWtpPutChunkBytes;
    // The most bytes of one dripdrop's frames that had arrived and waited to be read.
    int64_t mostListingBytesUnread = 0;
};

// The frames of one dripdrop answer, in arrival order (each a whole tag-22 message). Ends with
// the server's finishing frame, or fails with the error that ended the session's transport.
// UI thread only; kept in a shared pointer by the session and the reader.
class WtpFrameStream : public std::enable_shared_from_this<WtpFrameStream> {
public:
    void add(base::Bytes frame);
    void fail(std::exception_ptr error);
    void close();

    // The next frame; none once the stream has closed; throws the error that ended it.
    [[nodiscard]] QCoro::Task<std::optional<base::Bytes>> next();
    [[nodiscard]] bool isClosed() const { return m_closed; }
    // The bytes of the frames added and not taken yet, now and at most so far.
    [[nodiscard]] size_t heldBytes() const { return m_heldBytes; }
    [[nodiscard]] size_t mostHeldBytes() const { return m_mostHeldBytes; }
    // Called each time next() takes a frame, before it returns it: a source that stopped adding
    // while the reader was behind goes on from there. Must not call into the stream.
    void setOnTaken(std::function<void()> onTaken) { m_onTaken = std::move(onTaken); }

private:
    void wake();

    std::deque<base::Bytes> m_frames;
    size_t m_heldBytes = 0;
    size_t m_mostHeldBytes = 0;
    std::function<void()> m_onTaken;
    std::exception_ptr m_error;
    bool m_closed = false;
    std::shared_ptr<SharedResult<bool>> m_waiter;
};

// The client end of one WTP conversation over one transport: answers the server's challenge for
// one address, numbers requests, matches each reply to its request by id, routes dripdrop frames
// to their listing, times requests out after 180 s, keeps the transfer counters, and fails
// everything outstanding when the transport ends or the session closes. A session lasts one
// sync pass (see openWtpSession).
//
// Made by create() and kept in a shared pointer: every running request holds one, so a request
// woken after close still finds its session. Holds its transport; the clock must outlive it.
// UI thread only: the maps are touched from the event loop alone.
class WtpSession final : public WtpTransportListener,
                         public std::enable_shared_from_this<WtpSession> {
public:
    [[nodiscard]] static std::shared_ptr<WtpSession> create(std::shared_ptr<WtpTransport> transport,
                                                            SubspaceSigner signer, Clock& clock);
    ~WtpSession() override;
    WtpSession(const WtpSession&) = delete;
    WtpSession& operator=(const WtpSession&) = delete;

    // Reads the server's setup, signs its 16 challenge bytes as the address's subspace and sends
    // ClientSetup. Allowed once ("handshake already started").
    [[nodiscard]] QCoro::Task<WtpServerSetup> handshake(willow::WillowAddress address);

    // Sends tag, a fresh request id and `body`, and answers the reply with that id (tag
    // included).
    [[nodiscard]] QCoro::Task<base::Bytes> request(WtpTag tag, base::Bytes body);
    [[nodiscard]] QCoro::Task<WtpGetResponse> get(WtpGetRequest request);
    [[nodiscard]] QCoro::Task<WtpPutResponse> putOne(WtpPutRequest request);
    [[nodiscard]] QCoro::Task<WtpGetManyResponse> getMany(WtpGetManyRequest request);
    // Asks for a dripdrop listing under its own request id; the frames arrive on the stream.
    // Throws "dripdrop unavailable" when the server offers none, and over HTTP (whose streamed
    // answer the HTTP transport does not read yet).
    [[nodiscard]] QCoro::Task<std::shared_ptr<WtpFrameStream>> dripdrop(WtpGetManyRequest request);

    // Returns the next request id and advances it (modulo 2^53).
    uint64_t nextRequestId();
    // Throws WtpSessionException: "session is closed", "transport closed: <reason or 'by
    // peer'>", "handshake not completed", in that order.
    void ensureOpen() const;
    [[nodiscard]] bool isUsable() const;
    [[nodiscard]] bool serverOffersDripdrop() const;
    [[nodiscard]] const std::optional<WtpServerSetup>& setup() const { return m_setup; }
    [[nodiscard]] WtpTransportCounters& counters() { return m_counters; }
    [[nodiscard]] const WtpTransportCounters& counters() const { return m_counters; }
    [[nodiscard]] WtpTransport& transport() { return *m_transport; }
    [[nodiscard]] bool isClosed() const { return m_closed; }
    [[nodiscard]] size_t pendingRequests() const { return m_pending.size(); }

    // Closes once: fails every waiting request with the transport's error or "session closed",
    // every dripdrop with that error or "dripdrop connection closed", then closes the transport.
    [[nodiscard]] QCoro::Task<void> close();

    // WtpTransportListener
    void onTransportMessage(base::Bytes message) override;
    void onTransportError(std::exception_ptr error) override;
    void onTransportDone() override;

private:
    WtpSession(std::shared_ptr<WtpTransport> transport, SubspaceSigner signer, Clock& clock);
    void failOutstanding(const std::exception_ptr& replyError,
                         const std::exception_ptr& streamError);

    std::shared_ptr<WtpTransport> m_transport;
    SubspaceSigner m_signer;
    Clock& m_clock;
    std::optional<WtpServerSetup> m_setup;
    std::shared_ptr<SharedResult<base::Bytes>> m_setupMessage;
    bool m_setupReceived = false;
    bool m_listening = false;
    uint64_t m_nextRequestId = 0;
    struct PendingReply;
    std::map<uint64_t, std::shared_ptr<PendingReply>> m_pending;
    std::map<uint64_t, std::shared_ptr<WtpFrameStream>> m_dripdrops;
    bool m_closed = false;
    bool m_transportClosed = false;
    std::exception_ptr m_transportError;
    WtpTransportCounters m_counters;
};

}  // namespace tambrel::sync::wtp
